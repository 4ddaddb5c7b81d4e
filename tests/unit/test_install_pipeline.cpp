// The install pipeline over a real version folder: unpacking, the DirectX step, the record, and
// what happens after (launch, or the download-complete dialog and its three outcomes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/application_core.h"
#include "fake_window.h"
#include "flows/install_pipeline.h"
#include "flows/launcher_update.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

constexpr int version = 2009033101;

class install_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    app.main_frame = &window;
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    app.rpc_client->record.version = version;
    app.download.patch_request = std::make_unique<patch_request>();
    app.launcher_update = std::make_unique<launcher_update>();
    app.session.url_application = "fenwix";
    app.paths.application_path = (home.path() / "Velqo" / "fenwix").wstring();
    target = home.path() / "Velqo" / "fenwix" / std::to_string(version);
    fs::create_directories(target);
  }

  // A program that leaves a mark in its working folder.
  static void write_program(const fs::path& path, const std::string& mark) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\necho ran > \"" << mark << "\"\n";
    // Downloaded files arrive without the executable bit; the runner adds it.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  std::string log_text() const {
    return read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  bool recorded() { return is_version_installed("Fenwix", version); }

  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  fs::path target;
};

TEST_F(install_test, compressed_package_is_unpacked_set_up_recorded_and_launched) {
  std::ofstream(target / "manifest") << "Version=2009033101;Archive=compressed;";
  write_program(target / "2009033101.exe", "unpacked");
  write_program(target / "directx" / "dxwebsetup.exe", "directx_ran");
  app.status.start_when_downloaded = true;

  install_download(app);

  EXPECT_TRUE(fs::exists(target / "unpacked"));     // ran in the target folder
  EXPECT_TRUE(fs::exists(target / "directx_ran"));  // the setup runs in the target folder too
  EXPECT_FALSE(fs::exists(target / "manifest"));
  EXPECT_TRUE(recorded());
  EXPECT_EQ(window.posted_history, (std::vector<int>{command_id::stop_download, command_id::launch_game}));
  std::vector<std::wstring> activity;
  for (const auto& call : window.calls) {
    if (call.rfind(L"field 0|", 0) == 0) activity.push_back(call.substr(8));
  }
  EXPECT_EQ(activity, (std::vector<std::wstring>{L"decompressing fenwix", L"updating DirectX", L"", L""}));
  const std::string log = log_text();
  EXPECT_NE(log.find("MESS: Decompressing '" + (target / "2009033101.exe").string() + "'"), std::string::npos);
  EXPECT_NE(log.find("MESS: Updating DirectX '" + (target / "directx").string() + "/'"), std::string::npos) << log;
}

TEST_F(install_test, uncompressed_package_keeps_its_manifest_and_runs_no_archive) {
  std::ofstream(target / "manifest") << "Version=2009033101;";
  write_program(target / "2009033101.exe", "unpacked");
  app.status.start_when_downloaded = true;
  install_download(app);
  EXPECT_FALSE(fs::exists(target / "unpacked"));
  EXPECT_TRUE(fs::exists(target / "manifest"));
  EXPECT_TRUE(recorded());
  // A missing DirectX setup only leaves a log line.
  EXPECT_NE(log_text().find("EROR: Failed to Launch '" + (target / "directx" / "dxwebsetup.exe").string() + "' ''"),
            std::string::npos);
}

TEST_F(install_test, archive_that_cannot_start_or_fails_stops_without_a_record) {
  std::ofstream(target / "manifest") << "Archive=compressed;";
  install_download(app);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't unpack archive");
  EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
  EXPECT_TRUE(fs::exists(target / "manifest"));
  EXPECT_FALSE(recorded());

  // An archive that ends with an error (the disk filled while it unpacked) left a partial
  // folder: it is not recorded either.
  std::ofstream(target / "2009033101.exe") << "#!/bin/sh\necho part > partial\nexit 1\n";
  install_download(app);
  ASSERT_EQ(window.boxes.size(), 2u);
  EXPECT_EQ(window.boxes[1].text, L"couldn't unpack archive");
  EXPECT_TRUE(fs::exists(target / "partial"));
  EXPECT_FALSE(recorded());
}

TEST_F(install_test, download_complete_dialog_outcomes) {
  struct outcome_case {
    download_complete_choice choice;
    std::vector<int> posted;
    std::vector<bool> iconized;
    launcher_state state;
  };
  const outcome_case cases[] = {
      {download_complete_choice::start_game, {command_id::stop_download, command_id::launch_game}, {false},
       launcher_state::initial},
      {download_complete_choice::do_not_start, {command_id::stop_download}, {false, true}, launcher_state::stopped},
      {download_complete_choice::closed, {command_id::stop_download}, {false}, launcher_state::initial},
  };
  for (const auto& c : cases) {
    testing::fake_window w;
    app.main_frame = &w;
    app.status.state = launcher_state::initial;
    app.status.start_when_downloaded = false;
    w.download_complete_answer = c.choice;
    install_download(app);
    EXPECT_EQ(w.posted_history, c.posted);
    EXPECT_EQ(w.iconize_history, c.iconized);
    EXPECT_EQ(app.status.state, c.state);
  }
}

TEST_F(install_test, patch_that_cannot_be_applied_writes_no_record) {
  app.download.patch_request->is_patch = true;
  app.download.patch_request->patch_name = L"..";  // names a folder outside the application
  app.rpc_client->record.target_version = 2009040101;
  install_download(app);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't patch application");
  EXPECT_EQ(latest_installed_version("Fenwix"), -1);
}

// A patch that leaves the version the check reads where it was would be fetched again by the
// check that follows: the road ends with a box instead (here the URL names the application
// otherwise than the records the check reads, so the new record goes elsewhere).
TEST_F(install_test, patch_that_does_not_move_the_recorded_version_ends_with_a_box) {
  constexpr int older = 2009030101;
  write_installed_record("Fenwix", older, app.download.torrent_file_path);
  app.session.url_application = "fenwix2";
  app.paths.application_path = (home.path() / "Velqo" / "fenwix2").wstring();
  const fs::path root = home.path() / "Velqo" / "fenwix2";
  fs::create_directories(root / std::to_string(older));
  std::ofstream(root / std::to_string(older) / "game.dat") << "old";
  fs::create_directories(root / "p");
  std::ofstream(root / "p" / "manifest") << "Package=patch;Archive=uncompressed;Base_Ver=" << older
                                         << ";Target_Ver=" << version << ";";
  app.download.patch_request->is_patch = true;
  app.download.patch_request->patch_name = L"p";
  app.rpc_client->record.target_version = version;
  install_download(app);
  EXPECT_TRUE(fs::exists(root / std::to_string(version) / "game.dat"));
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't record the patched version");
  EXPECT_EQ(latest_installed_version("Fenwix"), older);
  EXPECT_NE(log_text().find("EROR: Patched Version 2009033101 is not recorded for 'Fenwix'"), std::string::npos);
  // No check followed (it would have asked the server about the launcher first).
  EXPECT_EQ(log_text().find("query server"), std::string::npos) << log_text();
}

TEST_F(install_test, download_name_during_a_launcher_update) {
  EXPECT_EQ(current_download_name(app), "fenwix");
  app.launcher_update->in_progress = true;
  EXPECT_EQ(current_download_name(app), "launcher");
}

}  // namespace
}  // namespace launcher
