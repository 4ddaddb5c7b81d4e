// Verification with the real torrent session and the substitute game server: libtorrent hashes a
// version folder against the server's file-check torrent; nobody seeds it here, so a damaged
// install stays in the repair (or turns into a reinstall). And the links a verification must not
// follow out of the application folder.
#include "flows/verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/application_check.h"
#include "flows/transfers.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"
#include "swarm_fixture.h"
#include "transfer/torrent_session.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names the version folder and the record key. The torrent names and catalogue text below spell
// the same number out as literals, so a change here has to be made there too.
constexpr int version = 2009033101;

// An output stream creates no folders, so the parents are made first. Binary mode keeps the bytes
// exactly as given, which matters where they are hashed.
void write_file(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Each test starts from an intact install of one version, with the matching torrents on the
// server. Tests then damage the install, swap what the server offers or plant links before they
// verify.
class verification_session_test : public testing::sandbox_test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests may take the server,
  // the install and its record as given.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    const fs::path velqo = home.path() / "Program Files" / "Velqo";
    fs::create_directories(velqo / "Launcher");
    app.main_frame = &window;
    app.download.patch_request = std::make_unique<patch_request>();
    app.paths.launcher_command_path = (velqo / "Launcher" / "launcher.exe").wstring();
    app.paths.launcher_directory = (velqo / "Launcher").wstring();
    app.session.url_application = "fenwix";
    app.paths.application_path = (velqo / "fenwix").wstring();
    app.session.server_host = server.server();
    app.session.session_id = "verify-session";
    // The client has to exist before the installed version can be put in its record.
    create_rpc_client(app);
    app.rpc_client->record.version = version;
    app.status.state = launcher_state::stopped;

    // The version as its makers have it, and its file-check torrent (announcing where nobody answers).
    source = home.path() / "source";
    // The two files make 40000 + 70000 = 110000 bytes; the swarm test takes its bounds for the
    // missing bytes from these sizes.
    write_file(source / std::to_string(version) / "fenwix.exe", std::string(40000, 'x'));
    write_file(source / std::to_string(version) / "data" / "level.pak", std::string(70000, 'l'));
    ASSERT_TRUE(testing::local_swarm::make_torrent(source / std::to_string(version), home.path() / "check.torrent",
                                                   "http://127.0.0.1:9/announce"));
    server.write_file("files/filecheck_2009033101.torrent", testing::read_file(home.path() / "check.torrent"));
    server.write_file("files/2009033101.torrent", "full package torrent");
    folder = velqo / "fenwix" / std::to_string(version);
    fs::create_directories(folder.parent_path());
    // The install is a byte-for-byte copy of the folder the torrent was made from, so it passes
    // the hash check until a test changes it. The source stays untouched and can be copied again.
    fs::copy(source / std::to_string(version), folder, fs::copy_options::recursive);
    const std::wstring key = record_key_path("Fenwix", version);
    create_key(registry_root::classes_root, key);
    ASSERT_TRUE(write_string(registry_root::classes_root, key, L"", L"downloaded"));
  }

  // Sets the file check's size in the server's catalogue.
  void set_filecheck_size(int size) {
    // Starts from the default catalogue on each call, so earlier changes to it are dropped. With
    // 1000, the text "size": 89 becomes "size": 1000. If the default no longer holds that text,
    // replace throws and the test fails instead of running with the wrong size.
    std::string catalogue = testing::rpc_game_server::default_catalogue();
    const std::string old_size = "\"size\": 89";
    catalogue.replace(catalogue.find(old_size), old_size.size(), "\"size\": " + std::to_string(size));
    ASSERT_TRUE(server.replace_catalogue(catalogue));
  }

  // Command 24, then the watch's ticks until a box is shown (or the budget is spent).
  void verify(std::size_t boxes = 1) {
    // The fake window fires no timer by itself here, so the loop below calls the timer handler by
    // hand. It also ends once the verify timer is stopped, and asserts nothing about why it ended;
    // callers check the boxes and the state.
    app.on_command(command_id::verify_installation);
    window.run_pending(app);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Counts every box in the window, old ones included, so a test that verifies more than once
    // must clear them in between.
    while (window.boxes.size() < boxes && window.timer_running(timer_id::verify) &&
           std::chrono::steady_clock::now() < deadline) {
      // The session hashes on its own threads; the pause gives them time between two ticks.
      std::this_thread::sleep_for(20ms);
      app.on_timer(timer_id::verify);
    }
  }

  std::vector<std::wstring> box_texts() const {
    std::vector<std::wstring> texts;
    for (const auto& box : window.boxes) texts.push_back(box.text);
    return texts;
  }
  std::vector<std::wstring> activity_texts() const {
    std::vector<std::wstring> texts;
    for (const auto& call : window.calls) {
      // Looks for the prefix at position 0 only and cuts off its 8 characters: "field
      // 0|downloading" gives "downloading", and a bare "field 0|" gives the empty text of a
      // cleared field.
      if (call.rfind(L"field 0|", 0) == 0) texts.push_back(call.substr(8));
    }
    return texts;
  }

  testing::rpc_game_server server;
  // Both environment overrides stand before the application core, so they are in place when it is
  // constructed and are destroyed after it.
  testing::rpc_environment_override ports{"VELQO_TORRENT_PORT_BASE",
                                          std::to_string(testing::free_port_range(11)).c_str()};
  testing::rpc_environment_override local{"VELQO_TORRENT_LOCAL", "1"};
  testing::fake_clock clock;
  testing::fake_window window;
  // Declared after the clock and the window it refers to: members are destroyed in reverse order,
  // so neither goes away while the core still exists.
  application_core app{clock};
  fs::path source;
  fs::path folder;
};

TEST_F(verification_session_test, an_intact_read_only_install_is_checked_and_verified) {
  fs::permissions(folder / "data" / "level.pak", fs::perms::owner_read);
  verify();
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"installation verified successfully"});
  const auto texts = activity_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), L"verifing");
  EXPECT_EQ(texts.back(), L"");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), L"downloading"), 0);
  EXPECT_EQ(app.torrent_session, nullptr);
  EXPECT_EQ(app.status.state, launcher_state::stopped);
  // The folder was made writable before the check.
  EXPECT_NE(fs::status(folder / "data" / "level.pak").permissions() & fs::perms::owner_write, fs::perms::none);
  const auto requests = server.requests();
  // Guards the two indexed reads below; further requests are allowed.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].query, "session_id=verify-session&appname=Fenwix&client_version=2009033101");
  EXPECT_EQ(requests[1].path, "/files/filecheck_2009033101.torrent");
}

TEST_F(verification_session_test, a_damaged_byte_starts_a_repair) {
  set_filecheck_size(0);
  // Opened for both reading and writing, the file is not truncated: its first 'l' becomes '!' and
  // the size stays 70000, so only hashing can tell. The temporary stream closes at the end of the
  // statement, before the check starts.
  std::fstream(folder / "data" / "level.pak", std::ios::in | std::ios::out | std::ios::binary).put('!');
  verify();
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"filecheck failed, repairing installation"});
  EXPECT_EQ(app.status.state, launcher_state::downloading);
  EXPECT_TRUE(window.timer_running(timer_id::verify));
  ASSERT_NE(app.torrent_session, nullptr);
  // With no seed the repair cannot finish, so the test ends it itself and sees that the session
  // goes with it.
  stop_verification(app);
  EXPECT_EQ(app.torrent_session, nullptr);
}

TEST_F(verification_session_test, a_repair_larger_than_the_install_reinstalls) {
  set_filecheck_size(1000);
  fs::remove(folder / "data" / "level.pak");
  verify();
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{
                             L"filecheck failed, file repairs would require more data than a reinstall, reinstalling"});
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(key_exists(record_key_path("Fenwix", version)));
  // The application check found the version missing and prepared the full download.
  EXPECT_EQ(window.posted, std::deque<int>{command_id::prompt_then_download});
  EXPECT_EQ(testing::read_file(fs::path(app.paths.application_path) / "2009033101.torrent"), "full package torrent");
}

// The torrent is refused before it is added, so nothing outside the version folder is read or
// written: the outside copy stays damaged and read-only.
TEST_F(verification_session_test, links_out_of_the_version_folder_are_not_followed) {
  const fs::path outside = home.path() / "outside";
  fs::copy(source / std::to_string(version), outside, fs::copy_options::recursive);
  // Two traps in one file: a repair would replace the text, and making the install writable would
  // set the write bit. Both are checked after each round.
  write_file(outside / "data" / "level.pak", "damaged");
  fs::permissions(outside / "data" / "level.pak", fs::perms::owner_read);
  const struct {
    const char* name;
    fs::path link;
    fs::path target;
  } cases[] = {
      {"the version folder", folder, outside},
      {"a folder inside", folder / "data", outside / "data"},
      {"a file inside", folder / "data" / "level.pak", outside / "data" / "level.pak"},
  };
  for (const auto& c : cases) {
    // Removes a link left by the previous round without touching its target. Were the link still
    // there, the copy below would go through it into the outside folder.
    fs::remove_all(folder);
    fs::copy(source / std::to_string(version), folder, fs::copy_options::recursive);
    // The real entry has to go first, since a link cannot be created where something already
    // exists.
    fs::remove_all(c.link);
    fs::create_symlink(c.target, c.link);
    // A box left from the last round would satisfy the wait at once, and its text could pass for
    // this round's result.
    window.boxes.clear();
    verify();
    ASSERT_FALSE(window.boxes.empty()) << c.name;
    EXPECT_EQ(window.boxes.back().text,
              L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode.")
        << c.name;
    EXPECT_TRUE(window.posted.empty()) << c.name;
    EXPECT_EQ(testing::read_file(outside / "data" / "level.pak"), "damaged") << c.name;
    EXPECT_EQ(fs::status(outside / "data" / "level.pak").permissions() & fs::perms::owner_write, fs::perms::none)
        << c.name;
    // Keeps this round's session from being carried over into the next one.
    close_torrent_session(app);
  }
}

TEST_F(verification_session_test, a_torrent_of_another_folder_is_refused) {
  write_file(source / "2009033102" / "fenwix.exe", "other");
  ASSERT_TRUE(testing::local_swarm::make_torrent(source / "2009033102", home.path() / "other.torrent",
                                                 "http://127.0.0.1:9/announce"));
  // Replaces the torrent from the setup under the name the check asks for, so only the folder name
  // inside the torrent is wrong.
  server.write_file("files/filecheck_2009033101.torrent", testing::read_file(home.path() / "other.torrent"));
  verify();
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{
                             L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode."});
  EXPECT_FALSE(fs::exists(fs::path(app.paths.application_path) / "2009033102"));
}

// However fast the peers, the watch sees what the check found before anything is fetched: the
// verification's torrent stops once checked and the next poll resumes it.
TEST_F(verification_session_test, the_check_waits_for_the_poll_before_a_fast_swarm_repairs) {
  testing::local_swarm swarm;
  ASSERT_TRUE(swarm.add(source / std::to_string(version), home.path() / "seeded.torrent"));
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;
  fs::remove(folder / "data" / "level.pak");
  // Drives the session directly, because the ticks in verify() could poll it and resume the
  // torrent before the paused state is seen.
  torrent_session& session = get_torrent_session(app);
  std::ifstream torrent(home.path() / "seeded.torrent", std::ios::binary);
  // The save path is the parent of the version folder, as the torrent brings that folder's name
  // itself. 0 means it started.
  ASSERT_EQ(session.start_from_stream(torrent, narrow(app.paths.application_path), L"2009033101"), 0);
  // One budget of 20 seconds covers both waiting loops and the one-second sleep between them.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!session.is_tracked_paused() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(session.is_tracked_paused());
  std::this_thread::sleep_for(1s);  // time enough for the swarm to deliver 70 kB, were it running
  float progress = 0, total = 0;
  std::int32_t rate = 0;
  std::wstring state;
  ASSERT_TRUE(session.poll(progress, rate, state, total));
  EXPECT_EQ(state, L"downloading");
  // What is missing, counted in whole pieces.
  EXPECT_GE(remaining_bytes(total, progress), 70000);
  // Below the full 110000 bytes, so the check must have recognised at least part of the intact
  // fenwix.exe.
  EXPECT_LT(remaining_bytes(total, progress), 110000);
  EXPECT_FALSE(fs::exists(folder / "data" / "level.pak"));
  // Resumed by that poll, it repairs.
  while (state != L"downloaded" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(session.poll(progress, rate, state, total));
  }
  // Tells a finished repair from a loop that ran out of time.
  EXPECT_EQ(state, L"downloaded");
  EXPECT_EQ(testing::read_file(folder / "data" / "level.pak"), std::string(70000, 'l'));
}

// The verify command follows the server's current version: a newer one that is not installed yet
// cannot be verified.
TEST_F(verification_session_test, a_new_server_version_makes_verify_unavailable) {
  // Establishes that the command is enabled at first, so that the final check shows a change.
  app.update_verify_item();
  ASSERT_TRUE(window.menu_enabled[command_id::verify_installation]);
  std::string catalogue = testing::rpc_game_server::default_catalogue();
  const std::string current = "\"version\": 2009033101,";
  // Only the version number changes; no folder or record for the new one exists in the sandbox.
  catalogue.replace(catalogue.find(current), current.size(), "\"version\": 2009040101,");
  ASSERT_TRUE(server.replace_catalogue(catalogue));
  (void)check_application(app);
  EXPECT_FALSE(window.menu_enabled[command_id::verify_installation]);
}

}  // namespace
}  // namespace launcher
