// Locks on files and the process table through the platform seam: one holder at a time, a bounded
// wait, no lock kept by a program the holder starts; the running processes and their programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_table.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::lock_result;
using clock_type = std::chrono::steady_clock;

class platform_locks : public testing::sandbox_test {
 protected:
  lock_result try_lock(std::unique_ptr<platform::file_lock>& lock, int wait_ms = 0) {
    long error = 0;
    return platform::lock_file(path.wstring(), wait_ms, lock, error);
  }
  fs::path path = home.path() / "instance.lock";
};

TEST_F(platform_locks, one_holder_at_a_time_and_a_bounded_wait) {
  std::unique_ptr<platform::file_lock> first;
  std::unique_ptr<platform::file_lock> second;
  ASSERT_EQ(try_lock(first), lock_result::taken);
  EXPECT_EQ(try_lock(second), lock_result::held_elsewhere);
  EXPECT_EQ(second, nullptr);

  const auto start = clock_type::now();
  EXPECT_EQ(try_lock(second, 200), lock_result::held_elsewhere);
  EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(200));

  // A holder that lets go during the wait hands the lock over.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    first.reset();
  });
  EXPECT_EQ(try_lock(second, 10000), lock_result::taken);
  release.join();
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(5));
}

TEST_F(platform_locks, programs_the_holder_starts_do_not_keep_it) {
  std::unique_ptr<platform::file_lock> lock;
  ASSERT_EQ(try_lock(lock), lock_result::taken);
  // The game may run on after the launcher: it must not hold the launcher's lock.
  const std::wstring self = platform::executable_path();
  const std::wstring name = platform::file_name_part(self);
  const auto dot = name.rfind(L'.');
  const std::wstring child =
      platform::join_path(platform::directory_part(self),
                          L"velqo-platform-child" + (dot == std::wstring::npos ? L"" : name.substr(dot)));
  ::setenv("VELQO_CHILD_SLEEP_MS", "1500", 1);
  platform::process_info info;
  long error = 0;
  const bool started = platform::start_process(child, {}, home.path().wstring(), info, error);
  ::unsetenv("VELQO_CHILD_SLEEP_MS");
  ASSERT_TRUE(started) << error;
  lock.reset();
  EXPECT_EQ(try_lock(lock), lock_result::taken);
  std::uint32_t code = 0;
  EXPECT_TRUE(platform::wait_process(info, code));
  platform::close_process(info);
}

TEST(platform_process_table, lists_this_process_with_its_program) {
  std::vector<std::uint32_t> ids;
  ASSERT_TRUE(platform::list_process_ids(ids));
  ASSERT_FALSE(ids.empty());
  // This process is in the table, running the program the system says it runs.
  std::wstring image;
  bool found = false;
  for (const std::uint32_t id : ids) {
    std::wstring candidate;
    if (platform::process_image_path(id, candidate) && candidate == platform::image_path_of(platform::executable_path())) {
      found = true;
      image = candidate;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(image.empty());
  EXPECT_FALSE(platform::process_image_path(0x7FFFFFF0u, image));
}

}  // namespace
}  // namespace launcher
