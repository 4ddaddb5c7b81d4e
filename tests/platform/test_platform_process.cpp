// Processes through the platform seam: arguments reach the child as they were given, the
// working folder, waiting, polling and exit codes, and the platform's command-line rules.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The child program built beside this test (with the same extension).
std::wstring child_program() {
  const std::wstring self = platform::executable_path();
  const std::wstring name = platform::file_name_part(self);
  const auto dot = name.rfind(L'.');
  const std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
  return platform::join_path(platform::directory_part(self), L"velqo-platform-child" + extension);
}

class platform_process : public testing::sandbox_test {
 protected:
  void SetUp() override {
    record = home.path() / "record.bin";
    ::setenv("VELQO_CHILD_RECORD", platform::to_utf8(record.wstring()).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VELQO_CHILD_RECORD");
    ::unsetenv("VELQO_CHILD_EXIT");
    ::unsetenv("VELQO_CHILD_SLEEP_MS");
  }
  // The working folder and the arguments the child recorded.
  std::vector<std::wstring> recorded() const {
    std::vector<std::wstring> out;
    const std::string bytes = testing::read_file(record);
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
      out.push_back(platform::from_utf8(bytes.substr(start, end - start)));
    }
    return out;
  }
  // Starts the child, waits for it and returns its exit code.
  std::uint32_t run(const std::vector<std::wstring>& arguments, const std::wstring& folder) {
    platform::process_info info;
    long error = 0;
    EXPECT_TRUE(platform::start_process(child_program(), arguments, folder, info, error)) << error;
    std::uint32_t code = 0xDEAD;
    EXPECT_TRUE(platform::wait_process(info, code));
    platform::close_process(info);
    EXPECT_EQ(info.process_handle, 0);
    return code;
  }
  fs::path record;
};

TEST_F(platform_process, arguments_reach_the_child_whole_and_it_runs_in_the_folder) {
  ASSERT_TRUE(platform::file_exists(child_program())) << platform::to_utf8(child_program());
  const std::vector<std::wstring> arguments = {
      L"plain", L"two words", L"", L"quote\"inside", L"trailing\\", L"a\\\\b c", L"tab\there",
      L"\\\\server\\share\\", L"\"", L"/connect:velqo://fenwix/s 1/h/", L"\u00E9t\u00E9 \u20AC"};
  fs::create_directory(home.path() / "Work Folder");
  ::setenv("VELQO_CHILD_EXIT", "7", 1);
  EXPECT_EQ(run(arguments, (home.path() / "work folder").wstring()), 7u);
  const auto got = recorded();
  ASSERT_EQ(got.size(), arguments.size() + 1);
  EXPECT_TRUE(fs::equivalent(got[0], home.path() / "Work Folder")) << platform::to_utf8(got[0]);
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(got[i + 1], arguments[i]) << i;
}

TEST_F(platform_process, a_command_line_reaches_the_child_as_written) {
  // A program in a folder with a blank: quoted, its own path is one part of the command line,
  // and the blanks between the parts do not matter.
  fs::create_directory(home.path() / "Game Folder");
  const std::wstring name = platform::file_name_part(child_program());
  const fs::path program = home.path() / "Game Folder" / name;
  fs::copy_file(fs::path(child_program()), program);
  const std::wstring line =
      platform::quote_argument(program.wstring()) + L"  /heartbeat:20000 /connect:" + platform::quote_argument(L"a b\\");
  platform::process_info info;
  long error = 0;
  ASSERT_TRUE(platform::start_process_command_line(program.wstring(), line, home.path().wstring(), info, error)) << error;
  std::uint32_t code = 0xDEAD;
  EXPECT_TRUE(platform::wait_process(info, code));
  platform::close_process(info);
  const auto got = recorded();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], L"/heartbeat:20000");
  EXPECT_EQ(got[2], L"/connect:a b\\");
}

TEST_F(platform_process, a_running_child_polls_as_running_then_ended_with_its_code) {
  ::setenv("VELQO_CHILD_SLEEP_MS", "300", 1);
  ::setenv("VELQO_CHILD_EXIT", "3", 1);
  platform::process_info info;
  long error = 0;
  ASSERT_TRUE(platform::start_process(child_program(), {}, L"", info, error)) << error;
  EXPECT_NE(info.process_id, 0u);
  std::uint32_t code = 0;
  EXPECT_EQ(platform::poll_process(info, code, error), platform::process_status::running);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  platform::process_status status = platform::process_status::running;
  while (status == platform::process_status::running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    status = platform::poll_process(info, code, error);
  }
  EXPECT_EQ(status, platform::process_status::ended);
  EXPECT_EQ(code, 3u);
  platform::close_process(info);
}

TEST_F(platform_process, a_missing_program_fails_with_file_not_found) {
  platform::process_info info;
  long error = 0;
  EXPECT_FALSE(platform::start_process((home.path() / "nothing.exe").wstring(), {L"a"}, L"", info, error));
  EXPECT_EQ(error, 2);  // ENOENT here, ERROR_FILE_NOT_FOUND there
  EXPECT_EQ(info.process_handle, 0);
}

TEST_F(platform_process, an_elevation_request_runs_the_program) {
  ::setenv("VELQO_CHILD_EXIT", "5", 1);
  platform::process_info info;
  long error = 0;
  ASSERT_TRUE(platform::start_process_elevated(child_program(), {L"x y"}, home.path().wstring(), info, error)) << error;
  std::uint32_t code = 0;
  // The system may have started it without a handle to wait for.
  if (platform::wait_process(info, code)) {
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(recorded().back(), L"x y");
  }
  platform::close_process(info);
}

TEST(platform_command_line, quoted_arguments_split_back_whole) {
  const std::wstring arguments[] = {L"plain", L"two words", L"", L"quote\"inside", L"trailing\\", L"a\\\\b c",
                                    L"tab\there", L"\\\"", L"\"\"", L"a\\\\\\\"b"};
  for (const auto& a : arguments) {
    const auto split = platform::split_command_line(L"x " + platform::quote_argument(a));
    ASSERT_EQ(split.size(), 2u) << platform::to_utf8(a);
    EXPECT_EQ(split[1], a);
  }
}

TEST(platform_command_line, texts_split_by_the_platform_rules) {
  struct split_case {
    const wchar_t* text;
    std::vector<std::wstring> words;
  };
  const split_case cases[] = {
      {L"  /heartbeat:20000 /connect:U ", {L"/heartbeat:20000", L"/connect:U"}},
      {L"", {}},
      {L" \t ", {}},
      {L"a\tb", {L"a", L"b"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"\\\\a\\b", {L"\\\\a\\b"}},             // backslashes before no quote are kept
      {L"a\\\"b", {L"a\"b"}},                 // an odd run escapes the quote
      {L"a\\\\\"b c\"", {L"a\\b c"}},         // an even run is halved and the quote counts
      {L"\"\"", {L""}},                       // an empty quoted word is a word
      {L"\"unclosed word", {L"unclosed word"}},
      // Two quotes inside a quoted part give one quote and end the quoted part.
      {L"\"a\"\"b\" c", {L"a\"b c"}},
      {L"\"a\"\"\" b", {L"a\" b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::split_command_line(c.text), c.words) << platform::to_utf8(c.text);
}

}  // namespace
}  // namespace launcher
