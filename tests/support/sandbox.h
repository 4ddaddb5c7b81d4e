// Test fixtures: a private substitute machine per test, and a clock the test moves itself.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace launcher::testing {

// A fresh VELQO_HOME for the lifetime of the object, with its own private runtime folder
// (XDG_RUNTIME_DIR, so that tests running at once never share the single-instance lock); the
// previous values come back afterwards.
class sandbox_home {
 public:
  sandbox_home();
  ~sandbox_home();
  sandbox_home(const sandbox_home&) = delete;
  sandbox_home& operator=(const sandbox_home&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool had_previous_ = false;
  std::string previous_runtime_;
  bool had_previous_runtime_ = false;
};

class fake_clock final : public platform::clock {
 public:
  std::int64_t now_ms() override { return ms; }
  platform::local_time now_local() override { return local; }
  void advance(std::int64_t delta_ms) { ms += delta_ms; }
  // A wait moves the time on at once and is remembered.
  void sleep_ms(std::int64_t delta_ms) override {
    sleeps.push_back(delta_ms);
    ms += delta_ms;
  }
  std::vector<std::int64_t> sleeps;
  std::int64_t ms = 1000000;
  platform::local_time local{2010, 6, 1, 9, 30, 23};
};

// A test that owns a sandbox machine.
class sandbox_test : public ::testing::Test {
 protected:
  sandbox_home home;
};

// True when the Windows build runs under Wine, whose answers differ from Windows' in a few
// known places; false on the real system and on this machine's substitute.
[[nodiscard]] bool running_under_wine();

// Reads a whole file as bytes.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
// Directory of the build (for tools and binaries) and of the sources (for fixtures).
[[nodiscard]] std::filesystem::path binary_dir();
[[nodiscard]] std::filesystem::path source_dir();

}  // namespace launcher::testing
