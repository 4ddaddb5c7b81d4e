// The application check against the substitute game server: launch, full download or patch,
// and the ways it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/application_check.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Each test runs check_application once or more against a local server and then reads what it left
// behind: the requests the server received, the boxes and commands held by the fake window, the
// download fields of `app`, and the log on disk. Installed versions are set up with record()
// before the check, because the check chooses between launch, patch and full download from them.
// `app` is declared after the server, clock and window, so it is destroyed before the objects it
// uses.
class check_test : public testing::sandbox_test {
 protected:
  // The application folder is not made here, only the launcher's, so a test can see the check
  // create it. The session and paths are filled before create_rpc_client(), and the request list
  // is cleared last so that it starts with the check's own traffic.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    server.write_file("files/2009033101.torrent", "full package torrent");
    server.write_file("files/2009030101_2009033101.torrent", "patch torrent");
    velqo = home.path() / "Program Files" / "Velqo";
    fs::create_directories(velqo / "Launcher");
    app.main_frame = &window;
    app.download.patch_request = std::make_unique<patch_request>();
    app.paths.launcher_command_path = (velqo / "Launcher" / "launcher.exe").wstring();
    app.paths.launcher_directory = (velqo / "Launcher").wstring();
    app.session.url_application = "fenwix";
    app.session.server_host = server.server();
    app.session.session_id = "check-session";
    create_rpc_client(app);
    server.clear_requests();
  }

  // The value goes under the empty name, the key's default value. "downloaded" marks a complete
  // version; the tests use "partial" for one that is not. A failed assertion leaves this helper
  // only, and the calling test goes on.
  void record(int version, const wchar_t* value = L"downloaded") {
    const std::wstring key = record_key_path("Fenwix", version);
    create_key(registry_root::classes_root, key);
    ASSERT_TRUE(write_string(registry_root::classes_root, key, L"", value));
  }

  // Calls appear by name ("initialise/") and file fetches by path ("/files/..."), in one list in
  // order of arrival. Comparing the whole list therefore also proves that nothing further was
  // requested.
  std::vector<std::string> methods() const { return server.request_names(); }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }
  // What the log gained since it was `offset` bytes long: a table's row reads its own lines only.
  std::string log_since(std::size_t offset) const {
    // An offset beyond the end would make substr throw, so it gives empty text instead.
    const std::string text = log_text();
    return offset <= text.size() ? text.substr(offset) : std::string();
  }

  testing::rpc_game_server server;
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  fs::path velqo;
};

TEST_F(check_test, installed_version_is_launched_without_further_requests) {
  // This is the version the server reports as current, so the check needs neither a patch nor a
  // torrent.
  record(2009033101);
  ASSERT_TRUE(check_application(app));
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::launch_game});
  EXPECT_EQ(methods(), std::vector<std::string>{"initialise/"});
  // The folder is a sibling of the launcher's own and takes the lower-case name from
  // url_application, while requests and log lines say "Fenwix".
  EXPECT_EQ(app.paths.application_path, (velqo / "fenwix").wstring());
  EXPECT_EQ(app.paths.executable_name, L"fenwix.exe");
  EXPECT_NE(log_text().find("MESS: Server 'Fenwix' Version 2009033101\r\n"), std::string::npos);
}

TEST_F(check_test, without_a_record_the_full_package_torrent_is_fetched_and_command_9_posted) {
  ASSERT_TRUE(check_application(app));
  // No record at all: no patch request.
  EXPECT_EQ(methods(), (std::vector<std::string>{"initialise/", "/files/2009033101.torrent"}));
  EXPECT_EQ(app.download.torrent_file_path, (velqo / "Fenwix" / "2009033101.torrent").wstring());
  // "Fenwix" and "fenwix" are one folder: the torrent lands in the application folder.
  EXPECT_EQ(testing::read_file(velqo / "fenwix" / "2009033101.torrent"), "full package torrent");
  // This is the size announced by the server for the package, not the 20 bytes of the torrent text
  // served here. The patch route below gets 567 the same way.
  EXPECT_EQ(app.download.expected_download_size, 1234);
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::prompt_then_download});
  EXPECT_NE(log_text().find("MESS: Download New 'Fenwix'\r\n"), std::string::npos);
}

TEST_F(check_test, the_newest_record_even_incomplete_asks_for_the_patch) {
  // The older version is complete and the newer is not. client_version=2009030101 in the second
  // request shows that the highest number wins, whatever its value says.
  record(2009020101);
  record(2009030101, L"partial");
  ASSERT_TRUE(check_application(app));
  const auto requests = server.requests();
  // The initialise call, the patch call and the patch torrent. The assertion also guards the index
  // on the next line.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].query, "session_id=check-session&appname=Fenwix&client_version=2009030101");
  EXPECT_TRUE(app.download.patch_request->is_patch);
  EXPECT_EQ(app.download.patch_request->patch_name, L"2009030101_2009033101");
  EXPECT_EQ(app.download.expected_download_size, 567);
  // A patch posts start_download, where a full package posts prompt_then_download.
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::start_download});
}

// A patch is downloaded into the folder named after its torrent file and that folder is removed
// once applied: a server's patch named after a recorded version is refused before any download.
TEST_F(check_test, a_patch_named_after_a_recorded_version_is_refused) {
  record(2009020101);
  record(2009030101, L"partial");
  for (const char* url : {"/files/2009020101.torrent", "/files/2009030101.torrent"}) {
    std::string catalogue = testing::rpc_game_server::default_catalogue();
    const std::string patch_url = "/files/2009030101_2009033101.torrent";
    // If the default catalogue lacked this URL, find() would return npos and replace() would
    // throw, so the test cannot pass on an unchanged catalogue.
    catalogue.replace(catalogue.find(patch_url), patch_url.size(), url);
    ASSERT_TRUE(server.replace_catalogue(catalogue));
    server.clear_requests();
    window.boxes.clear();
    const std::size_t log_offset = log_text().size();
    EXPECT_FALSE(check_application(app)) << url;
    ASSERT_EQ(window.boxes.size(), 1u) << url;
    EXPECT_EQ(window.boxes[0].text, L"Failed to start download.");
    EXPECT_TRUE(window.posted_history.empty());
    // The list ends at the patch call: the torrent itself was never fetched.
    EXPECT_EQ(methods(), (std::vector<std::string>{"initialise/", "patch/"})) << url;
    EXPECT_NE(log_since(log_offset).find("EROR: Could not setup Torrent Paths from URL 'https://127.0.0.1:"),
              std::string::npos)
        << url;
  }
}

TEST_F(check_test, refusals) {
  struct refusal_case {
    // Pasted into the catalogue text as it stands, so a backslash has to be escaped there too:
    // four in this source are two in the catalogue.
    const char* torrent_url;  // the catalogue's value for the current package
    const char* log_line;
  };
  // No version is recorded in this test, so each row takes the full package route and its URL is
  // the one used.
  const refusal_case cases[] = {
      // A URL ending in "/" leaves no file name; "..", "." and "\" are not file names either.
      {"/files/", "EROR: Could not setup Torrent Paths from URL 'https://127.0.0.1:"},
      {"/files/..", "EROR: Could not setup Torrent Paths from URL"},
      {"/files/a\\\\..", "EROR: Could not setup Torrent Paths from URL"},
      // A torrent URL that is not https on an allowed server is refused before any traffic.
      {"http://127.0.0.1:1/x.torrent", "EROR: Download Torrent failed 'http://127.0.0.1:1/x.torrent'"},
  };
  for (const auto& c : cases) {
    std::string catalogue = testing::rpc_game_server::default_catalogue();
    // The patch URL also ends in 2009033101.torrent but has another version right after "/files/",
    // so this search cannot hit it.
    catalogue.replace(catalogue.find("/files/2009033101.torrent"), std::string("/files/2009033101.torrent").size(),
                      c.torrent_url);
    ASSERT_TRUE(server.replace_catalogue(catalogue));
    window.boxes.clear();
    window.posted_history.clear();
    const std::size_t log_offset = log_text().size();
    EXPECT_FALSE(check_application(app)) << c.torrent_url;
    ASSERT_EQ(window.boxes.size(), 1u) << c.torrent_url;
    EXPECT_EQ(window.boxes[0].text, L"Failed to start download.");
    EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
    EXPECT_TRUE(window.posted_history.empty());
    EXPECT_NE(log_since(log_offset).find(c.log_line), std::string::npos) << c.torrent_url << "\n" << log_text();
  }
}

TEST_F(check_test, refused_initialise_ends_the_check) {
  // An initialise reply carrying an error number counts as no answer: one box, and no download is
  // attempted.
  ASSERT_TRUE(server.set_fault("initialise", R"({"kind":"refuse","err":3})"));
  EXPECT_FALSE(check_application(app));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"could not connect to server, has your session expired?");
  EXPECT_NE(log_text().find("EROR: Could not query server about 'Fenwix'\r\n"), std::string::npos);
}

TEST_F(check_test, an_application_folder_that_cannot_be_made_still_asks_the_server_and_does_nothing_more) {
  // The launcher's registered path two levels down a folder that does not exist.
  app.paths.launcher_command_path = (home.path() / "missing" / "Launcher" / "launcher.exe").wstring();
  // True does not mean that a command was posted. Here the box and the empty history tell that the
  // check stopped.
  EXPECT_TRUE(check_application(app));
  ASSERT_EQ(window.boxes.size(), 1u);
  // Only launcher_command_path was changed, so "missing" in the message shows that the application
  // folder is derived from that path and not from launcher_directory.
  EXPECT_EQ(window.boxes[0].text,
            L"could not create application path\"" + (home.path() / "missing" / "fenwix").wstring() + L"\"");
  EXPECT_EQ(methods(), std::vector<std::string>{"initialise/"});
  EXPECT_TRUE(window.posted_history.empty());
}

}  // namespace
}  // namespace launcher
