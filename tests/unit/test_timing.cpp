// The start-up marks the benchmark reads: the reference line first, then one line per mark,
// "phase<TAB>milliseconds", in order and never going back in time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"
#include "util/timing.h"

namespace launcher {
namespace {

TEST(timing, marks_append_phase_lines_after_the_reference) {
  const testing::sandbox_home home;
  const auto file = home.path() / "timing.tsv";
  // Read once, at the first mark: set before any mark of this program.
  ASSERT_EQ(::setenv("VELQO_TIMING", file.string().c_str(), 1), 0);

  timing_mark("startup_done");
  EXPECT_EQ(timed_call("hardware_report", [] { return 7; }), 7);
  timing_mark("game_started");

  std::vector<std::pair<std::string, double>> lines;
  std::istringstream in(testing::read_file(file));
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    lines.emplace_back(line.substr(0, tab), std::stod(line.substr(tab + 1)));
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].first, "clock_at_program_start");
  const std::vector<std::string> phases{"startup_done", "hardware_report_begin", "hardware_report_end", "game_started"};
  double previous = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    EXPECT_EQ(lines[i + 1].first, phases[i]);
    EXPECT_GE(lines[i + 1].second, previous);
    previous = lines[i + 1].second;
  }
}

}  // namespace
}  // namespace launcher
