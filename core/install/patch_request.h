// The pending patch: whether the next download is a patch and the patch's name.
#pragma once

#include <string>

namespace launcher {

struct patch_request {
  bool is_patch = false;
  std::wstring patch_name;
};

}  // namespace launcher
