// One install at a time on a machine: two launchers that install the same version at once take
// turns writing its folder; one that cannot get its turn in time fails without a record. A
// launcher with a window waits on a timer, so that its window keeps answering meanwhile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/application_core.h"
#include "fake_window.h"
#include "flows/install_pipeline.h"
#include "flows/launcher_update.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "platform/file_lock.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr int version = 2009033101;

class install_lock_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    target = home.path() / "Velqo" / "fenwix" / std::to_string(version);
    fs::create_directories(target / "directx");
    std::ofstream(target / "manifest") << "Version=2009033101;Archive=compressed;";
    std::ofstream(target / "2009033101.exe") << "#!/bin/sh\necho ran >> unpacked\n";
    // The DirectX step (every install runs it) notes when another install writes at the same
    // time, and takes a while.
    std::ofstream(target / "directx" / "dxwebsetup.exe") << "#!/bin/sh\n"
                                                             "if [ -e busy ]; then echo overlap >> overlaps; fi\n"
                                                             "touch busy; sleep 0.4; rm busy\n";
  }

  // A launcher about to install the downloaded package.
  void prepare(application_core& app, testing::fake_window& window) {
    app.main_frame = &window;
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    app.rpc_client->record.version = version;
    app.download.patch_request = std::make_unique<patch_request>();
    app.launcher_update = std::make_unique<launcher_update>();
    app.session.url_application = "fenwix";
    app.paths.application_path = (home.path() / "Velqo" / "fenwix").wstring();
    app.status.start_when_downloaded = true;
  }

  // Ticks the install-lock timer (in real time: the other launcher is a real process) while it
  // runs, at most `budget`; true when the wait ended.
  static bool tick_until_done(application_core& app, testing::fake_window& window,
                              std::chrono::seconds budget = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + budget;
    while (window.timer_running(timer_id::install_lock)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      app.on_timer(timer_id::install_lock);
    }
    return true;
  }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  testing::fake_clock clock;
  fs::path target;
};

TEST_F(install_lock_test, two_launchers_installing_at_once_take_turns) {
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    testing::fake_window window;
    application_core app(clock);
    prepare(app, window);
    install_download(app);
    ::_exit(tick_until_done(app, window) && is_version_installed("Fenwix", version) ? 0 : 1);
  }
  testing::fake_window window;
  {
    application_core app(clock);
    prepare(app, window);
    install_download(app);
    EXPECT_TRUE(tick_until_done(app, window));
    EXPECT_TRUE(is_version_installed("Fenwix", version));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(target / "overlaps")) << testing::read_file(target / "overlaps");
  EXPECT_TRUE(window.boxes.empty());
}

TEST_F(install_lock_test, another_install_that_does_not_finish_in_time_fails_without_a_record) {
  std::unique_ptr<platform::file_lock> other;
  long error = 0;
  ASSERT_EQ(platform::lock_file((home.path() / "install.lock").wstring(), 0, other, error),
            platform::lock_result::taken);
  testing::fake_window window;
  application_core app(clock);
  prepare(app, window);
  app.download.install_lock_wait_ms = 300;
  install_download(app);
  // The install returned to the event loop: the window shows why it waits and answers Exit.
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(window.fields[0], L"waiting for another launcher");
  EXPECT_TRUE(window.timer_running(timer_id::install_lock));
  app.on_timer(timer_id::install_lock);
  EXPECT_TRUE(window.boxes.empty());
  clock.advance(300);
  app.on_timer(timer_id::install_lock);
  EXPECT_FALSE(window.timer_running(timer_id::install_lock));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text,
            L"Another launcher is installing Fenwix at the moment. Please try again when it has finished.");
  EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
  EXPECT_FALSE(fs::exists(target / "unpacked"));
  EXPECT_FALSE(is_version_installed("Fenwix", version));
  EXPECT_EQ(window.posted_history, std::vector<int>{command_id::stop_download});
  EXPECT_NE(window.fields[0], L"waiting for another launcher");
  const std::string log = log_text();
  EXPECT_NE(log.find("MESS: Waiting For Another Install '" + (home.path() / "install.lock").string() + "'"),
            std::string::npos) << log;
  EXPECT_NE(log.find("EROR: Could not lock '" + (home.path() / "install.lock").string() + "' for installing"),
            std::string::npos) << log;
}

TEST_F(install_lock_test, the_install_goes_on_at_the_tick_after_the_other_launcher_is_done) {
  auto other = std::make_unique<std::unique_ptr<platform::file_lock>>();
  long error = 0;
  ASSERT_EQ(platform::lock_file((home.path() / "install.lock").wstring(), 0, *other, error),
            platform::lock_result::taken);
  testing::fake_window window;
  application_core app(clock);
  prepare(app, window);
  install_download(app);
  app.on_timer(timer_id::install_lock);
  EXPECT_FALSE(fs::exists(target / "unpacked"));
  other.reset();
  clock.advance(1000);
  app.on_timer(timer_id::install_lock);
  EXPECT_FALSE(window.timer_running(timer_id::install_lock));
  EXPECT_TRUE(fs::exists(target / "unpacked"));
  EXPECT_TRUE(is_version_installed("Fenwix", version));
  EXPECT_TRUE(window.boxes.empty());
  EXPECT_EQ(window.posted_history.front(), command_id::stop_download);
  EXPECT_EQ(std::count(window.posted_history.begin(), window.posted_history.end(), command_id::stop_download), 1);
}

}  // namespace
}  // namespace launcher
