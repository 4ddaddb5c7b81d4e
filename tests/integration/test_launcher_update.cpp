// The launcher's self-update: the check against the substitute game server, the hand-over to the
// new build, the copy over the installed launcher and the clean-up, with real files and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/launcher_update.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "platform/replace_file.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"
#include "swarm_fixture.h"
#include "util/text.h"
#include "version/launcher_version.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of its statement, so the content is on disk
// before the permissions change. That order lets a caller make a read-only file with content. The
// default mode has no execute bit, so a script meant to be started needs owner_all.
void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every file below a folder with its content.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // Keys are paths relative to the folder, such as "144/launcher.exe". Folders get no entry of
  // their own, so an empty one does not show here and has to be checked with fs::exists.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = testing::read_file(entry.path());
  }
  return files;
}

// A program that writes its working folder and arguments into `record` and ends.
std::string recorder(const fs::path& record) {
  // The text goes to a .tmp file that is then renamed, because wait_for_file returns as soon as
  // the name exists and would otherwise read a half-written record. Started in /x with the one
  // argument u, the script leaves "/x|1|u". The single quotes keep a path with spaces, such as
  // "Program Files", in one piece.
  return "#!/bin/sh\nprintf '%s|%s|%s' \"$(pwd)\" \"$#\" \"$1\" > '" + record.string() + ".tmp' && mv '" +
         record.string() + ".tmp' '" + record.string() + "'\n";
}

// The started program is a real process, so this waits in real time and not on the fake clock: 200
// turns of 25 ms, about five seconds at most. On a timeout the returned text makes the caller's
// comparison fail with a readable message.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return fs::exists(path) ? testing::read_file(path) : std::string("(not written)");
}

// The space inside the URL matters: an argument count of 1 in the recorder's output shows that the
// URL was passed on unsplit.
const std::wstring start_url = L"velqo://fenwix/s 1/127.0.0.1/";

// The launcher's record of one build: each entry it made in its folder with its kind.
std::map<std::wstring, std::wstring> launcher_record(int build) {
  std::map<std::wstring, std::wstring> entries;
  std::wstring name;
  std::wstring kind;
  // Values are read by rising index until a call returns something other than success, so a key
  // that cannot be read gives an empty map. The map sorts by name, which makes comparisons
  // independent of the order in which the entries were recorded.
  for (std::uint32_t i = 0; platform::reg_enum_value(registry_root::classes_root,
                                                      record_key_path(launcher_package_name, build), i, name, kind) ==
                            platform::registry_error::success;
       ++i) {
    entries[name] = kind;
  }
  return entries;
}

// Holds an installed launcher folder, its registration and an application core wired to a fake
// clock and a fake window. The clock and the window are declared before app because app refers to
// both: members are destroyed in reverse order, so app goes first.
class launcher_update_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    installed = home.path() / "Program Files" / "Velqo" / "Launcher";
    fs::create_directories(installed);
    create_key(registry_root::classes_root, L"Velqo\\shell\\open\\command");
    // This command value is what makes the folder the installed one for check_launcher_location.
    // One test empties it and the check then no longer objects to a foreign folder.
    ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\shell\\open\\command", L"",
                             (installed / "launcher.exe").wstring()));
    app.main_frame = &window;
    app.launcher_update = std::make_unique<launcher_update>();
    // A hand-over ends the launcher through this hook. Counting the calls instead keeps the test
    // process alive and shows whether, and how often, the hand-over got that far.
    app.launcher_update->end_process = [this] { ++ended; };
    app.download.patch_request = std::make_unique<patch_request>();
    app.paths.launcher_command_path = (installed / "launcher.exe").wstring();
    app.paths.launcher_directory = installed.wstring();
    app.session.start_url = start_url;
  }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }
  // The search includes the line break, so the text must reach the end of its log line, while
  // anything in front of it on that line is ignored. The log grows during a test, so a line from
  // an earlier step still matches.
  bool logged(const std::wstring& line) const { return log_text().find(narrow(line) + "\r\n") != std::string::npos; }

  fs::path installed;
  fs::path record = home.path() / "started.txt";
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  int ended = 0;
};

TEST_F(launcher_update_test, the_build_in_its_update_folder_copies_itself_flat_over_the_installed_one_and_starts_it) {
  // The folder carries this build's own number, and that is what marks the program in it as an
  // update to be copied. A folder with another number, such as 142 in the next test, is refused.
  const fs::path update = installed / launcher_version_text();
  write(installed / "launcher.exe", recorder(record), fs::perms::owner_all);
  write(installed / "fenwix_splash.jpg", "old splash");
  write(installed / "keep.txt", "not part of the update");
  // Old and new launcher are the same recorder except for the trailing "# new" line. The script
  // behaves alike in both, and only the content tells which of them now lies in the installed
  // folder.
  write(update / "launcher.exe", recorder(record) + "# new\n", fs::perms::owner_all);
  write(update / "fenwix_splash.jpg", "new splash");
  write(update / "images" / "deep" / "logo.png", "from a subfolder");
  write(update / ".hidden", "hidden");
  write(update / "README", "no extension");
  // The file is expected to land as "trail", without its dot, while "README" must not gain one.
  // Both are checked because a name with nothing after the dot, or with no dot, is where splitting
  // and rejoining an extension goes wrong.
  write(update / "trail.", "a name ending in a dot");

  // Started from the update folder written in other letter case: the comparison ignores it.
  std::wstring program = (update / "launcher.exe").wstring();
  for (auto& c : program) c = static_cast<wchar_t>(std::towupper(c));
  // True tells the caller to go no further with its own start-up, because the installed copy has
  // been updated and started in its place.
  ASSERT_TRUE(check_launcher_location(app, program, start_url));
  // The list holds one wait of 3000 and none of the 1000 waits that a retried destination adds, so
  // each file was copied at the first try.
  EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>{3000});
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(window.boxes.empty());

  const auto files = tree(installed);
  // at() throws for a missing name, which fails the test, so each of these lines checks both that
  // the file is there and what it holds.
  EXPECT_EQ(files.at("launcher.exe"), recorder(record) + "# new\n");
  EXPECT_EQ(files.at("fenwix_splash.jpg"), "new splash");
  EXPECT_EQ(files.at("logo.png"), "from a subfolder");
  EXPECT_EQ(files.at(".hidden"), "hidden");
  EXPECT_EQ(files.at("README"), "no extension");
  EXPECT_EQ(files.at("trail"), "a name ending in a dot");
  EXPECT_EQ(files.at("keep.txt"), "not part of the update");
  // The copy is flat: images/deep/logo.png became logo.png directly in the installed folder, and
  // its subfolders must not be created there.
  EXPECT_FALSE(fs::exists(installed / "images"));
  EXPECT_FALSE(fs::exists(installed / "README."));
  // What this build put into the launcher's folder is on its record, under the names the files
  // landed with; the folder's own file is not.
  EXPECT_EQ(launcher_record(launcher_version()),
            (std::map<std::wstring, std::wstring>{{L"launcher.exe", L"file"},
                                                  {L"fenwix_splash.jpg", L"file"},
                                                  {L"logo.png", L"file"},
                                                  {L".hidden", L"file"},
                                                  {L"README", L"file"},
                                                  {L"trail", L"file"}}));
  // Nothing is left beside the replaced files, and the program stays a program.
  for (const auto& [name, content] : files) {
    EXPECT_EQ(name.find(".replacing"), std::string::npos) << name;
  }
  EXPECT_NE(fs::status(installed / "launcher.exe").permissions() & fs::perms::owner_exec, fs::perms::none);

  // The installed copy is started in its folder with the same URL as its one argument.
  EXPECT_EQ(wait_for_file(record), fs::canonical(installed).string() + "|1|" + narrow(start_url));
  // The update folder is logged in folded case because it comes from the comparison with the
  // program path, while the installed folder keeps its registered spelling.
  EXPECT_TRUE(logged(L"MESS: Updating Launcher Copy '" + fold_case(update.wstring()) + L"' to '" + installed.wstring() +
                     L"'"));
  EXPECT_TRUE(logged(L"MESS: Launching '" + (installed / "launcher.exe").wstring() + L" \"" + start_url + L"\"'"));
}

TEST_F(launcher_update_test, where_the_launcher_runs_decides_what_it_does) {
  // must_end is the expected return value and wrong_box says whether the error box has to appear.
  // In the rows below the two go together, but they are checked separately.
  struct row {
    fs::path program;
    bool must_end;
    bool wrong_box;
  };
  std::wstring upper = installed.wstring();
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  // No launcher.exe is written in this test, so the result can only come from the path. The last
  // row has no folder at all: its parent path is empty, which counts as a wrong location and is
  // logged as ''.
  const row rows[] = {
      {installed / "launcher.exe", false, false},
      // Letter case does not count: this is the installed folder.
      {fs::path(upper) / "launcher.exe", false, false},
      {installed.parent_path() / "launcher.exe", true, true},
      {installed / "142" / "launcher.exe", true, true},
      {home.path() / "Downloads" / "launcher.exe", true, true},
      {fs::path("launcher.exe"), true, true},
  };
  for (const auto& r : rows) {
    // Without this, boxes from earlier rows would be counted again and boxes[0] would belong to
    // the first failing row.
    window.boxes.clear();
    EXPECT_EQ(check_launcher_location(app, r.program.wstring(), start_url), r.must_end) << r.program;
    // This must be an ASSERT, since the lines below read boxes[0] and would run past an empty
    // list.
    ASSERT_EQ(window.boxes.size(), r.wrong_box ? 1u : 0u) << r.program;
    if (r.wrong_box) {
      EXPECT_EQ(window.boxes[0].text, L"The wrong Launcher has been run. Cannot continue. Please reinstall the Launcher "
                                      L"from the 'Install the Game' page.");
      EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
      EXPECT_EQ(window.boxes[0].icon, box_icon::error);
      EXPECT_FALSE(window.boxes[0].has_parent);
      // The log is not cleared between rows, but each refused row has a different folder, so the
      // line found here cannot be one left by an earlier row.
      EXPECT_TRUE(logged(L"EROR: Launcher is not running from the correct location '" +
                         fold_case(r.program.parent_path().wstring()) + L"' should be '" +
                         fold_case(installed.wstring()) + L"'"));
    }
  }
  // A wrong location is reported through the return value alone. The wait and the end_process hook
  // belong to the copy and hand-over, and neither may happen here.
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(ended, 0);

  // Without a registered launcher there is nothing to compare with: start-up reports that.
  ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\shell\\open\\command", L"", L""));
  // The registered command is now empty, so even a program in an unrelated folder gets false and
  // no box, where the table above expects true and an error for such a place.
  window.boxes.clear();
  EXPECT_FALSE(check_launcher_location(app, (home.path() / "elsewhere" / "launcher.exe").wstring(), start_url));
  EXPECT_TRUE(window.boxes.empty());
}

// The numbered update folder is the trigger: the first check runs without it and must leave the
// files alone, the second runs with it and must remove the folder, the torrent and the resume file
// of this build. Files numbered 142 and 144 stand for other builds, so this build's number must be
// neither of them.
TEST_F(launcher_update_test, the_installed_launcher_removes_exactly_the_leftovers_of_its_own_update) {
  const std::string own = launcher_version_text();
  const auto program = (installed / "launcher.exe").wstring();
  write(installed / "launcher.exe", "program");
  write(installed / "launcher_update_144.torrent", "other build");
  write(installed / "144.fastresume", "other build");
  write(installed / "launcher_update_142.torrent", "older build");
  write(installed / ("launcher_update_" + own + ".torrent"), "torrent");
  write(installed / (own + ".fastresume"), "resume");

  // Without its update folder nothing is deleted.
  EXPECT_FALSE(check_launcher_location(app, program, start_url));
  // Six files were written above, and six must remain, this build's own torrent and resume file
  // among them.
  EXPECT_EQ(tree(installed).size(), 6u);
  EXPECT_EQ(log_text().find("Launcher Update Deleting"), std::string::npos);

  write(installed / own / "launcher.exe", "copy");
  // A read-only file in a subfolder makes sure that the removal goes below the first level and is
  // not stopped by the file's mode.
  write(installed / own / "sub" / "file", "deep", fs::perms::owner_read);
  write(installed / "144" / "launcher.exe", "a newer build's folder");
  // The update's record: what is removed leaves it, the files it brought stay on it.
  record_launcher_entry(launcher_version(), widen(own), launcher_entry::folder);
  // Four entries are put on the record. Three name things the clean-up deletes, so they must leave
  // it, while launcher.exe is still installed and must stay listed.
  record_launcher_entry(launcher_version(), widen("launcher_update_" + own + ".torrent"), launcher_entry::file);
  record_launcher_entry(launcher_version(), widen(own + ".fastresume"), launcher_entry::file);
  record_launcher_entry(launcher_version(), L"launcher.exe", launcher_entry::file);
  // Cleaning up does not keep the installed launcher from starting, so the result is false here as
  // well.
  EXPECT_FALSE(check_launcher_location(app, program, start_url));
  EXPECT_EQ(launcher_record(launcher_version()),
            (std::map<std::wstring, std::wstring>{{L"launcher.exe", L"file"}}));
  EXPECT_FALSE(fs::exists(installed / own));
  EXPECT_EQ(tree(installed), (std::map<std::string, std::string>{{"launcher.exe", "program"},
                                                                 {"launcher_update_144.torrent", "other build"},
                                                                 {"144.fastresume", "other build"},
                                                                 {"launcher_update_142.torrent", "older build"},
                                                                 {"144/launcher.exe", "a newer build's folder"}}));
  EXPECT_TRUE(logged(L"MESS: Launcher Update Deleting '" + (installed / own).wstring() + L"'"));
  EXPECT_TRUE(window.boxes.empty());

  // The finish-update command does the same and, with nothing left, shows nothing.
  clean_launcher_update(app);
  // Running the clean-up a second time is harmless: the folder is already gone, and its absence is
  // not reported to the player.
  EXPECT_TRUE(window.boxes.empty());
}

// A read-only destination plays the locked file. One such file costs ten waits and one box, but it
// does not stop the rest of the copy.
TEST_F(launcher_update_test, a_destination_that_stays_locked_is_tried_ten_times_then_named_in_a_box_and_kept) {
  const fs::path source = home.path() / "new";
  write(source / "a.dll", "new a");
  write(source / "b.dat", "new b");
  write(installed / "a.dll", "old a", fs::perms::owner_read);  // cannot be opened for writing
  write(installed / "b.dat", "old b");
  // True although a.dll was not replaced: the result says that both folders could be opened, not
  // that each file arrived. The last two calls of this test show the false case.
  ASSERT_TRUE(copy_update_files(app, source.wstring(), installed.wstring()));
  // The round brackets matter: they make ten elements of 1000, one wait for each retry of a.dll.
  // Braces would make a list of the two numbers 10 and 1000. b.dat adds no wait.
  EXPECT_EQ(clock.sleeps, std::vector<std::int64_t>(10, 1000));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't open file \"" + (installed / "a.dll").wstring() + L"\" after 10 retrys");
  EXPECT_EQ(window.boxes[0].caption, L"launcher update issue");
  EXPECT_EQ(window.boxes[0].icon, box_icon::information);
  EXPECT_EQ(window.boxes[0].buttons, box_buttons::ok);
  EXPECT_EQ(testing::read_file(installed / "a.dll"), "old a");
  // The copy goes on with the next file.
  EXPECT_EQ(testing::read_file(installed / "b.dat"), "new b");

  // Folders that cannot be opened copy nothing.
  EXPECT_FALSE(copy_update_files(app, (home.path() / "missing").wstring(), installed.wstring()));
  // A missing destination folder is refused like a missing source and is not created by the copy.
  EXPECT_FALSE(copy_update_files(app, source.wstring(), (home.path() / "missing").wstring()));
}

// The program runs in a real child process while its file is replaced. The shell may still read
// from the script it is running, so new content has to come as a new file under the old name and
// not be written into the old one.
TEST_F(launcher_update_test, a_running_program_is_replaced_never_written_into) {
  const fs::path program = installed / "running";
  write(program, "#!/bin/sh\nsleep 5\n", fs::perms::owner_all);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the child enters here. If execl fails it leaves through _exit, so that it does not go on
  // running the tests or the exit handlers of the test program it was forked from.
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Gives the child time to start the script, which then sleeps for five seconds, so the
  // replacement falls within its run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  write(home.path() / "replacement", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
  EXPECT_EQ(platform::replace_file((home.path() / "replacement").wstring(), program.wstring()),
            platform::replace_result::replaced);
  EXPECT_EQ(testing::read_file(program), "#!/bin/sh\nexit 0\n");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // A source that is missing or not a file changes nothing.
  EXPECT_EQ(platform::replace_file((home.path() / "missing").wstring(), program.wstring()),
            platform::replace_result::failed);
  // Here the source exists but is a folder. The call must fail before it touches the destination,
  // which the content check below confirms.
  EXPECT_EQ(platform::replace_file(installed.wstring(), program.wstring()), platform::replace_result::failed);
  EXPECT_EQ(testing::read_file(program), "#!/bin/sh\nexit 0\n");
}

// Nothing was written to the 144 folder, so starting its launcher.exe has to fail. The hand-over
// is then undone: the hook is not called and in_progress falls back to false, so this launcher
// carries on without a pending update.
TEST_F(launcher_update_test, a_launcher_that_cannot_be_started_leaves_this_one_running_and_the_update_given_up) {
  app.launcher_update->in_progress = true;
  app.launcher_update->update_folder = (installed / "144").wstring();
  app.launcher_update->new_launcher_path = (installed / "144" / "launcher.exe").wstring();
  start_new_launcher(app, start_url);
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(app.launcher_update->in_progress);
  EXPECT_TRUE(logged(L"EROR: Failed Launching '" + (installed / "144" / "launcher.exe").wstring() + L" \"" + start_url +
                     L"\"'"));
}

class launcher_check_test : public launcher_update_test {
 protected:
  void SetUp() override {
    // The base set-up comes first, as it prepares the window, paths and update state in app that
    // the check works on. The server's host and the session id are then stored in app before the
    // client is created from it.
    launcher_update_test::SetUp();
    ASSERT_TRUE(server.running());
    app.session.server_host = server.server();
    app.session.session_id = "update-session";
    create_rpc_client(app);
    app.rpc_client->set_time_limits(5000, 20000);
  }

  // Replaces the whole catalogue with a single "Launcher" entry. offer(144,
  // "/launcher/144.torrent") gives version 144 and that torrent_url, with the same executable and
  // size each time. The URL is pasted into the JSON without escaping, so it must not contain
  // quotes or backslashes.
  void offer(int version, const std::string& torrent_url) {
    ASSERT_TRUE(server.replace_catalogue(R"({"applications": {"Launcher": {"version": )" + std::to_string(version) +
                                         R"(, "torrent_url": ")" + torrent_url +
                                         R"(", "executable": "launcher.exe", "size": 10}}})"));
  }

  testing::rpc_game_server server;
};

TEST_F(launcher_check_test, a_newer_build_on_the_server_is_downloaded_into_its_numbered_folder) {
  // This build's own number starts nothing, and the answer about the game stays what it was: a
  // later reply about the game that lacks a member never reads the launcher's in its place.
  app.rpc_client->record.version = 2009033101;
  // These two members are filled as if the game had been asked about earlier. They are compared
  // after the check to show that the launcher's answer did not overwrite them.
  app.rpc_client->record.torrent_url = "game torrent";
  offer(launcher_version(), "/launcher/" + std::string(launcher_version_text()) + ".torrent");
  EXPECT_FALSE(check_launcher_update(app));
  EXPECT_EQ(app.rpc_client->record.version, 2009033101);
  EXPECT_EQ(app.rpc_client->record.torrent_url, "game torrent");
  // The single request is the question itself. An equal version number must not lead to a fetch of
  // the torrent.
  EXPECT_EQ(server.request_names(), std::vector<std::string>{"initialise/"});
  EXPECT_TRUE(logged(L"MESS: Server Launcher Version " + widen(launcher_version_text())));
  EXPECT_FALSE(app.launcher_update->in_progress);
  EXPECT_TRUE(window.posted_history.empty());

  const int next = launcher_version() + 1;
  const std::string number = std::to_string(next);
  // The content is not a real torrent. That is enough here, because in this mode the check only
  // saves the file and leaves the transfer to the command it posts.
  server.write_file("launcher/" + number + ".torrent", "torrent bytes");
  // Drops the request from the first half, so the list compared below holds just the question and
  // the torrent fetch, in that order.
  server.clear_requests();
  offer(next, "/launcher/" + number + ".torrent");
  ASSERT_TRUE(check_launcher_update(app));
  EXPECT_EQ(server.request_names(), (std::vector<std::string>{"initialise/", "/launcher/" + number + ".torrent"}));
  EXPECT_TRUE(logged(L"MESS: Updating Launcher to Version " + widen(number)));
  EXPECT_EQ(testing::read_file(installed / ("launcher_update_" + number + ".torrent")), "torrent bytes");
  EXPECT_TRUE(fs::is_directory(installed / number));
  // What it makes in the launcher's folder is on the new build's record before it is made.
  EXPECT_EQ(launcher_record(next), (std::map<std::wstring, std::wstring>{
                                       {widen(number), L"folder"},
                                       {widen("launcher_update_" + number + ".torrent"), L"file"},
                                       {widen(number + ".fastresume"), L"file"}}));
  // The transfer is pointed at the launcher's folder, while the new files are expected one level
  // down in the numbered folder that update_folder names.
  EXPECT_EQ(app.download.torrent_directory, installed.wstring());
  EXPECT_EQ(app.launcher_update->update_folder, (installed / number).wstring());
  EXPECT_EQ(app.launcher_update->new_launcher_path, (installed / number / "launcher.exe").wstring());
  EXPECT_TRUE(app.launcher_update->in_progress);
  EXPECT_EQ(window.iconize_history, std::vector<bool>{false});
  // The check ends by posting the command and does not run the download itself. in_progress is
  // already set by then, which marks the coming download as the launcher's.
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::start_download});
}

// The record is for what the launcher itself made. A numbered folder that already holds a player's
// file is used for the update but must not be entered, and its content has to survive.
TEST_F(launcher_check_test, a_folder_of_the_update_s_name_that_was_there_stays_off_the_launcher_s_record) {
  const int next = launcher_version() + 1;
  const std::string number = std::to_string(next);
  write(installed / number / "photo.jpg", "the player's");
  server.write_file("launcher/" + number + ".torrent", "torrent bytes");
  offer(next, "/launcher/" + number + ".torrent");
  ASSERT_TRUE(check_launcher_update(app));
  EXPECT_EQ(launcher_record(next).count(widen(number)), 0u);
  EXPECT_EQ(testing::read_file(installed / number / "photo.jpg"), "the player's");
}

TEST_F(launcher_check_test, a_failed_check_or_fetch_leaves_the_next_download_to_the_game) {
  const int next = launcher_version() + 1;
  const std::string number = std::to_string(next);
  struct row {
    std::string torrent_url;  // "" : the server does not know the package
    std::wstring line;
  };
  // Each row pairs an offered URL with the log line it must cause. The {http} prefix makes the
  // server hand out its plain http address, as the expected line shows, and that offer has to be
  // turned down even though the file exists.
  const row rows[] = {
      {"", L"EROR: Could not query server about 'Launcher'"},
      {"/launcher/broken.torrent",
       L"EROR: Failed to write torrent '" + widen(server.https_url("/launcher/broken.torrent")) + L"' to '" +
           (installed / ("launcher_update_" + number + ".torrent")).wstring() + L"'"},
      // Only https from an allowed game server is fetched: the launcher's files are run.
      {"{http}/launcher/" + number + ".torrent",
       L"EROR: Failed to write torrent '" + widen(server.http_url("/launcher/" + number + ".torrent")) + L"' to '" +
           (installed / ("launcher_update_" + number + ".torrent")).wstring() + L"'"},
  };
  // Both torrents really are on the server, so the second row fails through the injected fault and
  // the third through its scheme, not because a file is missing.
  server.write_file("launcher/" + number + ".torrent", "torrent bytes");
  server.write_file("launcher/broken.torrent", "torrent bytes");
  for (const auto& r : rows) {
    if (r.torrent_url.empty()) {
      ASSERT_TRUE(server.replace_catalogue(R"({"applications": {}})"));
    } else {
      offer(next, r.torrent_url);
    }
    // Breaks the transfer before the first byte. It is set in each round, but only the second row
    // asks for this path.
    ASSERT_TRUE(server.set_fault("/launcher/broken.torrent", R"({"kind":"broken","after_bytes":0})"));
    window.posted_history.clear();
    EXPECT_FALSE(check_launcher_update(app)) << r.torrent_url;
    EXPECT_FALSE(app.launcher_update->in_progress) << r.torrent_url;
    EXPECT_TRUE(logged(r.line)) << narrow(r.line) << "\n" << log_text();
    EXPECT_TRUE(window.posted_history.empty());
    EXPECT_FALSE(fs::exists(installed / number)) << "an empty update folder was left";
    // What the launcher's folder keeps of the attempt is on the record, nothing else.
    for (const auto& [name, kind] : launcher_record(next)) {
      EXPECT_TRUE(fs::exists(installed / name)) << narrow(name) << " is on the record, not in the folder";
    }
    // Nothing in this test sets the game's torrent URL, so it must still be empty. A launcher URL
    // left here could be taken for the game's.
    EXPECT_EQ(app.rpc_client->record.torrent_url, "") << r.torrent_url;
  }
}

// In this mode the check does the whole update before it returns: it fetches the files one by one,
// compares them with the torrent and starts the new launcher, where the torrent mode stops after
// posting a command.
TEST_F(launcher_check_test, direct_mode_fetches_the_four_files_into_the_update_folder_and_hands_over) {
  const int next = launcher_version() + 1;
  const std::string number = std::to_string(next);
  app.transfer.direct_download_mode = true;
  offer(next, "/launcher/" + number + ".torrent");
  const char* files[] = {"Velqo-Launcher-uninst.exe", "fenwix_splash.jpg", "launcher.exe", "Launcher_interface.htm"};
  // Each file holds its own name, which shows that none was saved under another's. launcher.exe is
  // then overwritten with a recorder, and that has to happen before the torrent is made, because a
  // torrent holds hashes of the content.
  for (const char* file : files) server.write_file("launcher/" + number + "/" + file, file);
  server.write_file("launcher/" + number + "/launcher.exe", recorder(record));
  // The build's torrent, which the files are checked against.
  ASSERT_TRUE(testing::local_swarm::make_torrent(server.root() / "launcher" / number,
                                                 server.root() / "launcher" / (number + ".torrent"),
                                                 "http://127.0.0.1:1/announce"));

  ASSERT_TRUE(check_launcher_update(app));
  // launcher.exe is left out because it holds the script. Its proof is the record it writes when
  // started, checked next.
  for (const char* file : {"Velqo-Launcher-uninst.exe", "fenwix_splash.jpg", "Launcher_interface.htm"}) {
    EXPECT_EQ(testing::read_file(installed / number / file), file);
  }
  // The new build is started in its numbered folder, not in the installed one. From there its own
  // location check can recognise the update and copy it over. canonical resolves links in the
  // sandbox path so that it matches the folder the shell prints.
  EXPECT_EQ(wait_for_file(record), fs::canonical(installed / number).string() + "|1|" + narrow(start_url));
  EXPECT_EQ(ended, 1);

  // The second file failing stops the update; the next download is the game's.
  fs::remove_all(installed / number);
  // The update folder was removed, so the files have to be fetched again and the fault is met. The
  // record file from the first run still exists, so it is the unchanged count of 1 in ended that
  // shows no second hand-over took place.
  ASSERT_TRUE(server.set_fault("/launcher/" + number + "/fenwix_splash.jpg", R"({"kind":"broken","after_bytes":0})"));
  EXPECT_FALSE(check_launcher_update(app));
  EXPECT_FALSE(app.launcher_update->in_progress);
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace launcher
