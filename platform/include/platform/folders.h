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
// The user's private runtime folder ($XDG_RUNTIME_DIR/velqo, 0700; a private fallback when unset).
[[nodiscard]] std::wstring runtime_folder();
[[nodiscard]] std::wstring temp_folder();
// Full path of the running program.
[[nodiscard]] std::wstring executable_path();

}  // namespace launcher::platform
