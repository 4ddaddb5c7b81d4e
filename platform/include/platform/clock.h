// Time behind the platform seam, so progress and estimate tests can move it themselves.
#pragma once

#include <cstdint>

namespace launcher::platform {

struct local_time {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 1..12
};

class clock {
 public:
  virtual ~clock() = default;
  // Milliseconds on a monotonic scale.
  [[nodiscard]] virtual std::int64_t now_ms() = 0;
  [[nodiscard]] virtual local_time now_local() = 0;
};

// The machine's clock.
[[nodiscard]] clock& system_clock();

}  // namespace launcher::platform
