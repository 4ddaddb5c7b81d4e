// The room a download and its install need, judged before they write, on a small file system of
// the test's own: a size-limited tmpfs over the application folder, mounted in a private mount
// namespace (nothing of it is seen outside this process). Without the right to make one they skip.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "flows/application_check.h"
#include "flows/download_job.h"
#include "flows/install_pipeline.h"
#include "install/disk_space.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "platform/disk_space.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t mib = 1048576;

std::string catalogue(std::int64_t size, std::int64_t patch_size) {
  return R"({"applications": {"Fenwix": {"version": 2009033101, "size": )" + std::to_string(size) +
         R"(, "torrent_url": "/files/2009033101.torrent", "executable": "fenwix.exe",
         "patches": [{"from": 2009030101, "to": 2009033101, "torrent_url": "/files/2009030101_2009033101.torrent",
         "size": )" +
         std::to_string(patch_size) + "}]}}}";
}

class disk_space_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    server.write_file("files/2009033101.torrent", "full package torrent");
    server.write_file("files/2009030101_2009033101.torrent", "patch torrent");
    velqo = home.path() / "Program Files" / "Velqo";
    fs::create_directories(velqo / "Launcher");
    fs::create_directories(velqo / "fenwix");
    // Only this thread (the test's) and the threads it starts see the private mount.
    if (::unshare(CLONE_NEWNS) != 0) {
      GTEST_SKIP() << "no private mount namespace here (" << std::strerror(errno) << "): needs root";
    }
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("velqo-test", (velqo / "fenwix").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700"), 0)
        << std::strerror(errno);
    mounted = true;
    app.main_frame = &window;
    app.download.patch_request = std::make_unique<patch_request>();
    app.paths.launcher_command_path = (velqo / "Launcher" / "launcher.exe").wstring();
    app.paths.launcher_directory = (velqo / "Launcher").wstring();
    app.session.url_application = "fenwix";
    app.session.server_host = server.server();
    app.session.session_id = "disk-session";
    create_rpc_client(app);
  }

  void TearDown() override {
    if (mounted) ::umount2((velqo / "fenwix").c_str(), MNT_DETACH);
  }

  void serve(std::int64_t size, std::int64_t patch_size) {
    ASSERT_TRUE(server.replace_catalogue(catalogue(size, patch_size)));
    server.clear_requests();
    window.boxes.clear();
    window.posted_history.clear();
  }

  void install_base(std::int64_t bytes) {
    const fs::path folder = velqo / "fenwix" / "2009030101";
    fs::create_directories(folder / "data");
    std::ofstream(folder / "fenwix.exe", std::ios::binary) << std::string(static_cast<std::size_t>(bytes / 2), 'x');
    std::ofstream(folder / "data" / "level.dat", std::ios::binary)
        << std::string(static_cast<std::size_t>(bytes - bytes / 2), 'y');
    const std::wstring key = record_key_path("Fenwix", 2009030101);
    create_key(registry_root::classes_root, key);
    ASSERT_TRUE(write_string(registry_root::classes_root, key, L"", L"downloaded"));
  }

  [[nodiscard]] std::size_t fetched_torrents() const {
    std::size_t count = 0;
    for (const auto& r : server.requests()) count += r.path.find(".torrent") != std::string::npos ? 1 : 0;
    return count;
  }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }

  std::wstring refusal(long long needed_mb, long long free_mb) const {
    return L"Not enough disk space for Fenwix 2009033101: " + std::to_wstring(needed_mb) + L" MB needed in " +
           (velqo / "fenwix").wstring() + L", " + std::to_wstring(free_mb) + L" MB free.";
  }

  testing::rpc_game_server server;
  testing::fake_clock clock;
  testing::fake_window window;
  application_core app{clock};
  fs::path velqo;
  bool mounted = false;
};

TEST_F(disk_space_test, a_full_package_needs_twice_its_size_and_starts_nothing_when_that_does_not_fit) {
  struct full_case {
    std::int64_t size;
    bool fits;
    int needed_mb;  // shown rounded up
  };
  // 4 MB free: the archive and what it unpacks to. The fitting case last: its torrent file
  // takes room.
  const full_case cases[] = {{3 * mib, false, 6}, {2 * mib + 1, false, 5}, {2 * mib, true, 0}};
  for (const auto& c : cases) {
    serve(c.size, 1000);
    const bool result = check_application(app);
    if (c.fits) {
      EXPECT_TRUE(result) << c.size;
      EXPECT_TRUE(window.boxes.empty()) << c.size;
      EXPECT_EQ(fetched_torrents(), 1u) << c.size;
      EXPECT_EQ(window.posted_history, std::vector<int>{command_id::prompt_then_download});
      continue;
    }
    EXPECT_FALSE(result) << c.size;
    ASSERT_EQ(window.boxes.size(), 1u) << c.size;
    EXPECT_EQ(window.boxes[0].text, refusal(c.needed_mb, 4));
    EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
    EXPECT_EQ(window.boxes[0].icon, box_icon::error);
    EXPECT_EQ(fetched_torrents(), 0u) << "a download began";
    EXPECT_TRUE(window.posted_history.empty());
    EXPECT_NE(log_text().find("EROR: " + narrow(refusal(c.needed_mb, 4))), std::string::npos) << log_text();
  }
}

// Sizes of today's packages: a file system of 41 GiB (a tmpfs takes no memory for room it does
// not fill) holds a full package of 20 GiB and what it unpacks to, not one of 21 GiB; the size
// the download job keeps is the server's, whole.
TEST_F(disk_space_test, packages_past_32_bits_are_weighed_whole) {
  constexpr std::int64_t gib = 1024 * mib;
  ASSERT_EQ(::mount("velqo-test", (velqo / "fenwix").c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                    "size=41g,mode=0700"),
            0)
      << std::strerror(errno);
  std::uint64_t free_bytes = 0;
  ASSERT_TRUE(platform::free_disk_space((velqo / "fenwix").wstring(), free_bytes));
  ASSERT_EQ(free_bytes, static_cast<std::uint64_t>(41 * gib));
  const long long free_mb = 41 * 1024;
  const struct {
    std::int64_t size;
    long long needed_mb;  // 0: it fits
  } cases[] = {
      {21 * gib, 42 * 1024},
      {41 * gib / 2 + 1, 41 * 1024 + 1},
      // Twice the largest size still counts whole, rounded up.
      {INT64_MAX, 17592186044416},
      {20 * gib, 0},
  };
  for (const auto& c : cases) {
    serve(c.size, 1000);
    app.download.expected_download_size = 0;
    const bool result = check_application(app);
    if (c.needed_mb == 0) {
      EXPECT_TRUE(result) << c.size;
      EXPECT_TRUE(window.boxes.empty()) << c.size;
      EXPECT_EQ(app.download.expected_download_size, c.size);
      EXPECT_EQ(window.posted_history, std::vector<int>{command_id::prompt_then_download});
      continue;
    }
    EXPECT_FALSE(result) << c.size;
    ASSERT_EQ(window.boxes.size(), 1u) << c.size;
    EXPECT_EQ(window.boxes[0].text, refusal(c.needed_mb, free_mb));
    EXPECT_EQ(fetched_torrents(), 0u) << "a download began";
  }

  // A patch of 20 GiB over a base of 1 MiB fits; one that leaves no room for the base does not.
  fs::remove(velqo / "fenwix" / "2009033101.torrent");
  install_base(1 * mib);
  for (const std::int64_t patch_size : {41 * gib - mib + 1, 20 * gib}) {
    serve(100 * gib, patch_size);
    app.download.patch_request->is_patch = false;
    const bool result = check_application(app);
    EXPECT_EQ(result, patch_size == 20 * gib) << patch_size;
    if (result) {
      EXPECT_EQ(app.download.expected_download_size, 20 * gib);
    }
  }
}

TEST_F(disk_space_test, a_patch_needs_its_size_and_a_copy_of_the_base_version) {
  install_base(1 * mib);  // leaves 3 MB free
  struct patch_case {
    std::int64_t patch_size;
    bool fits;
  };
  const patch_case cases[] = {{2 * mib + 1, false}, {2 * mib, true}};
  for (const auto& c : cases) {
    serve(100 * mib, c.patch_size);  // the full package would never fit
    app.download.patch_request->is_patch = false;
    const bool result = check_application(app);
    if (c.fits) {
      EXPECT_TRUE(result);
      EXPECT_TRUE(window.boxes.empty());
      EXPECT_TRUE(app.download.patch_request->is_patch);
      EXPECT_EQ(window.posted_history, std::vector<int>{command_id::start_download});
      continue;
    }
    EXPECT_FALSE(result);
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text, refusal(4, 3));
    EXPECT_FALSE(app.download.patch_request->is_patch) << "a refused patch stays no pending patch";
    EXPECT_EQ(fetched_torrents(), 0u);
    EXPECT_TRUE(window.posted_history.empty());
  }
}

TEST_F(disk_space_test, the_base_version_is_measured_without_following_links) {
  install_base(1 * mib);
  const fs::path base = velqo / "fenwix" / "2009030101";
  // A link to something large outside counts as the link it is.
  fs::create_symlink("/usr", base / "outside");
  const std::uint64_t size = tree_size(base.wstring());
  EXPECT_GE(size, static_cast<std::uint64_t>(mib));
  EXPECT_LT(size, static_cast<std::uint64_t>(mib) + 64);
  EXPECT_EQ(tree_size((velqo / "fenwix" / "missing").wstring()), 0u);
}

// A disk that filled while the package came: the install writes nothing, records nothing and
// shows the failure box of its kind; what is installed stays as it was.
TEST_F(disk_space_test, an_install_that_no_longer_fits_writes_and_records_nothing) {
  install_base(1 * mib);
  app.paths.application_path = (velqo / "fenwix").wstring();
  app.rpc_client->record.version = 2009033101;
  app.rpc_client->record.target_version = 2009033101;
  const fs::path fenwix = velqo / "fenwix";
  const std::string base_before = testing::read_file(fenwix / "2009030101" / "fenwix.exe");

  // A patch of 1.5 MB over a base of 1 MB, with 1.5 MB left.
  fs::create_directories(fenwix / "2009030101_2009033101");
  std::ofstream(fenwix / "2009030101_2009033101" / "fenwix.exe", std::ios::binary)
      << std::string(static_cast<std::size_t>(mib + mib / 2), 'p');
  std::ofstream(fenwix / "2009030101_2009033101" / "manifest")
      << "Application=fenwix;Package=patch;Archive=uncompressed;Base_Ver=2009030101;Target_Ver=2009033101;";
  app.download.patch_request->is_patch = true;
  app.download.patch_request->patch_name = L"2009030101_2009033101";
  install_download(app);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't patch application");
  EXPECT_FALSE(fs::exists(fenwix / "2009033101")) << "the new version was begun";
  EXPECT_TRUE(fs::exists(fenwix / "2009030101_2009033101" / "fenwix.exe")) << "the patch was thrown away";
  EXPECT_FALSE(app.download.patch_request->is_patch);
  fs::remove_all(fenwix / "2009030101_2009033101");

  // A compressed package of 1 MB that would unpack beside itself, with half a MB left.
  window.boxes.clear();
  const fs::path target = fenwix / "2009033101";
  fs::create_directories(target);
  {
    std::ofstream archive(target / "2009033101.exe", std::ios::binary);
    archive << "#!/bin/sh\ntouch unpacked\nexit 0\n" << std::string(static_cast<std::size_t>(mib), '#');
  }
  fs::permissions(target / "2009033101.exe", fs::perms::owner_all);
  std::ofstream(target / "manifest")
      << "Application=fenwix;Version=2009033101;Package=distribution;Archive=compressed;";
  std::uint64_t free_now = 0;
  ASSERT_TRUE(platform::free_disk_space(fenwix.wstring(), free_now));
  {
    // Fill the disk until less than the package is left.
    std::ofstream filler(fenwix / "filler", std::ios::binary);
    filler << std::string(static_cast<std::size_t>(free_now - mib / 2), 'f');
  }
  install_download(app);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"couldn't unpack archive");
  EXPECT_FALSE(fs::exists(target / "unpacked")) << "the archive ran";

  EXPECT_EQ(latest_installed_version("Fenwix"), 2009030101) << "a version was recorded";
  EXPECT_EQ(testing::read_file(fenwix / "2009030101" / "fenwix.exe"), base_before);
  const std::string log = log_text();
  EXPECT_NE(log.find("EROR: Not enough disk space for Fenwix 2009033101: 3 MB needed in "), std::string::npos) << log;
}

// A direct download that fills the disk ends as a failed download, not as a package to install.
TEST_F(disk_space_test, a_direct_download_that_fills_the_disk_fails) {
  server.write_sparse_file("files/2009033101.exe", 8 * static_cast<std::uint64_t>(mib));
  app.paths.application_path = (velqo / "fenwix").wstring();
  app.transfer.direct_download_mode = true;
  app.download.direct_mode_shown = true;
  app.download.direct_download_url = server.https_url("/files/2009033101.exe");
  app.download.direct_download_target = (velqo / "fenwix" / "2009033101.exe").string();
  app.download.expected_download_size = 8 * mib;
  on_start_download(app);
  ASSERT_TRUE(app.download.direct_transfer_running);
  for (int i = 0; i < 100000 && app.download.direct_transfer_running; ++i) {
    clock.advance(10);
    on_download_timer(app);
  }
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"Failed to start download. Check Firewall and Internet options.");
  EXPECT_EQ(latest_installed_version("Fenwix"), -1);
}

}  // namespace
}  // namespace launcher
