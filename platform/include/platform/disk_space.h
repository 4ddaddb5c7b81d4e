// How much room a file system has left, and how much a file takes, for the check made before
// a download starts.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher::platform {

// The bytes the user may still write on the file system that holds `path` (an existing folder or
// file); false when the system cannot tell.
[[nodiscard]] bool free_disk_space(std::wstring_view path, std::uint64_t& bytes);
// The size of a file or link itself (a link is not followed); false when there is none.
[[nodiscard]] bool entry_size(std::wstring_view path, std::uint64_t& bytes);

}  // namespace launcher::platform
