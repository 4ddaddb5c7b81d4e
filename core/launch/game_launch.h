// Starting the game with its command line, watching it until it ends, the launch settings
// kept beside the version records, and the general process runner.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class application_core;

// Key of the launch settings, whatever application the start URL names.
inline constexpr const wchar_t* launch_settings_key = L"Velqo\\Applications\\fenwix";

// Reads "fullscreen", "width", "height" and "heartbeat"; missing values are written back.
void load_launch_settings(application_core& app);
// Command 2: starts the installed current version; the window hides and transfers pause.
void launch_game(application_core& app);
// The process timer's tick: logs the game's exit code once it has ended.
void poll_game_process(application_core& app);
// Stores and returns the argument text: " /heartbeat:20000 /connect:" + start URL [+ " /fullscreen"].
std::wstring build_game_arguments(application_core& app);
// The version folder and the game's path inside it; false when the server's executable name
// would leave that folder.
[[nodiscard]] bool game_paths(const application_core& app, std::wstring& working_folder, std::wstring& executable);
// Starts a program and waits for it; true when it was started. The runner itself never fails on
// the exit code: it logs a non-zero one and hands it to `exit_code` when given (unknown_exit_code
// when the end could not be waited for), so that a caller for whom it counts can judge it (the
// install pipeline's unpacking does).
constexpr std::uint32_t unknown_exit_code = 0xFFFFFFFFu;
bool run_process(application_core& app, const std::wstring& program, const std::wstring& arguments,
                 const std::wstring& working_folder, bool elevate, std::uint32_t* exit_code = nullptr);

// True when a path from the server stays inside the folder it is joined to: relative, no drive,
// no ".." and no empty component, with either separator.
[[nodiscard]] bool is_safe_relative_path(const std::wstring& path);

}  // namespace launcher
