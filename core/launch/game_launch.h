// The game's command line and folder, the launch settings kept beside the version records,
// watching the running game until it ends, and the general process runner. The launch itself
// (the window, the state) is the game start's flow (flows/game_start.h).
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class log_file;

// The running game: all zero when none.
struct game_process_info {
  std::intptr_t process_handle = 0;
  std::intptr_t thread_handle = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
};

// The launch settings under launch_settings_key, with the values start-up begins from.
struct launch_settings {
  std::wstring fullscreen = L"no";
  std::wstring width = L"1920";
  std::wstring height = L"1200";
  std::wstring heartbeat = L"20000";
};

// Key of the launch settings, whatever application the start URL names.
inline constexpr const wchar_t* launch_settings_key = L"Velqo\\Applications\\fenwix";

// Reads "fullscreen", "width", "height" and "heartbeat"; missing values are written back.
void load_launch_settings(launch_settings& settings);
// The argument text: " /heartbeat:20000 /connect:" + start URL [+ " /fullscreen"].
[[nodiscard]] std::wstring build_game_arguments(const std::wstring& start_url, const launch_settings& settings);
// The version folder under `application_path` and the game's path inside it; false when the
// server's executable name would leave that folder.
[[nodiscard]] bool game_paths(const std::wstring& application_path, std::int32_t version,
                              const std::wstring& executable_name, std::wstring& working_folder,
                              std::wstring& executable);
// The game's command line: the program (quoted when it holds a blank, so that the game reads its
// own path whole), a blank and the arguments, which begin with a blank of their own.
[[nodiscard]] std::wstring game_command_line(const std::wstring& program, const std::wstring& arguments);
// Starts the game in its folder with exactly `command_line` (the text the log shows); true when it
// runs, its handles then in `game`.
[[nodiscard]] bool start_game(const std::wstring& executable, const std::wstring& command_line,
                              const std::wstring& working_folder, game_process_info& game);
// The process timer's tick: once the game has ended, logs its exit code under the name of
// `application` and clears the handles (the process id stays, so that a second start can tell
// whether the game still runs).
void poll_game_process(log_file* log, game_process_info& game, const std::string& application);
// Starts a program and waits for it; true when it was started. The runner itself never fails on
// the exit code: it logs a non-zero one and hands it to `exit_code` when given (unknown_exit_code
// when the end could not be waited for), so that a caller for whom it counts can judge it (the
// install pipeline's unpacking does).
constexpr std::uint32_t unknown_exit_code = 0xFFFFFFFFu;
bool run_process(log_file* log, const std::wstring& program, const std::wstring& arguments,
                 const std::wstring& working_folder, bool elevate, std::uint32_t* exit_code = nullptr);

// True when a path from the server stays inside the folder it is joined to: relative, no drive,
// no ".." and no empty component, with either separator.
[[nodiscard]] bool is_safe_relative_path(const std::wstring& path);

}  // namespace launcher
