// Start-up timing for the start-up benchmark: with VELQO_TIMING=FILE in the environment, each
// mark appends "phase<TAB>milliseconds since the program started" to FILE; without it, nothing.
// The first mark of a run is preceded by "clock_at_program_start<TAB>ms" on the monotonic clock.
#pragma once

#include <string>
#include <utility>

namespace launcher {

// Appends one line for the phase; does nothing when VELQO_TIMING is not set.
void timing_mark(const std::string& phase);

// Runs the call between the marks "<phase>_begin" and "<phase>_end" and returns its result.
template <class call_type>
auto timed_call(const std::string& phase, call_type&& call) {
  timing_mark(phase + "_begin");
  auto result = std::forward<call_type>(call)();
  timing_mark(phase + "_end");
  return result;
}

}  // namespace launcher
