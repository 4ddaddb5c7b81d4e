#include "util/timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "util/text.h"

namespace launcher {

namespace {

// Taken while the program is initialised, before main runs: the reference of every mark.
const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();

const std::wstring& timing_file() {
  static const std::wstring path = [] {
    const char* value = std::getenv("VELQO_TIMING");
    return value != nullptr ? widen(value) : std::wstring();
  }();
  return path;
}

std::string milliseconds(std::chrono::steady_clock::duration duration) {
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", std::chrono::duration<double, std::milli>(duration).count());
  return number;
}

}  // namespace

void timing_mark(const std::string& phase) {
  const std::wstring& path = timing_file();
  if (path.empty()) return;
  static bool first = true;
  if (first) {
    // The reference on the monotonic clock itself, so that a caller that started the process
    // can tell how long loading the program took.
    first = false;
    const std::string reference = "clock_at_program_start\t" + milliseconds(program_start.time_since_epoch()) + "\n";
    (void)platform::append_private_file(path, reference, "");
  }
  const std::string line = phase + "\t" + milliseconds(std::chrono::steady_clock::now() - program_start) + "\n";
  (void)platform::append_private_file(path, line, "");
}

}  // namespace launcher
