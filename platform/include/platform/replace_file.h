// Replacing a file that may be a running program: the new bytes are written to a file of their
// own beside the target and renamed over it, so that the target is at every moment either the
// whole old file or the whole new one (a crash, a kill or a full disk in the middle leaves the old
// one), and a running program is replaced, never written into.
#pragma once

#include <string_view>

namespace launcher::platform {

enum class replace_result {
  replaced,
  // The target cannot be opened for writing (it is read-only or a folder, or nothing can be
  // written beside it): nothing was changed; trying again later may succeed.
  target_locked,
  // The source could not be read or the copy could not be written whole (a full disk): the
  // target is as it was.
  failed,
};

// Replaces `target` with a copy of the regular file `source` (bytes and permission bits), made
// durable before it takes the target's place. A name that ends in "." is stored without it, as the
// platform stores names ("launcher." is "launcher"). An existing target is found without regard to
// case; a link at the target is replaced, never followed.
[[nodiscard]] replace_result replace_file(std::wstring_view source, std::wstring_view target);

}  // namespace launcher::platform
