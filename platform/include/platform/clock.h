// Time behind the platform seam, so progress and estimate tests can move it themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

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
  // Blocks the calling thread for that long; a test's clock moves its own time on instead.
  virtual void sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// The machine's clock.
[[nodiscard]] clock& system_clock();

}  // namespace launcher::platform
