// The launcher's log file: location, line format, byte-order mark, masking and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "log/log_file.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::fake_clock;
using testing::read_file;

class log_test : public testing::sandbox_test {
 protected:
  fs::path log_path() const { return home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log"; }
  fake_clock clock;
};

TEST_F(log_test, first_run_creates_the_file_with_bom_and_creating_line) {
  log_file log(clock);
  ASSERT_TRUE(log.enabled());
  EXPECT_EQ(fs::path(log.path()), log_path());
  log.write(log_level::message, L"Initialised Version 143");
  const std::string expected = "\xEF\xBB\xBF[2010-06-01T09:30:23] MESS: Creating Log '" + log_path().string() +
                               "'\r\n[2010-06-01T09:30:23] MESS: Initialised Version 143\r\n";
  EXPECT_EQ(read_file(log_path()), expected);
  // The file belongs to the user alone.
  struct stat st {};
  ASSERT_EQ(::stat(log_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later run appends without a second "Creating Log" line.
  log_file again(clock);
  again.write(log_level::warning, L"x");
  EXPECT_EQ(read_file(log_path()), expected + "[2010-06-01T09:30:23] WARN: x\r\n");
}

TEST_F(log_test, line_format) {
  log_file log(clock);
  std::string session = "s1";
  log.set_session_id(&session);
  clock.local = {2011, 1, 1, 0, 0, 1};
  struct line_case {
    int level;
    std::wstring text;
    std::wstring expected;
  };
  const line_case cases[] = {
      {0, L"a", L"[2011-01-01T00:00:01] MESS: a"},
      {1, L"b", L"[2011-01-01T00:00:01] WARN: b"},
      {2, L"c", L"[2011-01-01T00:00:01] EROR: c"},
      {7, L"d", L"[2011-01-01T00:00:01] UNKN: d"},
      {-1, L"e", L"[2011-01-01T00:00:01] UNKN: e"},
      {0, L"launching velqo://fenwix/s1/host/ s1", L"[2011-01-01T00:00:01] MESS: launching velqo://fenwix/***/host/ ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(log.format_line(c.level, c.text), c.expected);

  // A message with a line break continues on the next line without a prefix; every line ends CR LF.
  log.write(log_level::error, L"first\nsecond");
  const std::string text = read_file(log_path());
  EXPECT_NE(text.find("] EROR: first\r\nsecond\r\n"), std::string::npos) << text;
}

TEST_F(log_test, deleted_file_is_created_again_with_bom) {
  log_file log(clock);
  fs::remove(log_path());
  log.write_narrow(log_level::message, "No Server Specified");
  EXPECT_EQ(read_file(log_path()), "\xEF\xBB\xBF[2010-06-01T09:30:23] MESS: No Server Specified\r\n");
}

TEST_F(log_test, folder_that_cannot_be_made_disables_the_log) {
  fs::create_directories(home.path() / "ProgramData");
  // A file where the Velqo folder should be.
  { std::FILE* f = std::fopen((home.path() / "ProgramData" / "Velqo").c_str(), "w"); std::fclose(f); }
  log_file log(clock);
  EXPECT_FALSE(log.enabled());
  log.write(log_level::message, L"lost");
  EXPECT_FALSE(fs::exists(log_path()));
}

TEST_F(log_test, a_link_at_the_log_path_is_not_written_through) {
  log_file log(clock);
  const fs::path target = home.path() / "elsewhere.txt";
  fs::remove(log_path());
  fs::create_symlink(target, log_path());
  log.write(log_level::message, L"secret");
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace launcher
