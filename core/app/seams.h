// Operations the start-up sequence and the frame's dispatcher call in other modules.
// Each is defined by the module that owns it.
#pragma once

#include <string>

namespace launcher {

class application_core;

// Start-up steps.
void create_rpc_client(application_core& app);
void create_hardware_survey(application_core& app);
// True when VELQO_HOME and its folders are the user's alone; otherwise the player is told what to
// fix and the start ends.
bool check_home_folders(application_core& app);
// True when this process is the copy that finishes a launcher update and must end now.
bool check_launcher_location(application_core& app, const std::wstring& program, const std::wstring& argument);
// True when this is the first instance; false after forwarding the argument to the running one.
bool take_instance_mutex(application_core& app, const std::wstring& argument);
void start_ipc_server(application_core& app);
void read_transfer_settings(application_core& app);
// True when an update of the launcher has begun.
bool check_launcher_update(application_core& app);
// Starts the downloaded launcher build, which takes over from this process.
void start_new_launcher(application_core& app, const std::wstring& argument);
// Removes what a finished launcher update left behind.
void clean_launcher_update(application_core& app);
bool check_application(application_core& app);
// Closes the torrent session, if any (shutdown and install).
void close_torrent_session(application_core& app);
// Prepares a direct HTTP download of the current package or patch (a launcher build's files are
// fetched at once); false when it cannot.
bool start_direct_download(application_core& app);

// Frame commands and timers.
void launch_game(application_core& app);
void on_start_download(application_core& app);
void on_stop_download(application_core& app);
void on_pause_download(application_core& app);
void on_download_timer(application_core& app);
void show_transfer_limits(application_core& app);
void show_uninstall(application_core& app, const std::wstring& application);
// Removes one installed version: its folder and its record.
void uninstall_version(application_core& app, const std::wstring& application, const std::wstring& version);
void switch_transfer_mode(application_core& app);
void start_verification(application_core& app);
void on_verify_timer(application_core& app);
void on_install_lock_timer(application_core& app);
void show_hardware(application_core& app);
void keep_alive(application_core& app);
[[nodiscard]] bool is_server_version_installed(application_core& app);

}  // namespace launcher
