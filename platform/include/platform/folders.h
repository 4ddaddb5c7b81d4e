// Known folders of the substitute machine, all below VELQO_HOME.
#pragma once

#include <string>

namespace launcher::platform {

// VELQO_HOME, else $XDG_DATA_HOME/velqo, else ~/.local/share/velqo. Created (0700) when missing.
[[nodiscard]] std::wstring velqo_home();
// The folder of application data common to all users: VELQO_HOME/ProgramData, created when missing.
[[nodiscard]] bool common_appdata_folder(std::wstring& folder);
// Where programs are installed: VELQO_HOME/Program Files.
[[nodiscard]] std::wstring program_files_folder();
// Why the runtime folder cannot be used.
enum class runtime_folder_problem { none, cannot_create, not_a_folder, other_owner, open_to_others };
// The user's private runtime folder: $XDG_RUNTIME_DIR/velqo, else velqo-<user id> in the
// temporary folder; created 0700 when missing. Its name is used exactly as written. It is used
// only when it is a real folder (not a link) of this user with no access for group or others;
// otherwise the result says what is wrong and `folder` still names it (for the message).
[[nodiscard]] runtime_folder_problem runtime_folder(std::wstring& folder);
[[nodiscard]] std::wstring temp_folder();
// Full path of the running program.
[[nodiscard]] std::wstring executable_path();

}  // namespace launcher::platform
