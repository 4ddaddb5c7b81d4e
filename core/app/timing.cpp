/*
 * Appends one line per mark to the file named by VELQO_TIMING: the phase, a tab and the
 * milliseconds since program start, with three decimals. Without that variable a mark does
 * nothing.
 */
#include "app/timing.h"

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
  // Read once, at the first mark; later changes to the variable go unseen.
  static const std::wstring path = [] {
    const char* value = std::getenv("VELQO_TIMING");
    return value != nullptr ? widen(value) : std::wstring();
  }();
  return path;
}

}  // namespace

void timing_mark(const std::string& phase) {
  const std::wstring& path = timing_file();
  if (path.empty()) return;
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - program_start);
  char number[32];
  std::snprintf(number, sizeof number, "%.3f", elapsed.count());
  (void)platform::append_private_file(path, phase + "\t" + number + "\n", "");
}

}  // namespace launcher
