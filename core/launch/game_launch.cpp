/*
 * Prepares, starts and watches the game, and runs helper programs to their end. Settings and start
 * URL become the argument text, and the server's executable name becomes a checked path inside the
 * version folder; start_game takes the finished strings. It fills a game_process_info, which
 * poll_game_process then examines on each tick without blocking and empties once the game has
 * ended. run_process stands apart: it blocks until its program ends and keeps no handles for
 * later.
 */
#include "launch/game_launch.h"

#include "log/log_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "registry/registry.h"
#include "util/text.h"

namespace launcher {

namespace {

// The heartbeat switch always carries the default, whatever the stored setting says.
constexpr const wchar_t* heartbeat_default = L"20000";

// Server names may use either separator, so both are mapped before the path is joined.
std::wstring with_platform_separators(std::wstring path) {
  for (auto& c : path) {
    if (c == L'\\' || c == L'/') c = platform::path_separator();
  }
  return path;
}

void log_line(log_file* log, log_level level, const std::wstring& text) {
  if (log != nullptr) log->write(level, text);
}

}  // namespace

// Since `arguments` starts with a blank of its own, two blanks follow the program.
std::wstring game_command_line(const std::wstring& program, const std::wstring& arguments) {
  return platform::quote_argument(program) + L" " + arguments;
}

bool is_safe_relative_path(const std::wstring& path) {
  if (path.empty()) return false;
  if (path.front() == L'/' || path.front() == L'\\') return false;
  // Also catches "C:game.exe", which has no separator after the drive yet would still leave the
  // folder.
  if (path.size() >= 2 && path[1] == L':') return false;  // a drive
  std::wstring component;
  // The loop runs one step past the last character so that the final component is checked as well.
  // "bin/game.exe" passes; "bin//game.exe", "bin/" and "bin/../game.exe" fail.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'/' || path[i] == L'\\') {
      if (component.empty() || component == L"." || component == L"..") return false;
      component.clear();
    } else {
      component.push_back(path[i]);
    }
  }
  return true;
}

void load_launch_settings(launch_settings& settings) {
  const long rc = platform::reg_open_key(registry_root::classes_root, launch_settings_key);
  // Without the key the settings keep the values they came with, and no defaults are written back.
  if (rc != platform::registry_error::success) {
    report_system_error(rc);
    return;
  }
  (void)load_setting(launch_settings_key, L"fullscreen", settings.fullscreen);
  (void)load_setting(launch_settings_key, L"width", settings.width);
  (void)load_setting(launch_settings_key, L"height", settings.height);
  (void)load_setting(launch_settings_key, L"heartbeat", settings.heartbeat);
}

std::wstring build_game_arguments(const std::wstring& start_url, const launch_settings& settings) {
  std::wstring arguments = L" /heartbeat:";
  arguments += heartbeat_default;
  arguments += L" /connect:";
  arguments += platform::quote_argument(start_url);
  // Only the exact text "yes" adds the switch. Width and height are not passed on.
  if (settings.fullscreen == L"yes") arguments += L" /fullscreen";
  return arguments;
}

bool game_paths(const std::wstring& application_path, std::int32_t version, const std::wstring& executable_name,
                std::wstring& working_folder, std::wstring& executable) {
  // Both paths are filled even when the name is refused, so the result must be checked before
  // either is used. Version 12 with "bin/game.exe" gives the folder "12" and "bin", "game.exe"
  // below it.
  working_folder = platform::join_path(application_path, std::to_wstring(version));
  executable = platform::join_path(working_folder, with_platform_separators(executable_name));
  return is_safe_relative_path(executable_name);
}

bool start_game(const std::wstring& executable, const std::wstring& command_line, const std::wstring& working_folder,
                game_process_info& game) {
  platform::process_info info;
  long error = 0;
  if (!platform::start_process_command_line(executable, command_line, working_folder, info, error)) {
    return false;
  }
  // Filled by position, so the order must match the struct: swapped handles or ids would still
  // compile. Handles already in `game` are overwritten without being closed, so the earlier game
  // must have been polled to its end.
  game = {info.process_handle, info.thread_handle, info.process_id, info.thread_id};
  return true;
}

void poll_game_process(log_file* log, game_process_info& game, const std::string& application) {
  // A zero handle means there is nothing to watch; this makes later ticks harmless and lets the
  // exit code be logged only once.
  if (game.process_handle == 0) return;
  platform::process_info info{game.process_handle, game.thread_handle, game.process_id, game.thread_id};
  std::uint32_t code = 0;
  long error = 0;
  switch (platform::poll_process(info, code, error)) {
    case platform::process_status::running:
      return;
    // The handles are kept after a failed query, so the next tick asks again.
    case platform::process_status::failed:
      log_line(log, log_level::error,
               wformat(tr(L"Failed to get status of application. Error %u").c_str(), static_cast<unsigned>(error)));
      return;
    case platform::process_status::ended:
      log_line(log, code == 0 ? log_level::message : log_level::error,
               wformat(tr(L"%hs Finished with Exit Code %u").c_str(), escape_controls(application).c_str(), code));
      // This closes the handles through the local copy; those in `game` must be zeroed as well, or
      // the next tick would poll a closed handle.
      platform::close_process(info);
      // The process id stays so that a second start can tell whether the game still runs.
      game.process_handle = 0;
      game.thread_handle = 0;
      return;
  }
}

bool run_process(log_file* log, const std::wstring& program, const std::wstring& arguments,
                 const std::wstring& working_folder, bool elevate, std::uint32_t* exit_code) {
  // Set before anything can fail, so a program that did not start also leaves unknown_exit_code.
  if (exit_code != nullptr) *exit_code = unknown_exit_code;
  const int major = platform::system_major_version();
  log_line(log, log_level::message,
                 wformat(tr(L"Launching '%ls' '%ls'").c_str(), escape_controls(program).c_str(),
                         escape_controls(arguments).c_str()));
  // On systems with user account control the request asks for the administrator's rights.
  const bool elevated = elevate && major > 5;
  platform::process_info info;
  long error = 0;
  const auto start = elevated ? platform::start_process_elevated : platform::start_process;
  if (!start(program, platform::split_command_line(arguments), working_folder, info, error)) {
    log_line(log, log_level::error,
                   wformat(tr(L"Failed to Launch '%ls' '%ls'").c_str(), escape_controls(program).c_str(),
                           escape_controls(arguments).c_str()));
    return false;
  }
  std::uint32_t code = 0;
  const bool waited = platform::wait_process(info, code);
  // An elevated program whose end cannot be waited for still counts as started; `exit_code` keeps
  // unknown_exit_code.
  if (!waited && elevated) return true;
  if (waited && exit_code != nullptr) *exit_code = code;
  // The code is shown signed here, so 0xFFFFFFFF reads as -1, where poll_game_process would print
  // 4294967295. The result stays true.
  if (waited && code != 0) {
    log_line(log, log_level::error, wformat(tr(L"'%ls' '%ls' finished with Exit Code %d").c_str(),
                                             escape_controls(program).c_str(), escape_controls(arguments).c_str(), static_cast<int>(code)));
  }
  platform::close_process(info);
  return true;
}

}  // namespace launcher
