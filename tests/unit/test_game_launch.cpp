// Game launch, the process watch and the process runner, with real child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/application_core.h"
#include "fake_window.h"
#include "flows/game_start.h"
#include "launch/game_launch.h"
#include "platform/process.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Starts a copied sample game as a real child process through launch_game, follows it with
// poll_game_process until its handle turns 0, then compares the fake window's history, the
// launcher state and the log text with what each case expects. SetUp fills the application core
// with one session, one server version and an install folder below the sandbox home. The child
// takes its record path and exit code from environment variables, so a test sets them before
// launch_game. The process_runner case calls run_process directly and shares only the log and the
// sandbox folder.
class launch_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    app.main_frame = &window;
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    // Must stay equal to the last part of version_folder below, because the launch looks for the
    // game in the folder named after this version.
    app.rpc_client->record.version = 2009033101;
    app.session.session_id = "s1";
    app.session.url_application = "fenwix";
    app.session.start_url = L"velqo://fenwix/s1/127.0.0.1:9/";
    app.game.launch.fullscreen = L"no";
    app.paths.application_path = (home.path() / "Program Files" / "Velqo" / "fenwix").wstring();
    version_folder = home.path() / "Program Files" / "Velqo" / "fenwix" / "2009033101";
    // Creates the version folder and its bin subfolder in one call; copy_file in install_game does
    // not create missing folders.
    fs::create_directories(version_folder / "bin");
  }

  // Copies the sample game below the version folder and makes it the executable to launch.
  // copy_file throws if the target already exists, so the same name cannot be installed twice in
  // one folder.
  void install_game(const std::string& relative) {
    fs::copy_file(testing::binary_dir() / "tools" / "sample-game" / "fenwix-sample-game", version_folder / relative);
    app.paths.executable_name = fs::path(relative).wstring();
  }

  // Polls the game like the process timer until it has ended (within a time budget).
  void poll_until_ended() {
    // The child runs in real time, so the deadline comes from the steady clock and not from the
    // fixture's fake one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (app.game.game_process.process_handle != 0 && std::chrono::steady_clock::now() < deadline) {
      poll_game_process(app.log.get(), app.game.game_process, app.session.url_application);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(app.game.game_process.process_handle, 0) << "the game did not end in time";
  }

  std::string log_text() const {
    return read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  // The clock and window are declared before app, which is built from the one and points at the
  // other; members are destroyed in reverse order, so both outlive it.
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  fs::path version_folder;
};

TEST_F(launch_test, game_starts_in_its_version_folder_and_its_exit_is_logged) {
  install_game("fenwix.exe");
  ::setenv("VELQO_SAMPLE_GAME_RECORD", (home.path() / "record.json").c_str(), 1);
  ::setenv("VELQO_SAMPLE_GAME_EXIT", "0", 1);
  launch_game(app);
  // Fatal, because with a handle of 0 the poll loop would return at once and the later checks
  // would fail for a misleading reason.
  ASSERT_NE(app.game.game_process.process_handle, 0);
  EXPECT_EQ(app.status.state, launcher_state::game_running);
  EXPECT_EQ(window.iconize_history, std::vector<bool>{true});
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::pause_download});
  EXPECT_EQ(window.fields[0], L"");
  EXPECT_EQ(app.game.game_arguments, L" /heartbeat:20000 /connect:velqo://fenwix/s1/127.0.0.1:9/");
  poll_until_ended();
  const std::uint32_t pid = app.game.game_process.process_id;
  EXPECT_NE(pid, 0u);  // the id stays after the end

  // Read only after the game has ended, since the child process writes this file.
  const std::string record = read_file(home.path() / "record.json");
  EXPECT_NE(record.find("\"arguments\":[\"/heartbeat:20000\",\"/connect:velqo://fenwix/s1/127.0.0.1:9/\"]"),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\"working_folder\":\"" + version_folder.string() + "\""), std::string::npos) << record;

  // Of the two spaces expected after the quoted program path, one is the space that game_arguments
  // itself begins with.
  const std::string log = log_text();
  // The session never reaches the log.
  // The program path holds a space, so the logged command line quotes it as the platform does.
  EXPECT_NE(log.find("MESS: Launching Fenwix '\"" + (version_folder / "fenwix.exe").string() +
                     "\"  /heartbeat:20000 /connect:velqo://fenwix/***/127.0.0.1:9/'"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("MESS: fenwix Finished with Exit Code 0"), std::string::npos) << log;
  ::unsetenv("VELQO_SAMPLE_GAME_EXIT");
  ::unsetenv("VELQO_SAMPLE_GAME_RECORD");
}

TEST_F(launch_test, non_zero_exit_is_logged_as_error_once) {
  install_game("fenwix.exe");
  ::setenv("VELQO_SAMPLE_GAME_RECORD", (home.path() / "record.json").c_str(), 1);
  ::setenv("VELQO_SAMPLE_GAME_EXIT", "3", 1);
  launch_game(app);
  poll_until_ended();
  poll_game_process(app.log.get(), app.game.game_process, app.session.url_application);  // later ticks do nothing
  const std::string log = log_text();
  const auto first = log.find("EROR: fenwix Finished with Exit Code 3");
  ASSERT_NE(first, std::string::npos) << log;
  // The matched line text is 38 characters long, so a search from first + 40 starts behind it and
  // finds only a second exit line. If the log ends earlier, find returns npos as well.
  EXPECT_EQ(log.find("Finished with Exit Code", first + 40), std::string::npos);
  ::unsetenv("VELQO_SAMPLE_GAME_EXIT");
  ::unsetenv("VELQO_SAMPLE_GAME_RECORD");
}

TEST_F(launch_test, missing_or_escaping_executable_shows_the_failure_box) {
  // A file outside the version folder that an escaping name would reach.
  fs::copy_file(testing::binary_dir() / "tools" / "sample-game" / "fenwix-sample-game",
                version_folder.parent_path() / "outside.exe");
  // ../outside.exe and /bin/true name programs that exist, so a launch that followed them would
  // leave a non-zero handle instead of failing for want of a file.
  const std::wstring cases[] = {L"missing.exe", L"../outside.exe", L"..\\outside.exe", L"/bin/true",
                                L"C:\\game.exe", L""};
  for (const auto& executable : cases) {
    // Cleared for each name, and the state reset with it, so that the box and the stopped state
    // checked below come from this launch and not from the previous one.
    window.boxes.clear();
    app.status.state = launcher_state::initial;
    app.paths.executable_name = executable;
    launch_game(app);
    EXPECT_EQ(app.game.game_process.process_handle, 0) << executable;
    EXPECT_EQ(app.status.state, launcher_state::stopped);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(window.boxes[0].text.rfind(L"failed to start application \"" + version_folder.wstring() + L"/", 0), 0u)
        << window.boxes[0].text;
  }
  EXPECT_NE(log_text().find("EROR: Failed to Launch Fenwix '"), std::string::npos);
}

TEST_F(launch_test, executable_in_a_subfolder_with_either_separator) {
  install_game("bin/game.exe");
  // Replaces the forward-slash name that install_game stored; the file on disk stays bin/game.exe.
  app.paths.executable_name = L"bin\\game.exe";
  ::setenv("VELQO_SAMPLE_GAME_RECORD", (home.path() / "record.json").c_str(), 1);
  launch_game(app);
  EXPECT_EQ(app.status.state, launcher_state::game_running);
  poll_until_ended();
  ::unsetenv("VELQO_SAMPLE_GAME_RECORD");
}

// The game's command line quotes the launch URL: the session is masked in the log in whatever
// form the quoting left it.
TEST_F(launch_test, the_session_is_masked_on_the_logged_command_line_whatever_the_quoting) {
  app.paths.executable_name = L"missing.exe";  // not started: the line is logged twice, launch and failure
  // Quoting rewrites some of these: a quote gains a backslash, so se"cret1 appears as se\"cret1
  // and a plain search for the session would miss it.
  for (const std::string session : {"se\"cret1", "se cret\\\"2", "back\\slash\\3\\", "tab\tsecret4"}) {
    app.session.session_id = session;
    app.session.start_url = widen("velqo://fenwix/" + session + "/127.0.0.1:9/");
    launch_game(app);
  }
  const std::string log = log_text();
  for (const char* secret : {"cret1", "cret\\", "slash", "secret4"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
  // This unquoted form comes from the session with backslashes only; the quoted form below comes
  // from those holding a space, tab or quote.
  EXPECT_NE(log.find("/connect:velqo://fenwix/***/127.0.0.1:9/"), std::string::npos) << log;
  EXPECT_NE(log.find("/connect:\"velqo://fenwix/***/127.0.0.1:9/\""), std::string::npos) << log;
}

TEST_F(launch_test, process_runner) {
  // Started and ended with 0: true, no error line.
  EXPECT_TRUE(run_process(app.log.get(), L"/bin/true", L"", home.path().wstring(), false));
  // A non-zero exit still counts as started; the code goes to the caller that asks for it.
  std::uint32_t code = 0;
  EXPECT_TRUE(run_process(app.log.get(), L"/bin/sh", L"-c \"exit 4\"", home.path().wstring(), true, &code));
  EXPECT_EQ(code, 4u);
  // A missing program: the caller is never told a code of success.
  EXPECT_FALSE(
      run_process(app.log.get(), (home.path() / "nothing.exe").wstring(), L"a b", home.path().wstring(), true, &code));
  // The variable still holds 4 from the run before, so this also proves that a failed start
  // overwrites it.
  EXPECT_EQ(code, unknown_exit_code);
  const std::string log = log_text();
  EXPECT_NE(log.find("MESS: Launching '/bin/true' ''"), std::string::npos);
  EXPECT_NE(log.find("EROR: '/bin/sh' '-c \"exit 4\"' finished with Exit Code 4"), std::string::npos) << log;
  EXPECT_NE(log.find("EROR: Failed to Launch '" + (home.path() / "nothing.exe").string() + "' 'a b'"),
            std::string::npos);
  // The run that ended with 0 leaves its launch line but no finish line.
  EXPECT_EQ(log.find("'/bin/true' '' finished"), std::string::npos);
}

}  // namespace
}  // namespace launcher
