// Verification and uninstall against the fake window: the repair-or-reinstall decision and its
// arithmetic, the watch's ticks with a scripted torrent session, and the removal of a version.
#include "flows/verification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/uninstall.h"
#include "install/installed_records.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "scripted_session.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::scripted_session;

// Drives verification and uninstall through the application object, with a fake window that keeps
// what was shown and a scripted session in place of libtorrent. watch puts the session in and runs
// the starting command; tick then queues one reading and fires the verify timer by hand, so a test
// moves the watch one step at a time. The outcome is read from the boxes, fields, menu state, log
// file, folders and registry records. Closing the session destroys it, so tests that check its
// shutdown copy the shared counter beforehand.
constexpr int version = 2009033101;

// What remains is total * (1 - progress), cut to whole bytes, and a reinstall is chosen only when
// that is more than a known install size. With 1000 bytes half done, 500 remain: a size of 500
// means repair, 499 means reinstall. A size of 0 stands for unknown and rules a reinstall out.
TEST(verification_decision, remaining_is_truncated_in_double_and_compared_strictly) {
  const struct {
    float total;
    float progress;
    std::int64_t filecheck_size;
    std::int64_t remaining;
    bool reinstall;
  } cases[] = {
      {1000, 0.5f, 500, 500, false},
      {1000, 0.5f, 499, 500, true},
      // The single-precision 0.4 is a little more than 0.4: 599.99999..., truncated.
      {1000, 0.4f, 599, 599, false},
      {1000, 0.4f, 598, 599, true},
      {1000, 0.0f, 0, 1000, false},
      {1000, 1.0f, 1, 0, false},
      // Past 2 GiB the bytes are counted as they are: "no size" still never reinstalls, and a
      // full install of a size past 32 bits is weighed against them.
      {3e9f, 0.0f, 0, 3000000000, false},
      {3e9f, 0.0f, 2000000000, 3000000000, true},
      {3e9f, 0.0f, 3000000000, 3000000000, false},
      // 20 GiB wanted, half of it there: 10 GiB to fetch.
      {21474836480.0f, 0.5f, 10737418240, 10737418240, false},
      {21474836480.0f, 0.5f, 10737418239, 10737418240, true},
      {21474836480.0f, 0.75f, 21474836480, 5368709120, false},
      {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0, 0, false},
  };
  for (const auto& c : cases) {
    const std::int64_t remaining = remaining_bytes(c.total, c.progress);
    EXPECT_EQ(remaining, c.remaining) << c.total << " " << c.progress;
    EXPECT_EQ(repair_exceeds_install(remaining, c.filecheck_size), c.reinstall) << c.total << " " << c.progress;
  }
}

class verification_test : public ::testing::Test {
 protected:
  // Sets up a launcher whose server knows one version and whose game is running. Nothing is
  // installed yet; tests that need folders and records call install.
  verification_test() {
    app.main_frame = &window;
    app.session.url_application = "fenwix";
    const fs::path velqo = home.path() / "Program Files" / "Velqo";
    app.paths.launcher_command_path = (velqo / "Launcher" / "launcher.exe").wstring();
    app.paths.launcher_directory = (velqo / "Launcher").wstring();
    app.paths.application_path = (velqo / "fenwix").wstring();
    // No server answers at this address, so a test that reaches a real call sees the connection
    // failure.
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    app.rpc_client->record.version = version;
    app.status.state = launcher_state::game_running;
  }

  // An installed version: a file in its folder and its record.
  void install(int v) {
    const fs::path folder = version_folder(v);
    fs::create_directories(folder / "data");
    std::ofstream(folder / "data" / "level.pak") << "level";
    const std::wstring key = record_key_path("Fenwix", v);
    create_key(registry_root::classes_root, key);
    // The empty name writes the key's default value. A failed ASSERT leaves only this helper, not
    // the test that called it.
    ASSERT_TRUE(write_string(registry_root::classes_root, key, L"", L"downloaded"));
  }
  // The folder is named by the plain decimal version, the same text uninstall_version is given.
  fs::path version_folder(int v) const { return fs::path(app.paths.application_path) / std::to_string(v); }

  // A verification that has started: its session in place and command 27 run.
  scripted_session& watch(std::int64_t filecheck_size) {
    // The size and the session are in place before the command runs, since the watch it starts
    // works from both.
    app.rpc_client->record.filecheck_size = filecheck_size;
    auto owned = std::make_unique<scripted_session>();
    // The reference is taken before ownership moves to the application. It stays valid only until
    // the application closes the session, so it must not be used after a tick that ends the watch.
    scripted_session& session = *owned;
    app.torrent_session = std::move(owned);
    app.on_command(command_id::verification_started);
    return session;
  }
  // One reading per timer call keeps script and watch in step. The default total of 1000 makes the
  // decision easy to follow: progress 0.5 leaves 500 bytes.
  void tick(scripted_session& session, const wchar_t* state, float progress, float total = 1000) {
    session.ticks.push_back({true, progress, 2048, state, total});
    app.on_timer(timer_id::verify);
  }
  std::vector<std::wstring> box_texts() const {
    std::vector<std::wstring> texts;
    for (const auto& box : window.boxes) texts.push_back(box.text);
    return texts;
  }
  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }
  // The line end is part of the search, so a longer line that merely begins with the same words
  // does not match. Text in front of the message is not checked.
  bool logged(const std::string& line) const { return log_text().find(line + "\r\n") != std::string::npos; }
  // The state each ending of a watch has to leave behind, whatever the verdict was. The counter
  // comes in as a shared pointer because the session that raised it is already gone; exactly 1
  // also rules out a second shutdown.
  void expect_stopped(const std::shared_ptr<int>& shutdowns) {
    EXPECT_EQ(*shutdowns, 1);
    EXPECT_EQ(app.torrent_session, nullptr);
    EXPECT_EQ(app.status.state, launcher_state::stopped);
    EXPECT_FALSE(window.timer_running(timer_id::verify));
    EXPECT_EQ(window.uninstall_menu_enabled, true);
    EXPECT_FALSE(window.gauge_shown);
    EXPECT_EQ(window.fields[0], L"");
    EXPECT_EQ(window.fields[1], L"");
  }

  // Members are destroyed in reverse order, so the application goes first, while the window and
  // clock it refers to still exist. The sandbox comes first because the constructor builds its
  // paths from it, and it outlasts everything that uses them.
  testing::sandbox_home home;
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
};

TEST_F(verification_test, an_intact_install_goes_from_checking_to_verified) {
  scripted_session& session = watch(1000);
  // Copied now because the last tick destroys the session.
  const auto shutdowns = session.shutdowns;
  tick(session, L"checking", 0.25f);
  EXPECT_EQ(app.status.state, launcher_state::checking);
  EXPECT_EQ(window.fields[0], L"checking");
  EXPECT_FLOAT_EQ(window.progress, 0.25f);
  EXPECT_TRUE(window.boxes.empty());
  // "downloaded" with no "downloading" before it means that every piece on disk passed the check,
  // so the result is verified and not repaired.
  tick(session, L"downloaded", 1.0f);
  expect_stopped(shutdowns);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"installation verified successfully");
  EXPECT_EQ(window.boxes[0].caption, L"Filecheck");
  EXPECT_EQ(window.boxes[0].icon, box_icon::information);
  EXPECT_TRUE(logged("MESS: Verifying Success"));
  // Nothing was fetched: no progress text.
  EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), L"field 1|"), 1);
}

TEST_F(verification_test, a_small_repair_is_decided_once_and_ends_repaired) {
  scripted_session& session = watch(500);
  const auto shutdowns = session.shutdowns;
  tick(session, L"checking", 0.5f);
  // Half of 1000 bytes remain, 500, which is not more than the size of 500, so the first
  // "downloading" tick settles on a repair.
  tick(session, L"downloading", 0.5f);
  EXPECT_EQ(app.status.state, launcher_state::downloading);
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"filecheck failed, repairing installation"});
  EXPECT_EQ(window.boxes[0].icon, box_icon::error);
  EXPECT_EQ(window.boxes[0].caption, L"Filecheck");
  // The progress text of a download, with its own rate statistics restarted.
  EXPECT_EQ(window.fields[1].rfind(L"50%", 0), 0u);
  EXPECT_FALSE(app.download.reset_verify_rate);
  // Later "downloading" ticks, however far from done, decide nothing more.
  tick(session, L"downloading", 0.0f);
  tick(session, L"downloading", 0.9f);
  // The tick at 0.0 left 1000 bytes, more than the 500 of the install, and would have switched to
  // a reinstall if the decision were taken again.
  EXPECT_EQ(window.boxes.size(), 1u);
  EXPECT_NE(app.torrent_session, nullptr);
  // The same final state as for an intact install now ends as repaired, because the watch
  // remembers that a repair began.
  tick(session, L"downloaded", 1.0f);
  expect_stopped(shutdowns);
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"filecheck failed, repairing installation", L"installation repaired"}));
  EXPECT_EQ(window.boxes[1].icon, box_icon::information);
  EXPECT_TRUE(logged("MESS: Verifying Repairing"));
  EXPECT_TRUE(logged("MESS: Verifying Repaired"));
  EXPECT_FALSE(logged("MESS: Verifying Success"));
}

TEST_F(verification_test, without_a_size_even_a_repair_of_everything_is_a_repair) {
  scripted_session& session = watch(0);
  // All 4000000000 bytes are missing, which would exceed any smaller size, but with size 0 there
  // is nothing to compare against.
  tick(session, L"downloading", 0.0f, 4e9f);
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"filecheck failed, repairing installation"});
  EXPECT_NE(app.torrent_session, nullptr);
}

TEST_F(verification_test, a_repair_larger_than_the_install_uninstalls_and_checks_again) {
  install(version);
  install(2009030101);
  // One byte below the 500 that will remain, so the strict comparison just tips over to a
  // reinstall.
  scripted_session& session = watch(499);
  const auto shutdowns = session.shutdowns;
  tick(session, L"downloading", 0.5f);
  EXPECT_EQ(*shutdowns, 1);
  // The session has to be gone before the folder is removed, as it works on the files in it.
  EXPECT_EQ(app.torrent_session, nullptr);
  EXPECT_FALSE(window.timer_running(timer_id::verify));
  // At least one, because the check that follows the removal adds a box of its own.
  ASSERT_GE(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"filecheck failed, file repairs would require more data than a reinstall, reinstalling");
  EXPECT_EQ(window.boxes[0].icon, box_icon::error);
  EXPECT_EQ(window.boxes[0].caption, L"Filecheck");
  // The server's version is gone, folder and record; the older one stays.
  EXPECT_FALSE(fs::exists(version_folder(version)));
  EXPECT_FALSE(key_exists(record_key_path("Fenwix", version)));
  EXPECT_TRUE(fs::exists(version_folder(2009030101) / "data" / "level.pak"));
  EXPECT_TRUE(key_exists(record_key_path("Fenwix", 2009030101)));
  const std::string log = log_text();
  const auto reinstall = log.find("MESS: Verifying Reinstall\r\n");
  const auto removing = log.find("MESS: Removing 'Fenwix' '2009033101'\r\n");
  ASSERT_NE(reinstall, std::string::npos);
  ASSERT_NE(removing, std::string::npos);
  // The decision is logged before the removal it causes, so the log reads in the order of events.
  EXPECT_LT(reinstall, removing);
  // The application check ran again; here no server answers it.
  EXPECT_EQ(window.boxes.back().text, L"could not connect to server, has your session expired?");
}

TEST_F(verification_test, a_watch_whose_session_went_away_stops) {
  scripted_session& session = watch(0);
  const auto shutdowns = session.shutdowns;
  close_torrent_session(app);
  // Fired directly and not through tick, which would push a reading into the session just
  // destroyed. The watch has to notice the missing session and clean up without giving a verdict.
  app.on_timer(timer_id::verify);
  expect_stopped(shutdowns);
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(verification_test, a_refused_filecheck_shows_the_session_box_and_starts_nothing) {
  // No server answers (the host is not even allowed here).
  start_verification(app);
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"could not connect to server, has your session expired?"});
  EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
  EXPECT_EQ(window.fields[0], L"");
  // Nothing was posted to the window, and no session exists: the failure ends the attempt before a
  // watch can begin.
  EXPECT_TRUE(window.posted_history.empty());
  EXPECT_EQ(app.torrent_session, nullptr);
  const std::string root = narrow(app.paths.application_path);
  EXPECT_TRUE(logged("MESS: Verifying '" + root + "' 'Fenwix' 2009033101"));
  EXPECT_TRUE(logged("EROR: Could not query server about '" + root + "' 'Fenwix' 2009033101"));
}

TEST_F(verification_test, verify_is_available_only_when_finished_in_bittorrent_mode_with_the_version_recorded) {
  // Only this version has a record, which is why the last row, where the server names 2009040101,
  // finds nothing to verify.
  install(version);
  const struct {
    launcher_state state;
    bool direct;
    std::int32_t server_version;
    bool available;
  } cases[] = {
      {launcher_state::stopped, false, version, true},
      {launcher_state::game_running, false, version, true},
      {launcher_state::initial, false, version, false},
      {launcher_state::downloading, false, version, false},
      {launcher_state::checking, false, version, false},
      {launcher_state::stopped, true, version, false},
      {launcher_state::stopped, false, 2009040101, false},
  };
  for (const auto& c : cases) {
    // The rows share one application, so each sets all three inputs; one left out would carry over
    // from the row before.
    app.status.state = c.state;
    app.transfer.direct_download_mode = c.direct;
    app.rpc_client->record.version = c.server_version;
    app.update_verify_item();
    EXPECT_EQ(window.menu_enabled[command_id::verify_installation], c.available)
        << static_cast<int>(c.state) << " " << c.direct << " " << c.server_version;
  }
}

// --- uninstall ---

TEST_F(verification_test, uninstall_removes_folder_and_record_and_keeps_the_launch_settings) {
  install(version);
  install(2009030101);
  // The setting is stored under the application's key, not under a version's record, and has to
  // survive the removal of any version.
  ASSERT_TRUE(write_string(registry_root::classes_root, application_key_path("Fenwix"), L"fullscreen", L"yes"));
  app.status.state = launcher_state::stopped;
  app.update_verify_item();
  // The item must be enabled first, or finding it disabled at the end would prove nothing.
  ASSERT_TRUE(window.menu_enabled[command_id::verify_installation]);

  // The verify item is not updated by the test after this call, so the uninstall has to refresh it
  // itself.
  uninstall_version(app, L"Fenwix", L"2009033101");
  EXPECT_FALSE(fs::exists(version_folder(version)));
  EXPECT_FALSE(key_exists(record_key_path("Fenwix", version)));
  EXPECT_TRUE(fs::exists(version_folder(2009030101) / "data" / "level.pak"));
  std::wstring fullscreen;
  EXPECT_TRUE(read_string(registry_root::classes_root, application_key_path("Fenwix"), L"fullscreen", fullscreen));
  EXPECT_EQ(fullscreen, L"yes");
  // The server's current version is gone: nothing to verify.
  EXPECT_FALSE(window.menu_enabled[command_id::verify_installation]);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(logged("MESS: Removing 'Fenwix' '2009033101'"));
}

TEST_F(verification_test, uninstall_refuses_a_version_text_that_is_not_all_digits) {
  install(version);
  // This file lies one level above the versions, in the folder that ".." would reach.
  const fs::path outside = home.path() / "Program Files" / "Velqo" / "keep.txt";
  std::ofstream(outside) << "keep";
  // An empty text, "." and "2009033101/.." all lead to the folder holding every version, so
  // joining them to the path unchecked would remove far more than one. The last text is 2009 in
  // Arabic-Indic digits: only the digits 0 to 9 are accepted, not whatever a locale or Unicode
  // counts as a digit.
  for (const wchar_t* text : {L"", L".", L"..", L"../Velqo", L"2009033101/..", L"-1", L" 2009033101",
                              L"2009033101 ", L"\x0662\x0660\x0660\x0669"}) {
    uninstall_version(app, L"Fenwix", text);
    EXPECT_TRUE(fs::exists(version_folder(version) / "data" / "level.pak")) << narrow(text);
    EXPECT_TRUE(fs::exists(outside)) << narrow(text);
  }
  EXPECT_TRUE(key_exists(record_key_path("Fenwix", version)));
  EXPECT_TRUE(window.boxes.empty());
  // The request is logged even when it is refused, with the text as it was given.
  EXPECT_TRUE(logged("MESS: Removing 'Fenwix' '../Velqo'"));
}

TEST_F(verification_test, uninstall_of_a_folder_deleted_by_hand_reports_it_and_removes_the_record) {
  install(version);
  fs::remove_all(version_folder(version));
  uninstall_version(app, L"Fenwix", L"2009033101");
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_NE(window.boxes[0].text.find(L"does not exist"), std::wstring::npos);
  // The record goes although the folder was missing; otherwise the version would stay recorded as
  // installed with no files behind it.
  EXPECT_FALSE(key_exists(record_key_path("Fenwix", version)));
}

TEST_F(verification_test, command_14_removes_the_chosen_version_and_nothing_without_a_choice) {
  install(version);
  install(2009030101);
  // -1 is the dialog closed without a choice, while 0 and up are positions in its list.
  window.uninstall_answer = -1;
  app.on_command(command_id::uninstall_fenwix);
  EXPECT_TRUE(fs::exists(version_folder(version)));
  EXPECT_TRUE(fs::exists(version_folder(2009030101)));
  EXPECT_TRUE(key_exists(record_key_path("Fenwix", version)));

  // The list holds the records in the store's order: 2009030101, then 2009033101.
  window.uninstall_answer = 1;
  app.on_command(command_id::uninstall_fenwix);
  EXPECT_FALSE(fs::exists(version_folder(version)));
  EXPECT_FALSE(key_exists(record_key_path("Fenwix", version)));
  EXPECT_TRUE(fs::exists(version_folder(2009030101)));
  // Two dialogs for two commands: the first one did ask, and removed nothing because no version
  // was chosen.
  EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), L"dialog uninstall Fenwix"), 2);
}

}  // namespace
}  // namespace launcher
