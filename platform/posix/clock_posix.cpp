/*
 * Provides one shared clock giving steady milliseconds for intervals and local calendar time.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace launcher::platform {

namespace {

class machine_clock final : public clock {
 public:
  std::int64_t now_ms() override {
    // Setting the system's time never moves this count; only differences mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  local_time now_local() override {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm_year 124 and tm_mon 0 become 2024 and 1.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
  }
};

}  // namespace

clock& system_clock() {
  static machine_clock instance;
  return instance;
}

}  // namespace launcher::platform
