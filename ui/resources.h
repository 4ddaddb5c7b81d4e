// The launcher's built-in pictures (the icons), found by resource name as on the target platform.
#pragma once

#include <cstddef>

class wxIcon;

namespace launcher {

struct embedded_resource {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The bytes of a built-in picture ("velqo_large_256X256", "velqo_small_16X16"); empty when unknown.
[[nodiscard]] embedded_resource find_resource(const char* name);
// The built-in PNG of that name as an icon; an invalid icon when it is missing.
[[nodiscard]] wxIcon resource_icon(const char* name);

}  // namespace launcher
