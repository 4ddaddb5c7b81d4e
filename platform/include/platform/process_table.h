// The system's list of running processes and the program file each one runs, for telling
// whether a game the launcher started earlier still runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::platform {

// The identifiers of all processes of the system. False when the list cannot be read.
[[nodiscard]] bool list_process_ids(std::vector<std::uint32_t>& ids);
// The full path of the program file the process runs, as the system names it. False when the
// process is gone or its program cannot be read.
[[nodiscard]] bool process_image_path(std::uint32_t id, std::wstring& path);
// A path named the way process_image_path names program files (links and letter case
// resolved); the path as given when it does not exist.
[[nodiscard]] std::wstring image_path_of(const std::wstring& path);

}  // namespace launcher::platform
