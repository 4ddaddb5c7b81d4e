// Direct downloads, the transfer-mode switch and the transfer settings, against the substitute
// game server and through the fake window.
#include <gtest/gtest.h>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/direct_download.h"
#include "flows/launcher_update.h"
#include "flows/transfer_settings.h"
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

// A torrent session without libtorrent: the switch must close it.
class idle_session final : public torrent_session {
 public:
  // The tag selects the base constructor that starts no session. Tests can then watch
  // app.torrent_session being closed or kept without opening a port.
  idle_session() : torrent_session(no_session_tag{}) {}
};

TEST(direct_source, the_folder_and_name_beside_a_torrent_url) {
  struct row {
    const char* url;
    const char* base;
    const char* name;
  };
  const row rows[] = {
      {"https://h/files/2009033101.torrent", "https://h/files/2009033101", "2009033101"},
      {"https://h/files/2009030101_2009033101.torrent", "https://h/files/2009030101_2009033101",
       "2009030101_2009033101"},
      // The last "." wherever it is; a base URL without "/" is its own name.
      {"https://h/a.b/c", "https://h/a", "a"},
      {"name.torrent", "name", "name"},
      {"https://h/files/torrent", "", ""},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    const direct_source source = split_direct_source(r.url);
    EXPECT_EQ(source.base_url, r.base) << r.url;
    EXPECT_EQ(source.name, r.name) << r.url;
  }
}

// Puts `app` in the state that a finished application check leaves, so start_direct_download() can
// be called by itself. publish() supplies real torrents together with the files they describe, and
// the tests compare the server's request list with the folder, URL and target that the start
// prepared. `app` is declared last of the objects it uses and so is destroyed first.
class direct_test : public testing::sandbox_test {
 protected:
  // The reply record is filled by hand in place of an initialise call, which has to wait until
  // create_rpc_client() has made the client. The torrent directory and file path match what the
  // check sets for version 2009033101; a test that changes the torrent URL changes the file path
  // with it.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    velqo = home.path() / "Program Files" / "Velqo";
    fs::create_directories(velqo / "Launcher");
    app.main_frame = &window;
    app.download.patch_request = std::make_unique<patch_request>();
    app.launcher_update = std::make_unique<launcher_update>();
    app.paths.launcher_command_path = (velqo / "Launcher" / "launcher.exe").wstring();
    app.paths.launcher_directory = (velqo / "Launcher").wstring();
    app.session.url_application = "fenwix";
    app.session.server_host = server.server();
    app.session.session_id = "direct-session";
    create_rpc_client(app);
    app.rpc_client->set_time_limits(5000, 20000);
    app.rpc_client->record.torrent_url = server.https_url("/files/2009033101.torrent");
    app.rpc_client->record.patch_torrent_url = server.https_url("/files/2009030101_2009033101.torrent");
    app.rpc_client->record.version = 2009033101;
    fs::create_directories(velqo / "Fenwix");
    app.download.torrent_directory = (velqo / "Fenwix").wstring();
    app.download.torrent_file_path = (velqo / "Fenwix" / "2009033101.torrent").wstring();
  }

  // A file of a published package: its name in the torrent's folder, its name in the server's
  // folder, its bytes.
  struct published_file {
    std::string name;
    // Differs from `name` when the torrent's URL is not named after the version: 2009033101.exe in
    // the torrent may be served as fenwix_full.exe.
    std::string served_as;
    std::string bytes;
  };
  // A package as its maker publishes it: the torrent (at `torrent` on the server) of a folder named
  // `folder_name` holding the files, and the files in the server's folder `server_folder`.
  void publish(const std::string& torrent, const std::string& folder_name, const std::vector<published_file>& files,
               const std::string& server_folder) {
    // libtorrent names the torrent's root folder after the last part of the path it is given, so
    // the stage folder must be called `folder_name`.
    const fs::path stage = home.path() / "stage" / folder_name;
    // Files left by an earlier publish of the same folder would otherwise be added to this
    // torrent, for instance an archive in the row that must have none.
    fs::remove_all(stage);
    fs::create_directories(stage);
    for (const auto& file : files) {
      // The temporary stream closes at the end of the statement, so the bytes are on disk before
      // set_piece_hashes() reads them.
      std::ofstream(stage / file.name, std::ios::binary) << file.bytes;
      server.write_file(server_folder + "/" + file.served_as, file.bytes);
    }
    lt::file_storage storage;
    lt::add_files(storage, stage.string());
    // Pieces of 16 KiB with version 1 hashes only. The default archive of 40000 bytes is longer
    // than two pieces (32768), so checking it involves several hashes.
    lt::create_torrent maker(storage, 16384, lt::create_torrent::v1_only);
    // A loopback tracker: an announce would not leave the machine.
    maker.add_tracker("http://127.0.0.1:1/announce");
    lt::error_code ec;
    // Paths inside the storage already start with the folder name, so the hashes are read relative
    // to its parent. This must come before generate(), which encodes the hashes set here.
    lt::set_piece_hashes(maker, stage.parent_path().string(), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), maker.generate());
    // Built from the iterator pair because the encoded hashes can contain zero bytes, at which a C
    // string would end.
    server.write_file(torrent, std::string(encoded.begin(), encoded.end()));
  }
  // The full package 2009033101 (manifest and archive) beside its torrent files/2009033101.torrent.
  void publish_package(const std::string& archive = std::string(40000, 'a')) {
    // Torrent URL, root folder and archive all carry the version's name here, so the served names
    // equal the names in the torrent.
    publish("files/2009033101.torrent", "2009033101",
            {{"manifest", "manifest", "Compressed=1;"}, {"2009033101.exe", "2009033101.exe", archive}},
            "files/2009033101");
  }

  std::vector<std::string> paths() const { return server.request_names(); }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  std::wstring setting(const wchar_t* name) const {
    std::wstring text;
    // The marker lets a test tell a value that was never written from one stored as empty text.
    if (!read_string(registry_root::classes_root, L"Velqo\\Launcher", name, text)) return L"(missing)";
    return text;
  }

  testing::rpc_game_server server;
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  fs::path velqo;
};

TEST_F(direct_test, a_package_fetches_its_torrent_and_manifest_and_names_the_archive_for_command_8) {
  publish_package();
  // Success means prepared, not downloaded. The archive is absent from the request list and no
  // command is posted; the URL and target left in app.download are what command 8 works from.
  ASSERT_TRUE(start_direct_download(app));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/files/2009033101.torrent", "/files/2009033101/manifest"}));
  const fs::path folder = velqo / "Fenwix" / "2009033101";
  EXPECT_EQ(testing::read_file(folder / "manifest"), "Compressed=1;");
  EXPECT_EQ(app.download.direct_download_url, server.https_url("/files/2009033101/2009033101.exe"));
  EXPECT_EQ(app.download.direct_download_target, (folder / "2009033101.exe").string());
  // Set by a successful start and null after a failed one, together with an empty URL.
  EXPECT_NE(app.download.direct_reference, nullptr);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_TRUE(window.posted_history.empty());
}

// The folder is the version's (the torrent's), whatever the torrent URL is named: a torrent named
// fenwix_full gives the version's folder and archive name; one named after an installed version
// never writes into that version's folder.
TEST_F(direct_test, the_download_goes_into_the_version_folder_whatever_the_torrent_is_named) {
  // The second name is that of an installed version, so a download folder taken from the torrent's
  // name would land in that version's files.
  for (const std::string name : {"fenwix_full", "2009020101"}) {
    SCOPED_TRACE(name);
    create_key(registry_root::classes_root, L"Velqo\\Applications\\fenwix\\2009020101");
    ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix\\2009020101", L"",
                             L"downloaded"));
    fs::create_directories(velqo / "Fenwix" / "2009020101");
    server.clear_requests();
    app.rpc_client->record.torrent_url = server.https_url("/files/" + name + ".torrent");
    app.download.torrent_file_path = (velqo / "Fenwix" / (name + ".torrent")).wstring();
    // The torrent describes 2009033101/2009033101.exe in both passes, while the server offers the
    // same bytes as fenwix_full.exe or 2009020101.exe beside the torrent.
    publish("files/" + name + ".torrent", "2009033101",
            {{"manifest", "manifest", "Compressed=1;"}, {"2009033101.exe", name + ".exe", "archive"}}, "files/" + name);
    ASSERT_TRUE(start_direct_download(app));
    EXPECT_EQ(paths(), (std::vector<std::string>{"/files/" + name + ".torrent", "/files/" + name + "/manifest"}));
    // The two names part here: the URL follows the torrent's name, and the target on the next line
    // follows the version.
    EXPECT_EQ(app.download.direct_download_url, server.https_url("/files/" + name + "/" + name + ".exe"));
    EXPECT_EQ(app.download.direct_download_target, (velqo / "Fenwix" / "2009033101" / "2009033101.exe").string());
    // is_empty() throws for a path that does not exist, so this also notices the folder being
    // removed.
    EXPECT_TRUE(fs::is_empty(velqo / "Fenwix" / "2009020101"));
    EXPECT_FALSE(fs::exists(velqo / "Fenwix" / name / "manifest"));
  }
}

// What the download is checked against must be sound before anything else is fetched: a torrent
// that is none, one whose folder is another than the version's, one without the archive, one
// naming a web seed on a host that is not a download host. A manifest that cannot be fetched is
// an error too. Each ends with the failed download's box and nothing for command 8.
TEST_F(direct_test, an_unsound_torrent_or_a_missing_manifest_ends_the_download_with_the_box) {
  struct row {
    const char* what;
    // Runs after the server's faults are cleared and before its requests are, so it may set a
    // fault of its own and its traffic is not counted. An assertion that fails inside it ends the
    // lambda only.
    std::function<void()> arrange;
    // The exact requests expected, which shows how far the start got before it gave up.
    std::vector<std::string> fetched;
  };
  const std::vector<std::string> torrent_only{"/files/2009033101.torrent"};
  const row rows[] = {
      {"not a torrent", [&] { server.write_file("files/2009033101.torrent", "not a torrent"); }, torrent_only},
      {"another folder",
       [&] {
         // The torrent is well formed and lists an archive; only its root folder, 2009020101,
         // disagrees with the record's version 2009033101. The archive may be served as "x"
         // because nothing asks for it.
         publish("files/2009033101.torrent", "2009020101", {{"manifest", "manifest", "m"}, {"2009020101.exe", "x", "a"}},
                 "files/2009033101");
       },
       torrent_only},
      {"no archive",
       [&] { publish("files/2009033101.torrent", "2009033101", {{"manifest", "manifest", "m"}}, "files/2009033101"); },
       torrent_only},
      {"an unlisted web seed",
       [&] {
         // Starts from a good package, so the added web seed is the only thing that can be
         // refused.
         publish_package();
         // The same torrent with a web seed elsewhere.
         lt::error_code ec;
         const std::string data = testing::read_file(server.root() / "files" / "2009033101.torrent");
         lt::torrent_info info(lt::span<const char>(data.data(), static_cast<std::ptrdiff_t>(data.size())), ec,
                               lt::from_span);
         ASSERT_FALSE(ec);
         // Building from the parsed torrent keeps its file list and piece hashes, so nothing has
         // to be hashed again.
         lt::create_torrent maker(info);
         maker.add_url_seed("https://seeds.elsewhere.example/");
         std::vector<char> encoded;
         lt::bencode(std::back_inserter(encoded), maker.generate());
         server.write_file("files/2009033101.torrent", std::string(encoded.begin(), encoded.end()));
       },
       torrent_only},
      {"a manifest the server cannot give",
       [&] {
         publish_package();
         // The torrent passes here, which is why this row alone expects a second request.
         ASSERT_TRUE(server.set_fault("/files/2009033101/manifest", R"({"kind":"status","status":503})"));
       },
       {"/files/2009033101.torrent", "/files/2009033101/manifest"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Faults outlive the row that sets them, so they are dropped before the next arrangement.
    server.clear_faults();
    r.arrange();
    server.clear_requests();
    window.boxes.clear();
    EXPECT_FALSE(start_direct_download(app));
    EXPECT_EQ(paths(), r.fetched);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, L"Failed to start download. Check Firewall and Internet options.");
    EXPECT_TRUE(app.download.direct_download_url.empty());
    EXPECT_EQ(app.download.direct_reference, nullptr);
    // The folder is not cleaned between rows, so a manifest written by one row would fail the
    // later ones too.
    EXPECT_FALSE(fs::exists(velqo / "Fenwix" / "2009033101" / "manifest"));
  }
}

TEST_F(direct_test, sources_that_are_no_safe_download_are_refused_before_any_traffic) {
  // The second source is cut at its last "." to ".../files/..", whose name is "..": as a folder
  // name it would mean the parent of the download folder.
  const std::string sources[] = {
      // No "." at all: no base URL and no name.
      server.https_url("/files/2009033101"),
      // The name would climb out of the download folder.
      server.https_url("/files/...torrent"),
      // Not https, or a host the build does not trust.
      server.http_url("/files/2009033101.torrent"),
      "https://evil.example/files/2009033101.torrent",
  };
  for (const auto& source : sources) {
    app.rpc_client->record.torrent_url = source;
    // A leftover from an earlier download: a refused start must clear it, or command 8 could fetch
    // the old URL.
    app.download.direct_download_url = "stale";
    EXPECT_FALSE(start_direct_download(app)) << source;
    EXPECT_TRUE(app.download.direct_download_url.empty()) << source;
    EXPECT_TRUE(app.download.direct_download_target.empty()) << source;
    // The whole log can be searched in each pass, because the line quotes the source and the
    // sources differ.
    EXPECT_NE(log_text().find("EROR: Could not setup direct download from URL '" + source + "'"), std::string::npos)
        << source;
  }
  // The request list is not cleared anywhere in this fixture or test, so it also covers the making
  // of the client.
  EXPECT_TRUE(server.requests().empty());
  // Each told the player as a failed download.
  EXPECT_EQ(window.boxes.size(), std::size(sources));
  // Nothing was made beside the application folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(velqo / "Fenwix"), fs::directory_iterator()), 0);
}

TEST_F(direct_test, a_folder_that_cannot_be_made_is_shown_and_the_download_ends) {
  // The torrent and its files are good, so the blocked folder is the only reason to fail.
  publish_package();
  // A file where the download folder should be.
  std::ofstream(velqo / "Fenwix" / "2009033101") << "in the way";
  EXPECT_FALSE(start_direct_download(app));
  // The particular cause is shown first, then the general box that ends any failed start.
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[0].text,
            L"could not create directory\"" + (velqo / "Fenwix" / "2009033101").wstring() + L"\"");
  EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
  // The manifest has nowhere to go: nothing is left to fetch.
  EXPECT_EQ(window.boxes[1].text, L"Failed to start download. Check Firewall and Internet options.");
  EXPECT_TRUE(app.download.direct_download_url.empty());
}

// The same start, but for an update of the launcher itself: with in_progress set, four files are
// fetched into update_folder and handed to the install, instead of one archive being left for
// command 8.
class launcher_build_test : public direct_test {
 protected:
  // The base SetUp comes first because it creates the launcher_update and the client changed here.
  // The torrent's root folder "144" matches the last part of update_folder, while record.version
  // keeps the game's number.
  void SetUp() override {
    direct_test::SetUp();
    app.launcher_update->in_progress = true;
    app.launcher_update->update_folder = (velqo / "Launcher" / "144").wstring();
    fs::create_directories(velqo / "Launcher" / "144");
    app.download.torrent_directory = (velqo / "Launcher").wstring();
    app.download.torrent_file_path = (velqo / "Launcher" / "launcher_update_144.torrent").wstring();
    app.rpc_client->record.torrent_url = server.https_url("/launcher/launcher_update_144.torrent");
    std::vector<published_file> build;
    // A file's content is its own name followed by 20000 dots, so launcher.exe is 20012 bytes long
    // and a file saved under the wrong name would be noticed.
    for (const char* file : files) build.push_back({file, file, std::string(file) + std::string(20000, '.')});
    publish("launcher/launcher_update_144.torrent", "144", build, "launcher/launcher_update_144");
  }

  // The path in the form used both to set a fault and to read the request list.
  std::string url_of(const char* file) const { return std::string("/launcher/launcher_update_144/") + file; }

  // The order matters: the tests expect the requests in exactly this sequence, after the torrent.
  const char* const files[4] = {"Velqo-Launcher-uninst.exe", "fenwix_splash.jpg", "launcher.exe",
                                "Launcher_interface.htm"};
};

TEST_F(launcher_build_test, its_four_files_come_in_order_and_the_first_failure_stops_them) {
  // The second file breaks before its first byte. The first has arrived by then, and the third and
  // fourth must not be requested.
  ASSERT_TRUE(server.set_fault(url_of("fenwix_splash.jpg"), R"({"kind":"broken","after_bytes":0})"));
  app.torrent_session = std::make_unique<idle_session>();
  EXPECT_FALSE(start_direct_download(app));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/launcher/launcher_update_144.torrent",
                                               url_of("Velqo-Launcher-uninst.exe"), url_of("fenwix_splash.jpg")}));
  // The start closes a running torrent session even when the download then fails, and
  // stop_download is posted in both the failed and the successful run.
  EXPECT_EQ(app.torrent_session, nullptr);
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::stop_download});

  // All four arrive in the update folder, match the torrent and go to the install, which hands over.
  ASSERT_TRUE(server.clear_faults());
  // Both lists are emptied so that the second start is compared from its own first request.
  server.clear_requests();
  window.posted_history.clear();
  EXPECT_TRUE(start_direct_download(app));
  std::vector<std::string> expected{"/launcher/launcher_update_144.torrent"};
  for (const char* file : files) {
    expected.push_back(url_of(file));
    EXPECT_EQ(testing::read_file(velqo / "Launcher" / "144" / file), std::string(file) + std::string(20000, '.'));
  }
  EXPECT_EQ(paths(), expected);
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::stop_download});
  // The status text is the sign that the files passed their check and the install took over.
  EXPECT_EQ(window.fields[0], L"installing launcher");
}

// A file that arrives cut short (a reply without a length that ends early) or with other bytes is
// fetched whole once more; when that one is wrong too, the box, and no install.
TEST_F(launcher_build_test, a_file_that_does_not_match_is_fetched_again_once) {
  // Only the first reply is cut, after 7000 of 20012 bytes. The repeat gets the whole file, so the
  // count below is two and the player sees no box.
  ASSERT_TRUE(server.set_fault(url_of("launcher.exe"), R"({"kind":"truncated","after_bytes":7000,"times":1})"));
  EXPECT_TRUE(start_direct_download(app));
  const auto first = paths();
  EXPECT_EQ(std::count(first.begin(), first.end(), url_of("launcher.exe")), 2);
  EXPECT_EQ(window.fields[0], L"installing launcher");
  EXPECT_TRUE(window.boxes.empty());

  server.clear_requests();
  // Still holds "installing launcher" from the first half, which would hide whether the second
  // start reached the install.
  window.fields[0].clear();
  // Set again so that the second start runs as a launcher build, whatever the first one left.
  app.launcher_update->in_progress = true;
  // Another file of the same length.
  server.write_file("launcher/launcher_update_144/other", std::string(std::strlen(files[0]) + 20000, '!'));
  // Two wrong replies cover the first fetch and its repeat. The substitute has the right length,
  // 20025 bytes, so only the torrent's hashes can tell it from the real file.
  ASSERT_TRUE(server.set_fault(url_of("Velqo-Launcher-uninst.exe"),
                               R"({"body_from":"/launcher/launcher_update_144/other","times":2})"));
  EXPECT_FALSE(start_direct_download(app));
  const auto second = paths();
  EXPECT_EQ(std::count(second.begin(), second.end(), url_of("Velqo-Launcher-uninst.exe")), 2);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"Failed to start download. Check Firewall and Internet options.");
  EXPECT_NE(window.fields[0], L"installing launcher");
  // Giving up also ends the update, unlike a file that is merely fetched again.
  EXPECT_FALSE(app.launcher_update->in_progress);
  EXPECT_NE(log_text().find("EROR: Download Does Not Match Torrent '" +
                            (velqo / "Launcher" / "144" / "Velqo-Launcher-uninst.exe").string() + "'"),
            std::string::npos);
}

TEST_F(direct_test, answering_no_leaves_mode_downloads_and_setting_alone) {
  // A session and a running download timer stand for a torrent download under way; both must
  // survive the refusal.
  app.torrent_session = std::make_unique<idle_session>();
  window.timers[timer_id::download] = 100;
  // One answer for two switches: the second box finds none queued and must count as a No as well.
  window.box_answers.push_back(box_answer::no);
  switch_transfer_mode(app);
  ASSERT_EQ(window.boxes.size(), 1u);
  const message_box_request& box = window.boxes[0];
  EXPECT_EQ(box.text, L"switching to direct download will restart current downloads losing any progress made");
  EXPECT_EQ(box.caption, L"start direct download?");
  EXPECT_EQ(box.icon, box_icon::question);
  EXPECT_EQ(box.buttons, box_buttons::yes_no);
  EXPECT_TRUE(box.no_default);
  EXPECT_TRUE(box.on_top);
  EXPECT_FALSE(app.transfer.direct_download_mode);
  EXPECT_NE(app.torrent_session, nullptr);
  EXPECT_TRUE(window.timer_running(timer_id::download));
  EXPECT_TRUE(window.posted_history.empty());
  EXPECT_TRUE(server.requests().empty());
  // Not even a "0" is written: a refusal leaves the registry without the value.
  EXPECT_EQ(setting(L"direct_download"), L"(missing)");
  EXPECT_FALSE(window.menu_checked[command_id::disable_bittorrent]);

  // Closing the box any other way is no Yes either; its default button is No.
  switch_transfer_mode(app);
  EXPECT_FALSE(app.transfer.direct_download_mode);
  EXPECT_TRUE(window.posted_history.empty());
}

TEST_F(direct_test, switching_to_direct_and_back_restarts_the_download_each_way) {
  // 64 KiB, so that at the 4096 bytes per second set further down the transfer would need 16
  // seconds and is still running when the mode is switched back.
  publish_package(std::string(64 * 1024, 'x'));
  app.torrent_session = std::make_unique<idle_session>();
  window.timers[timer_id::download] = 100;
  // A single Yes is enough, since only the switch to direct download asks.
  window.box_answers.push_back(box_answer::yes);

  switch_transfer_mode(app);
  EXPECT_TRUE(app.transfer.direct_download_mode);
  // Direct mode is stored as "2" and torrent mode as "0"; read_transfer_settings() takes no other
  // text, not even "1", as direct.
  EXPECT_EQ(setting(L"direct_download"), L"2");
  EXPECT_EQ(app.torrent_session, nullptr);
  EXPECT_FALSE(window.gauge_shown);
  EXPECT_FALSE(window.timer_running(timer_id::download));
  EXPECT_TRUE(window.menu_checked[command_id::disable_bittorrent]);
  EXPECT_TRUE(app.download.direct_mode_shown);
  // Command 10 first, then the check's own command; the check prepared the direct download.
  EXPECT_EQ(window.posted_history, (std::vector<int>{command_id::stop_download, command_id::prompt_then_download}));
  // No version is recorded, so the check goes for the full package without a patch call. The
  // torrent and manifest requests come from the direct start that the check makes in this mode.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"initialise/", "/files/2009033101.torrent", "/files/2009033101/manifest"}));
  EXPECT_EQ(app.download.direct_download_url, server.https_url("/files/2009033101/2009033101.exe"));

  // Command 8 starts the direct transfer; the switch back asks nothing, cancels it and checks again.
  window.posted.clear();
  ASSERT_TRUE(server.set_fault("/files/2009033101/2009033101.exe", R"({"kind":"slow","bytes_per_second":4096})"));
  app.on_command(command_id::start_download);
  // Without a running transfer, finding none after the switch would prove nothing.
  ASSERT_TRUE(app.rpc_client->files.download_running());
  server.clear_requests();
  window.posted_history.clear();
  switch_transfer_mode(app);
  EXPECT_EQ(window.boxes.size(), 1u);
  EXPECT_FALSE(app.transfer.direct_download_mode);
  EXPECT_FALSE(app.rpc_client->files.download_running());
  EXPECT_EQ(setting(L"direct_download"), L"0");
  EXPECT_FALSE(window.menu_checked[command_id::disable_bittorrent]);
  EXPECT_FALSE(app.download.direct_mode_shown);
  EXPECT_EQ(window.posted_history, (std::vector<int>{command_id::stop_download, command_id::prompt_then_download}));
  // The same check in torrent mode stops at the torrent file: the manifest belongs to direct
  // downloads.
  EXPECT_EQ(paths(), (std::vector<std::string>{"initialise/", "/files/2009033101.torrent"}));
}

// Settings need no server: these tests work on the sandbox's registry, the fake window's menu and
// dialogs, and where needed a real torrent session kept local.
class settings_test : public testing::sandbox_test {
 protected:
  void SetUp() override { app.main_frame = &window; }

  std::wstring setting(const wchar_t* name) const {
    std::wstring text;
    if (!read_string(registry_root::classes_root, L"Velqo\\Launcher", name, text)) return L"(missing)";
    return text;
  }

  // A real libtorrent session, because the limits test reads back what was applied to it. It takes
  // free ports and stays local, so parallel runs and the network do not disturb it, and it starts
  // with both rates at 0.
  std::unique_ptr<torrent_session> local_session() {
    torrent_session_options options;
    options.first_port = testing::free_port_range(options.port_count);
    options.local_only = true;
    return std::make_unique<torrent_session>("theFenwix Launcher Version - 143", 0, 0, nullptr, options);
  }

  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
};

TEST_F(settings_test, start_up_reads_the_three_values_and_writes_the_rates_back) {
  struct row {
    // Name and text pairs written before the read. An empty list leaves out the key itself, not
    // just its values.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> stored;
    int upload;
    int download;
    bool direct;
  };
  const row rows[] = {
      // A first run: no key at all.
      {{}, 0, 0, false},
      {{{L"max_upload_rate", L"7"}, {L"max_download_rate", L"50"}, {L"direct_download", L"2"}}, 7, 50, true},
      // Only "2" is direct; what is not a whole number counts as 0.
      {{{L"max_upload_rate", L"fast"}, {L"max_download_rate", L""}, {L"direct_download", L"1"}}, 0, 0, false},
      {{{L"direct_download", L"02x"}}, 0, 0, false},
  };
  for (const auto& r : rows) {
    // A new sandbox for one pass, so values stored or written back by one row are not there for
    // the next.
    testing::sandbox_home machine;
    if (!r.stored.empty()) create_key(registry_root::classes_root, L"Velqo\\Launcher");
    for (const auto& [name, value] : r.stored) {
      ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\Launcher", name, value));
    }
    // No row expects -3, so a rate that the read failed to set cannot pass for a 0.
    app.transfer.max_upload_rate = app.transfer.max_download_rate = -3;
    read_transfer_settings(app);
    EXPECT_EQ(app.transfer.max_upload_rate, r.upload);
    EXPECT_EQ(app.transfer.max_download_rate, r.download);
    EXPECT_EQ(app.transfer.direct_download_mode, r.direct);
    EXPECT_EQ(app.download.direct_mode_shown, r.direct);
    EXPECT_EQ(window.menu_checked[command_id::disable_bittorrent], r.direct);
    // The rates go back in the form they were understood: "fast" and the empty text are both
    // replaced by "0", and a first run gains the two values.
    EXPECT_EQ(setting(L"max_upload_rate"), std::to_wstring(r.upload));
    EXPECT_EQ(setting(L"max_download_rate"), std::to_wstring(r.download));
  }
  // The mode is written only by the switch.
  testing::sandbox_home fresh;
  read_transfer_settings(app);
  EXPECT_EQ(setting(L"direct_download"), L"(missing)");
}

TEST_F(settings_test, the_limits_dialog_applies_on_ok_only_and_at_once_to_a_running_session) {
  app.torrent_session = local_session();
  ASSERT_TRUE(app.torrent_session->has_session());
  // Set in `app` only and not applied to the session, which is why its limit is still 0 after the
  // cancelled dialog.
  app.transfer.max_upload_rate = 3;
  app.transfer.max_download_rate = 4;

  // The answer holds OK or not, then the upload rate, then the download rate. The two 9s must be
  // dropped when OK was not chosen.
  window.transfer_limits_answer = {false, 9, 9};
  show_transfer_limits(app);
  EXPECT_EQ(window.calls.back(), L"dialog transfer_limits");
  EXPECT_EQ(app.transfer.max_download_rate, 4);
  EXPECT_EQ(app.torrent_session->applied_download_limit(), 0);
  EXPECT_EQ(setting(L"max_download_rate"), L"(missing)");

  window.transfer_limits_answer = {true, 0, 50};
  show_transfer_limits(app);
  EXPECT_EQ(app.transfer.max_download_rate, 50);
  EXPECT_EQ(app.transfer.max_upload_rate, 0);
  // The rate is kept in KiB per second and the session takes bytes: 50 * 1024 = 51200. A rate of 0
  // stays 0, which libtorrent reads as no limit.
  EXPECT_EQ(app.torrent_session->applied_download_limit(), 51200);
  EXPECT_EQ(app.torrent_session->applied_upload_limit(), 0);
  EXPECT_EQ(setting(L"max_download_rate"), L"50");
  EXPECT_EQ(setting(L"max_upload_rate"), L"0");

  // A session made later takes the stored rates.
  close_torrent_session(app);
  // With no session open there is nothing to apply the rates to, so they are only kept; the
  // session that the next line creates starts with 100 * 1024 = 102400.
  apply_transfer_limits(app, 0, 100);
  EXPECT_EQ(get_torrent_session(app).download_limit(), 102400);
  close_torrent_session(app);
}

TEST_F(settings_test, the_uninstall_dialog_lists_the_recorded_versions) {
  // Made newest first, while the dialog must list them in ascending order. The keys get no value:
  // a version is listed for its key alone. They are written under "fenwix" and asked for as
  // "Fenwix", so the lookup must ignore case.
  for (const wchar_t* version : {L"2009033101", L"2009020101"}) {
    create_key(registry_root::classes_root, L"Velqo\\Applications\\fenwix\\" + std::wstring(version));
  }
  window.uninstall_answer = -1;
  show_uninstall(app, L"Fenwix");
  EXPECT_EQ(window.calls.back(), L"dialog uninstall Fenwix");
  EXPECT_EQ(window.uninstall_versions, (std::vector<std::wstring>{L"2009020101", L"2009033101"}));
}

}  // namespace
}  // namespace launcher
