// The pending patch: whether the next download is a patch, the patch's name, and the three
// folders that applying it works on.
#pragma once

#include <string>

namespace launcher {

struct patch_request {
  bool is_patch = false;
  // The file name, without folder and extension, of the patch's torrent file; it names the
  // folder the patch is downloaded into.
  std::wstring patch_name;
  // Filled by apply_patch: the root, a separator, the folder name and a closing separator.
  std::wstring base_dir;
  std::wstring target_dir;
  std::wstring patch_dir;
};

}  // namespace launcher
