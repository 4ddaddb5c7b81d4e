// A download job through the frame's command 8 and timer 20 with the launcher's real torrent
// session against the local swarm (opentracker and velqo-seeder on 127.0.0.1).
#include "flows/download_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "install/patch_request.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "swarm_fixture.h"
#include "util/text.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the application core by hand: a test fills in the torrent path and target folder, sends
// the start command and then, where a download runs, calls the timer handler itself, because the
// fake window only records that a timer is on. Results are read from the window's recorded boxes
// and calls, the log and the disk. The port settings go into the environment before a command can
// open the torrent session, and the session is closed before they are removed.
class torrent_job_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application's session listens on a free range of loopback ports.
    ::setenv("VELQO_TORRENT_PORT_BASE", std::to_string(testing::free_port_range(11)).c_str(), 1);
    ::setenv("VELQO_TORRENT_LOCAL", "1", 1);
    app.main_frame = &window;
    app.session.url_application = "Fenwix";
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    // The first test's package folder carries this version and starts; the second offers a folder
    // named 2009033100 and expects a refusal.
    app.rpc_client->record.version = 2009033101;
    app.download.patch_request = std::make_unique<patch_request>();
  }
  void TearDown() override {
    close_torrent_session(app);
    ::unsetenv("VELQO_TORRENT_PORT_BASE");
    ::unsetenv("VELQO_TORRENT_LOCAL");
  }

  // Members are destroyed in reverse order: app goes first, while the clock it was built with, the
  // window it points to and the sandbox folder still exist.
  testing::sandbox_home home;
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
};

TEST_F(torrent_job_test, command_eight_downloads_the_package_and_the_timer_hands_it_over) {
  const fs::path package = home.path() / "seed" / "2009033101";
  fs::create_directories(package);
  std::string data(2 * 1024 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, and random content makes a missing or
  // misplaced piece show in the final comparison, which zeros would hide.
  std::mt19937 random(11);
  for (auto& c : data) c = static_cast<char>(random());
  std::ofstream(package / "2009033101.exe", std::ios::binary) << data;
  testing::local_swarm swarm;
  const auto torrent = swarm.add(package, home.path() / "2009033101.torrent");
  ASSERT_TRUE(torrent);
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;

  // The folder of all versions, not of this one: the torrent brings its own top folder, so the
  // file lands in Fenwix/2009033101/2009033101.exe.
  const fs::path versions = home.path() / "Fenwix";
  fs::create_directories(versions);
  app.download.torrent_file_path = widen(torrent->torrent_file.string());
  app.download.torrent_directory = widen(versions.string());
  app.on_command(command_id::start_download);
  // The message is evaluated only on failure, when there is at least one box, so boxes[0] exists.
  ASSERT_TRUE(window.boxes.empty()) << narrow(window.boxes[0].text);
  // Must hold before the loop below, which would otherwise end at once without a single timer
  // call.
  ASSERT_TRUE(window.timer_running(timer_id::download));

  // The budget runs on real time, since the transfer does too; the fake clock is advanced by the
  // same 100 ms per round to keep the application's time in step.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (window.timer_running(timer_id::download) && std::chrono::steady_clock::now() < until) {
    app.on_timer(timer_id::download);
    clock.advance(100);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_FALSE(window.timer_running(timer_id::download)) << "not finished within the budget";
  std::wstring calls;
  for (const auto& call : window.calls) calls += call + L"\n";
  EXPECT_NE(calls.find(L"field 0|downloaded Fenwix"), std::wstring::npos) << narrow(calls);
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(window.uninstall_menu_enabled, true);
  // What happens to the package afterwards is the install pipeline's.
  EXPECT_NE(testing::read_file(narrow(app.log->path())).find("Downloading Finished"), std::string::npos);
  EXPECT_EQ(testing::read_file((versions / "2009033101" / "2009033101.exe").string()), data);
}

// A torrent that would fill another version's folder, or put a file beside the version folders,
// fails exactly as a file that is no torrent at all: the same log line and box, nothing written.
TEST_F(torrent_job_test, torrents_that_cannot_start_or_do_not_fit_their_folder_fail_the_start) {
  const fs::path versions = home.path() / "Fenwix";
  fs::create_directories(versions / "2009033100");
  // The seed holds a file of the same name with other text, so any overwrite shows when this one
  // is read back.
  std::ofstream(versions / "2009033100" / "fenwix.exe") << "installed";
  const fs::path seed = home.path() / "seed";
  fs::create_directories(seed / "2009033100");
  std::ofstream(seed / "2009033100" / "fenwix.exe") << "replaced by the server";
  // Nobody serves this address, so the refusals have to come from the torrent itself and not from
  // a swarm.
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/announce";
  const auto other = testing::local_swarm::make_torrent(seed / "2009033100", home.path() / "other.torrent", nowhere);
  // A torrent of a single file has no top folder; started here, it would put fenwix.exe directly
  // beside the version folders.
  const auto single = testing::local_swarm::make_torrent(seed / "2009033100" / "fenwix.exe",
                                                         home.path() / "single.torrent", nowhere);
  ASSERT_TRUE(other && single);
  const fs::path page = home.path() / "2009033101.torrent";
  std::ofstream(page) << "<html><body>404 Not Found</body></html>";

  // All three rounds use the same application, so a refused start must also leave it ready for the
  // next command. The boxes are cleared each time because exactly one is expected per round.
  for (const fs::path& torrent : {page, other->torrent_file, single->torrent_file}) {
    SCOPED_TRACE(torrent.string());
    window.boxes.clear();
    app.download.torrent_file_path = widen(torrent.string());
    app.download.torrent_directory = widen(versions.string());
    app.on_command(command_id::start_download);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode.");
    EXPECT_EQ(app.status.state, launcher_state::stopped);
    EXPECT_FALSE(window.timer_running(timer_id::download));
    // The log keeps growing over the rounds; the torrent's path in the text ties the line to this
    // round.
    EXPECT_NE(testing::read_file(narrow(app.log->path()))
                  .find("EROR: Failed to start torrrent download '" + torrent.string() + "'"),
              std::string::npos);
  }
  // Gives the session's background threads time to write, so that the checks for untouched files
  // do not pass merely by coming too early.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(testing::read_file((versions / "2009033100" / "fenwix.exe").string()), "installed");
  EXPECT_FALSE(fs::exists(versions / "2009033101"));
  EXPECT_FALSE(fs::exists(versions / "fenwix.exe"));
}

}  // namespace
}  // namespace launcher
