// Processes of the substitute machine: started from an argument vector (never through a
// shell), polled or waited for, and command lines rendered with the platform's quoting rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

struct process_info {
  std::intptr_t process_handle = 0;  // 0 when none
  std::intptr_t thread_handle = 0;
  std::uint32_t process_id = 0;
  std::uint32_t thread_id = 0;
};

// Starts `program` with the arguments in `working_folder`, with the launcher's environment.
// A program file that is not executable yet (a downloaded archive) is made executable first.
// False with the system's error code when it cannot be started.
[[nodiscard]] bool start_process(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                 const std::wstring& working_folder, process_info& info, long& error);

// Starts `program` as start_process does, with `command_line` as the program receives it (its first
// part names the program, as a program's command line does): on Windows the text itself, here the
// arguments it splits into by split_command_line, after the first.
[[nodiscard]] bool start_process_command_line(const std::wstring& program, const std::wstring& command_line,
                                              const std::wstring& working_folder, process_info& info, long& error);

// Starts `program` as start_process does, asking the system to run it with the administrator's
// rights (the user confirms). The handle may stay 0 when the system started it by other means;
// a wait then fails although the program runs. Here there is no such prompt: it runs directly.
[[nodiscard]] bool start_process_elevated(const std::wstring& program, const std::vector<std::wstring>& arguments,
                                          const std::wstring& working_folder, process_info& info, long& error);

enum class process_status { running, ended, failed };
// Asks, without waiting, whether the process has ended; on `ended` the exit code is set and the
// process is reaped; on `failed` the system's error code is set.
[[nodiscard]] process_status poll_process(const process_info& info, std::uint32_t& exit_code, long& error);
// Waits without a limit; false when the wait or the exit code failed.
[[nodiscard]] bool wait_process(const process_info& info, std::uint32_t& exit_code);
// Releases the handles of a process (nothing to release here beyond the record).
void close_process(process_info& info);

#ifndef _WIN32
// A variable that the launcher sets, or lets its toolkit change, for itself (a setting of its
// toolkit): the programs it starts get the value the player gave instead, or none when the player
// gave none. Call before the launcher or its toolkit changes it. The environment itself is never
// changed back: changing it while other threads read it can crash the process, so such a name is
// set once, before any thread starts, and the children's environment is made apart.
void keep_players_value_for_children(std::string name);
#endif

// The major version number of the system, as the launcher's elevation rule reads it.
[[nodiscard]] int system_major_version();

// Splits an argument text as the platform's command-line rules do (quotes, backslashes).
[[nodiscard]] std::vector<std::wstring> split_command_line(std::wstring_view text);
// Quotes one argument by those rules when it holds white space or a double quote (or is empty).
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);

}  // namespace launcher::platform
