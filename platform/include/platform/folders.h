// Known folders of the substitute machine, all below VELQO_HOME.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

// VELQO_HOME, else $XDG_DATA_HOME/velqo, else ~/.local/share/velqo. Created (0700) when missing.
[[nodiscard]] std::wstring velqo_home();
// The folder of application data common to all users: VELQO_HOME/ProgramData, created when missing.
[[nodiscard]] bool common_appdata_folder(std::wstring& folder);
// The folder below which the launcher keeps its log (Velqo\Launcher\launcher.log). On Windows
// it is the user's own local application data: every user of the machine has a log of their own,
// and no other user can write into it or plant a link there (a folder common to all users is
// open to every user's new entries). On the substitute machine, which has one user, it is the
// folder of common application data.
[[nodiscard]] bool log_root_folder(std::wstring& folder);
// Where programs are installed: VELQO_HOME/Program Files.
[[nodiscard]] std::wstring program_files_folder();
// Why a candidate for the runtime folder was not used.
enum class runtime_folder_problem {
  none,
  cannot_create,
  not_a_folder,
  other_owner,
  open_to_others,
  address_too_long,  // a socket in it would have a path longer than the system's limit
};
struct passed_over_folder {
  std::wstring folder;
  runtime_folder_problem problem = runtime_folder_problem::none;
};
// The user's private runtime folder, for the instance lock, the command socket `socket_name` and
// the crash reports; created 0700 when missing. Only a real folder (not a link) of this user with
// no access for group or others is used, never a fixed name in a folder that others can write:
// $XDG_RUNTIME_DIR/velqo when XDG_RUNTIME_DIR is itself such a folder; else VELQO_HOME/runtime; else
// (a socket path there too long) a folder with a random name in the temporary folder, found again
// through its record VELQO_HOME/runtime-folder. Each candidate that failed its checks is added to
// `passed_over` with the reason. `none` when `folder` names the folder to use; otherwise the
// problem of the last candidate, which `folder` names (and which is not in `passed_over`).
[[nodiscard]] runtime_folder_problem runtime_folder(std::wstring& folder, std::wstring_view socket_name,
                                                    std::vector<passed_over_folder>& passed_over);
// VELQO_HOME, the folders above it and the launcher's folders in it, judged as the place that
// holds what the launcher runs and records must be: VELQO_HOME and every folder in it down to the
// version folders are this user's and nobody else can change them; a folder above it is this
// user's or the system's, and one that others can write keeps each user's entries apart (the
// sticky bit, as /tmp has). `none`, or the problem of the first folder that fails, which
// `folder` names. Where the system keeps its own access lists (Windows), always `none`.
[[nodiscard]] runtime_folder_problem check_home_folders(std::wstring& folder);
[[nodiscard]] std::wstring temp_folder();
// Full path of the running program.
[[nodiscard]] std::wstring executable_path();

}  // namespace launcher::platform
