// The machine's clock on Windows: the tick count for intervals, the local time of the system.
#include "platform/clock.h"

#include <windows.h>

namespace launcher::platform {

namespace {

class machine_clock final : public clock {
 public:
  std::int64_t now_ms() override { return static_cast<std::int64_t>(::GetTickCount64()); }
  local_time now_local() override {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
};

}  // namespace

clock& system_clock() {
  static machine_clock instance;
  return instance;
}

}  // namespace launcher::platform
