// The status bar gauge's arithmetic: a fraction of the work done as a value of the 190-step gauge.
#pragma once

#include <cmath>

namespace launcher {

constexpr int gauge_range = 190;

// fraction x 190, truncated toward zero, held inside the gauge's range (a gauge asked for a
// value outside it would complain instead of clamping).
[[nodiscard]] inline int gauge_value(float fraction) {
  const double value = static_cast<double>(fraction) * 190.0;
  if (std::isnan(value) || value <= 0.0) return 0;
  if (value >= gauge_range) return gauge_range;
  return static_cast<int>(value);
}

}  // namespace launcher
