// Installed-application records: one registry key per installed version under the
// application's key "Velqo\Applications\<name>", default value "downloaded" when complete.
#pragma once

#include <string>
#include <vector>

namespace launcher {

class application_core;

[[nodiscard]] std::wstring application_key_path(const std::string& application);
[[nodiscard]] std::wstring record_key_path(const std::string& application, int version);

// Writes the record of a finished install, removes the download's torrent and resume files,
// and re-evaluates the verify menu item.
void write_installed_record(application_core& app, const std::string& application, int version);
// True when the version's record says "downloaded"; loads the launch settings whenever the key opens.
[[nodiscard]] bool is_version_installed(application_core& app, const std::string& application, int version);
// The largest recorded version (a non-numeric subkey ends the enumeration), -1 when none.
[[nodiscard]] int latest_installed_version(const std::string& application);
void list_installed_versions(const std::string& application, std::vector<std::wstring>& versions);
void remove_installed_record(const std::wstring& application, const std::wstring& version);

}  // namespace launcher
