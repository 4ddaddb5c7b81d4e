// The application check: launch the installed current version, download the full package,
// or download a patch from the newest installed version.
#pragma once

#include <string>

namespace launcher {

class application_core;

// application_path: the folder two levels above the launcher's registered command, then the
// URL's application name.
void make_application_path(application_core& app);
// The folder that holds the launcher's folder: launcher_directory cut before its last separator
// (empty when it has none, or only a leading one). Downloads go into folders below it.
[[nodiscard]] std::wstring launcher_parent_directory(const application_core& app);
// torrent_directory and torrent_file_path for a torrent URL; false for an empty or unsafe name.
[[nodiscard]] bool setup_torrent_paths(application_core& app, const std::string& url);
// True when the server offers a patch from the newest recorded version that leads past it, and
// no further than the server's current version.
[[nodiscard]] bool find_patch(application_core& app);
// A folder name that is, as the machine compares names, the folder of a version with a record.
[[nodiscard]] bool names_recorded_version(const std::string& application, const std::wstring& folder);
// Posts command 2.
void request_launch(application_core& app);

// The full check; false when it could not proceed.
bool check_application(application_core& app);

}  // namespace launcher
