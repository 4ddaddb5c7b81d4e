// Start-up of the launcher and the application object's own decisions, through the fake window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/application_core.h"
#include "fake_window.h"
#include "flows/startup.h"
#include "registry/registry.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::fake_clock;
using testing::fake_window;

// Gives start-up the test's own window and keeps the frame size it asked for. The channel comes
// from startup_host itself, since these tests are not about a second launcher.
class fake_host final : public startup_host {
 public:
  // Keeps a reference, so the window has to outlive the host.
  explicit fake_host(fake_window& w) : window(w) {}
  window_seam* create_main_frame(int w, int h) override {
    requested_width = w;
    requested_height = h;
    return &window;
  }
  fake_window& window;
  int requested_width = 0;
  int requested_height = 0;
};

class startup_test : public testing::sandbox_test {
 protected:
  void SetUp() override { ::setenv("VELQO_SERVER_HOSTS", "127.0.0.1", 1); }
  void TearDown() override { ::unsetenv("VELQO_SERVER_HOSTS"); }

  void install_protocol() {
    create_key(registry_root::classes_root, L"Velqo");
    create_key(registry_root::classes_root, L"Velqo\\shell\\open\\command");
    // Built from the fixture's home, as program is. The registered command and the first argument
    // thus name the same file even when a test has put a nested sandbox on top.
    launcher_folder = home.path() / "Program Files" / "Velqo" / "Launcher";
    fs::create_directories(launcher_folder);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\shell\\open\\command", L"",
                             (launcher_folder / "launcher.exe").wstring()));
  }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  fake_clock clock;
  fake_window window;
  // Refers to window and therefore has to be declared after it.
  fake_host host{window};
  // Empty until install_protocol has run.
  fs::path launcher_folder;
  // The launcher runs from the folder its registered command names.
  const std::wstring program = (home.path() / "Program Files" / "Velqo" / "Launcher" / "launcher.exe").wstring();
};

// Nothing listens on the discard port: the server check fails at once.
const std::wstring good_url = L"velqo://fenwix/s1/127.0.0.1:9/";

// One refused start: what goes in, and the box and the log line that must come out.
struct refusal_case {
  std::vector<std::wstring> arguments;
  bool protocol_installed;
  std::wstring box_text;
  std::string log_line;
};

// Covers refusals in turn: wrong number of arguments, unusable URL, nothing installed, host not
// permitted. A surplus argument gets the same box as none, listing argv[0] alone. A URL without
// its closing slash is unusable. For evil.test:8443 the box and the log name the host without the
// port.
TEST_F(startup_test, bad_starts_show_their_box_log_and_end) {
  const refusal_case cases[] = {
      {{program}, true,
       L"no server specified - launch from the website\n\nargv[0] = \"" + program + L"\"",
       "EROR: No Server Specified"},
      {{program, good_url, L"extra"}, true,
       L"no server specified - launch from the website\n\nargv[0] = \"" + program + L"\"",
       "EROR: No Server Specified"},
      {{program, L"velqo://fenwix/s1/127.0.0.1"}, true, L"sever URL invalid", "EROR: Could not process command line"},
      // The application field names a folder: it must not climb out.
      {{program, L"velqo://../s1/127.0.0.1/"}, true, L"sever URL invalid", "EROR: Could not process command line"},
      {{program, good_url}, false, L"The Fenwix Launcher needs to be installed, please run the installer",
       "EROR: Launcher Not Installed"},
      {{program, L"velqo://fenwix/s1/evil.test:8443/"}, true,
       L"The game server \"evil.test\" is not a Fenwix server - launch from the website",
       "EROR: Server host not allowed 'evil.test'"},
      // An allowed host in front of user information is no server field; the text that came
      // from the web page is logged on its line, its line break shown as an escape.
      {{program, L"velqo://fenwix/s1/127.0.0.1:1@evil.test/"}, true,
       L"The game server \"127.0.0.1\" is not a Fenwix server - launch from the website",
       "EROR: Server host not allowed '127.0.0.1'"},
      // Control characters in any field, and an application folder that would be the
      // launcher's own, make the URL unusable before anything is made or asked.
      {{program, L"velqo://fenwix/s1/127.0.0.1\r\n[2010-06-01T09:30:23] MESS: x/"}, true, L"sever URL invalid",
       "EROR: Could not process command line"},
      {{program, L"velqo://fen\nwix/s1/127.0.0.1/"}, true, L"sever URL invalid", "EROR: Could not process command line"},
      {{program, L"velqo://fenwix/s\x1b[2J1/127.0.0.1/"}, true, L"sever URL invalid",
       "EROR: Could not process command line"},
      {{program, L"velqo://fenwix/s\u20281/127.0.0.1/"}, true, L"sever URL invalid",
       "EROR: Could not process command line"},
      {{program, L"velqo://Launcher/s1/127.0.0.1/"}, true, L"sever URL invalid", "EROR: Could not process command line"},
      {{program, L"velqo://lAUNCHER/s1/127.0.0.1/"}, true, L"sever URL invalid", "EROR: Could not process command line"},
  };
  for (const auto& c : cases) {
    // A fresh sandbox gives each row its own registry and log, so protocol_installed set to false
    // really finds nothing and no line of an earlier row can match.
    testing::sandbox_home case_home;
    if (c.protocol_installed) install_protocol();
    fake_window w;
    fake_host h(w);
    {
      // The inner scope ends the application before its log is read, while the window and the host
      // declared outside it remain valid throughout.
      application_core app(clock);
      EXPECT_FALSE(run_startup(app, c.arguments, h));
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(w.boxes[0].text, c.box_text);
      EXPECT_EQ(w.boxes[0].caption, L"The Fenwix Launcher Error");
      EXPECT_EQ(w.boxes[0].icon, box_icon::error);
      EXPECT_EQ(w.boxes[0].buttons, box_buttons::ok);
      EXPECT_FALSE(w.boxes[0].has_parent);
      // The box is shown through a frame that has been built but not shown, so the player sees the
      // box alone.
      EXPECT_FALSE(w.shown);
    }
    const std::string log = testing::read_file(case_home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
    EXPECT_NE(log.find("MESS: Initialised Version 143\r\n"), std::string::npos) << log;
    // The line end is part of the match, so log_line has to reach the end of its line; further
    // text after the host, for instance, would fail.
    EXPECT_NE(log.find(c.log_line + "\r\n"), std::string::npos) << log;
    // Closedown is the last line.
    EXPECT_EQ(log.substr(log.size() - std::string("MESS: Closedown\r\n").size()), "MESS: Closedown\r\n") << log;
  }
}

// run_startup returns false here too, but for another reason than a refused start: the URL was
// accepted and the server could not be reached. Everything set up before that point stays in place
// and is checked.
TEST_F(startup_test, accepted_start_shows_the_frame_and_runs_the_checks) {
  install_protocol();
  application_core app(clock);
  // The frame is shown and both checks run; the application check then finds no server.
  EXPECT_FALSE(run_startup(app, {program, good_url}, host));
  EXPECT_EQ(host.requested_width, 666);
  EXPECT_EQ(host.requested_height, 449);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"could not connect to server, has your session expired?");
  EXPECT_NE(log_text().find("EROR: Could not query server about 'Fenwix'\r\n"), std::string::npos);
  EXPECT_TRUE(window.shown);
  EXPECT_EQ(app.session.url_application, "fenwix");
  EXPECT_EQ(app.session.session_id, "s1");
  EXPECT_EQ(app.session.server_host, "127.0.0.1:9");
  EXPECT_EQ(app.session.start_url, good_url);
  // These launch settings are in place although no server has answered, so they are defaults and
  // not part of a reply.
  EXPECT_EQ(app.game.launch.fullscreen, L"no");
  EXPECT_EQ(app.game.launch.width, L"1920");
  EXPECT_EQ(app.game.launch.height, L"1200");
  EXPECT_EQ(app.game.launch.heartbeat, L"20000");
  EXPECT_TRUE(app.status.offer_start_prompt);
  // A failed check does not leave the launcher in the checking state.
  EXPECT_EQ(app.status.state, launcher_state::initial);
  // The activity field tells the player what is checked, in order; the splash is read beside the launcher.
  std::vector<std::wstring> fields;
  for (const auto& call : window.calls) {
    // rfind with position 0 looks only at the start of the call, so this is a prefix test. The
    // prefix has 8 characters, and substr(8) leaves the field's text.
    if (call.rfind(L"field 0|", 0) == 0) fields.push_back(call.substr(8));
  }
  EXPECT_EQ(fields, (std::vector<std::wstring>{L"checking launcher", L"checking fenwix"}));
  EXPECT_EQ(window.splash_path, (launcher_folder / "fenwix_splash.jpg").wstring());
  // The application folder sits beside the launcher's folder.
  EXPECT_TRUE(fs::is_directory(launcher_folder.parent_path() / "fenwix"));
}

// The development marker is looked at first: dev.beta.velqo.example carries both and counts as
// development. A host with neither marker is live, and so is BETA in capitals.
TEST(server_kind, chosen_by_host_markers) {
  testing::sandbox_home home;
  fake_clock clock;
  struct kind_case {
    const char* host;
    server_kind kind;
  };
  const kind_case cases[] = {
      {"dev.velqo.example", server_kind::development},
      {"dev.beta.velqo.example", server_kind::development},
      {"beta.velqo.example", server_kind::beta},
      {"game.velqo.example", server_kind::live},
      {"BETA.velqo.example", server_kind::live},  // markers compare case-sensitively
  };
  for (const auto& c : cases) {
    application_core app(clock);
    // Set directly instead of through a URL, so the list of permitted hosts plays no part.
    app.session.server_host = c.host;
    EXPECT_EQ(app.server_kind(), c.kind) << c.host;
  }
}

// The window gathers boxes over the whole test, so the count after each link tells whether that
// link opened one. It is still 2 at the end: the registry links and the exit link opened none.
TEST(page_links, dispatch_and_undefined_link) {
  testing::sandbox_home home;
  fake_clock clock;
  application_core app(clock);
  fake_window window;
  app.main_frame = &window;

  app.on_link(L"http://example.test/");
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"undefined link");
  EXPECT_EQ(window.boxes[0].caption, L"Message");
  EXPECT_EQ(window.boxes[0].icon, box_icon::information);

  app.on_link(L"#about");
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[1].caption, L"About");
  const std::wstring& about = window.boxes[1].text;
  // A result of 0 means the text starts with the title.
  EXPECT_EQ(about.rfind(L"The Fenwix Launcher\n\n", 0), 0u);
  EXPECT_NE(about.find(L"\n\nVersion:\t143\n\nBuilt:\t2010/06/01 09:30:23"), std::wstring::npos);

  app.on_link(L"#create_subkey");
  app.on_link(L"#create_subkey_values");
  std::wstring value;
  // The effect of the links is read from the registry itself: the version value is there after the
  // two create links and gone after the delete link.
  ASSERT_TRUE(read_string(registry_root::local_machine, L"SOFTWARE\\Velqo", L"version", value));
  EXPECT_EQ(value, L"0.878");
  app.on_link(L"#delete_subkey");
  EXPECT_FALSE(read_string(registry_root::local_machine, L"SOFTWARE\\Velqo", L"version", value));

  EXPECT_FALSE(window.closed);
  app.on_link(L"#exit");
  EXPECT_TRUE(window.closed);
  EXPECT_EQ(window.boxes.size(), 2u);
}

// The application is already in the initial state, so the first call changes nothing: it arms the
// prompt but leaves the menu alone. The move to downloading is a real change, and it disables
// verification.
TEST(set_state, arms_the_prompt_and_reevaluates_verify_only_on_change) {
  testing::sandbox_home home;
  fake_clock clock;
  application_core app(clock);
  fake_window window;
  app.main_frame = &window;
  app.status.offer_start_prompt = false;
  app.set_state(launcher_state::initial);
  EXPECT_TRUE(app.status.offer_start_prompt);
  EXPECT_TRUE(window.menu_enabled.empty());
  app.set_state(launcher_state::downloading);
  EXPECT_EQ(app.status.state, launcher_state::downloading);
  // Counted first because operator[] inserts false for an absent entry, which would let the next
  // line pass without any menu call.
  ASSERT_EQ(window.menu_enabled.count(command_id::verify_installation), 1u);
  EXPECT_FALSE(window.menu_enabled[command_id::verify_installation]);
}

// The question is whether to launch afterwards, not whether to download. The answer no clears
// start_when_downloaded, yet the download command is still posted.
TEST(command_9, prompts_once_then_starts_the_download) {
  testing::sandbox_home home;
  fake_clock clock;
  application_core app(clock);
  fake_window window;
  app.main_frame = &window;
  app.status.offer_start_prompt = true;
  app.status.start_when_downloaded = true;
  window.launch_when_downloaded_answer = false;
  window.post_command(command_id::prompt_then_download);
  // Runs a single command, so the start_download it posts stays in the queue, where it can be
  // checked instead of being carried out.
  window.run_pending(app, 1);
  EXPECT_FALSE(app.status.start_when_downloaded);
  EXPECT_EQ(window.iconize_history, std::vector<bool>{false});
  EXPECT_EQ(window.posted, std::deque<int>{command_id::start_download});
  // A second command 9 before any state change goes straight on to the download.
  window.posted.clear();
  window.post_command(command_id::prompt_then_download);
  window.run_pending(app, 1);
  int prompts = 0;
  // Each comparison adds 0 or 1. The calls of both runs are counted together, so 1 means that the
  // second run did not ask.
  for (const auto& call : window.calls) prompts += call == L"dialog launch_when_downloaded";
  EXPECT_EQ(prompts, 1);
}

// Calls the handler directly, without the command queue. The one command has to prepare the whole
// display: timer, gauge, a fresh rate, the window brought back and uninstalling switched off.
TEST(command_27, starts_the_verification_display) {
  testing::sandbox_home home;
  fake_clock clock;
  application_core app(clock);
  fake_window window;
  app.main_frame = &window;
  app.on_command(command_id::verification_started);
  // at throws when the timer was not set, so an absent timer fails the test instead of reading as
  // 0.
  EXPECT_EQ(window.timers.at(timer_id::verify), 100);
  EXPECT_TRUE(window.gauge_shown);
  EXPECT_EQ(window.uninstall_menu_enabled, false);
  EXPECT_TRUE(app.download.reset_verify_rate);
  EXPECT_EQ(window.iconize_history, std::vector<bool>{false});
}

}  // namespace
}  // namespace launcher
