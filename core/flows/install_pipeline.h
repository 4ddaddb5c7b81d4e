// The install pipeline: a finished download becomes an installed, recorded version (a full
// package unpacked, or a patch laid over a copy of the base), then the game starts or the
// player is told that the download is complete.
#pragma once

#include <string>

namespace launcher {

class application_core;

// The name shown for the current download: "launcher" during a launcher update, otherwise the
// URL's application name.
[[nodiscard]] std::string current_download_name(const application_core& app);
// The folder the current download fills and installs from: the patch name for a patch, otherwise
// the server's version in decimal.
[[nodiscard]] std::wstring download_folder_name(const application_core& app);
// The version folder the current download installs into (that folder under the application path).
[[nodiscard]] std::wstring install_target_folder(const application_core& app);
// While another launcher installs, the install waits on a timer (timer_id::install_lock, declared
// with the dispatcher's seams) and the window stays responsive: each tick tries the lock again.
void install_download(application_core& app);
// Runs the DirectX web setup of a full package (elevation requested); always false.
bool update_directx(application_core& app, const std::wstring& target_folder);
// The download-complete dialog and what its buttons decide.
void show_download_complete(application_core& app);

}  // namespace launcher
