// The game's command line and the paths it starts from: the switches, the start URL quoted by the
// platform's command-line rules, and executable names from the server that must stay inside the
// version folder. No process is started here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/game_launch.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "sandbox.h"

namespace launcher {
namespace {

class game_command_line : public testing::sandbox_test {};

TEST_F(game_command_line, argument_text) {
  struct args_case {
    std::wstring fullscreen;
    std::wstring url;
    std::wstring expected;
  };
  const args_case cases[] = {
      {L"no", L"velqo://fenwix/s1/h/", L" /heartbeat:20000 /connect:velqo://fenwix/s1/h/"},
      {L"Yes", L"velqo://fenwix/s1/h/", L" /heartbeat:20000 /connect:velqo://fenwix/s1/h/"},
      {L"yes", L"velqo://fenwix/s1/h/", L" /heartbeat:20000 /connect:velqo://fenwix/s1/h/ /fullscreen"},
      // White space or a quote in the URL is quoted so that it stays one argument.
      {L"no", L"velqo://fenwix/a b/h/", L" /heartbeat:20000 /connect:\"velqo://fenwix/a b/h/\""},
  };
  for (const auto& c : cases) {
    launch_settings settings;
    settings.fullscreen = c.fullscreen;
    settings.heartbeat = L"99";  // the stored heartbeat never reaches the command line
    EXPECT_EQ(build_game_arguments(c.url, settings), c.expected);
    // The game reads the URL back as one argument, whatever it holds.
    const auto words = platform::split_command_line(c.expected);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[1], L"/connect:" + c.url);
  }
}

TEST_F(game_command_line, executable_in_a_subfolder_with_either_separator) {
  const std::wstring application_path = (home.path() / "fenwix").wstring();
  const std::wstring folder = platform::join_path(application_path, L"0");  // no server version known
  const std::wstring native = platform::join_path(platform::join_path(folder, L"bin"), L"fenwix.exe");
  for (const wchar_t* name : {L"bin/fenwix.exe", L"bin\\fenwix.exe"}) {
    std::wstring working_folder;
    std::wstring executable;
    EXPECT_TRUE(game_paths(application_path, 0, name, working_folder, executable)) << name;
    EXPECT_EQ(working_folder, folder);
    EXPECT_EQ(executable, native) << name;
  }
  std::wstring working_folder;
  std::wstring executable;
  EXPECT_FALSE(game_paths(application_path, 0, L"../outside.exe", working_folder, executable));
}

TEST(command_line_rules, split_and_quote_round_trip) {
  const std::wstring arguments[] = {L"plain", L"two words", L"", L"quote\"inside", L"trailing\\", L"a\\\\b c",
                                    L"tab\there"};
  for (const auto& a : arguments) {
    const auto split = platform::split_command_line(L"x " + platform::quote_argument(a));
    ASSERT_EQ(split.size(), 2u) << a;
    EXPECT_EQ(split[1], a);
  }
  EXPECT_EQ(platform::split_command_line(L"  /heartbeat:20000 /connect:U"),
            (std::vector<std::wstring>{L"/heartbeat:20000", L"/connect:U"}));
}

TEST(safe_paths, executable_names_from_the_server) {
  struct path_case {
    const wchar_t* path;
    bool safe;
  };
  const path_case cases[] = {{L"fenwix.exe", true},    {L"bin/fenwix.exe", true}, {L"bin\\fenwix.exe", true},
                             {L"", false},             {L"/abs", false},          {L"\\abs", false},
                             {L"C:game.exe", false},   {L"..", false},            {L"a/../../b", false},
                             {L"a\\..\\..\\b", false}, {L"a//b", false},          {L"./x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_safe_relative_path(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace launcher
