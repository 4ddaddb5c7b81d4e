// The launcher's torrent session against a real swarm on 127.0.0.1: opentracker and
// velqo-seeder as child processes, the session in this process.
#include "transfer/torrent_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bitfield.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "sandbox.h"
#include "swarm_fixture.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using testing::local_swarm;
using testing::read_file;
using testing::swarm_torrent;
namespace fs = std::filesystem;
namespace lt = libtorrent;

void write_random_file(const fs::path& path, std::size_t size, unsigned seed) {
  fs::create_directories(path.parent_path());
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (auto& c : data) c = static_cast<char>(random());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A listening socket that takes connections into its backlog and never answers: a tracker
// that keeps the session waiting.
class silent_listener {
 public:
  explicit silent_listener(int port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  ~silent_listener() { ::close(fd_); }
  silent_listener(const silent_listener&) = delete;
  silent_listener& operator=(const silent_listener&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct poll_result {
  bool ok = false;
  float progress = -1;
  std::int32_t rate = -1;
  std::wstring state = L"untouched";
  float total = -1;
};

poll_result poll_once(torrent_session& session) {
  poll_result r;
  r.ok = session.poll(r.progress, r.rate, r.state, r.total);
  return r;
}

// The files below `folder` that this process holds open or mapped (the session's disk threads
// keep them so while they read and write).
std::vector<std::string> held_files_under(const fs::path& folder) {
  const std::string prefix = fs::canonical(folder).string() + "/";
  std::vector<std::string> held;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(entry.path(), link_ec);
    if (!link_ec && target.string().rfind(prefix, 0) == 0) held.push_back("fd " + target.string());
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) held.push_back("map " + line.substr(at));
  }
  return held;
}

class torrent_session_test : public ::testing::Test {
 protected:
  void SetUp() override {
    options.first_port = testing::free_port_range(options.port_count);
    ASSERT_NE(options.first_port, 0);
    options.local_only = true;
  }

  std::unique_ptr<torrent_session> make_session(int upload_kib = 0, int download_kib = 0) {
    return std::make_unique<torrent_session>("theFenwix Launcher Version - 143", upload_kib, download_kib, nullptr,
                                             options);
  }

  // Polls every 100 ms (as the frame's timer does) until the state text is `wanted` or the budget
  // runs out; every poll must succeed. Returns the states seen.
  std::set<std::wstring> poll_until(torrent_session& session, const std::wstring& wanted,
                                    std::chrono::milliseconds budget, poll_result* last = nullptr) {
    std::set<std::wstring> seen;
    const auto until = std::chrono::steady_clock::now() + budget;
    poll_result previous;
    while (std::chrono::steady_clock::now() < until) {
      const poll_result r = poll_once(session);
      EXPECT_TRUE(r.ok);
      // While checking, progress is the check's; it starts again when the download does.
      if (previous.state == r.state && r.state == L"downloading") {
        EXPECT_GE(r.progress, previous.progress - 1e-6f);
      }
      EXPECT_GE(r.progress, 0.0f);
      EXPECT_LE(r.progress, 1.0f);
      previous = r;
      seen.insert(r.state);
      if (last != nullptr) *last = r;
      if (r.state == wanted) break;
      std::this_thread::sleep_for(100ms);
    }
    return seen;
  }

  // Polls until the state is `wanted` for as long as the transfer moves: the time counts from the
  // last poll that brought progress or a new state, so that a loaded machine that slows the
  // transfer down does not fail it, while one that stops fails within `stall`; `cap` ends the
  // wait in any case.
  void poll_while_moving(torrent_session& session, const std::wstring& wanted, std::chrono::milliseconds stall,
                         std::chrono::milliseconds cap, poll_result& last) {
    const auto end = std::chrono::steady_clock::now() + cap;
    auto moved = std::chrono::steady_clock::now();
    poll_result previous;
    while (std::chrono::steady_clock::now() < end && std::chrono::steady_clock::now() - moved < stall) {
      last = poll_once(session);
      EXPECT_TRUE(last.ok);
      if (last.state == wanted) return;
      if (last.state != previous.state || last.progress > previous.progress) moved = std::chrono::steady_clock::now();
      previous = last;
      std::this_thread::sleep_for(100ms);
    }
  }

  testing::sandbox_home home;
  torrent_session_options options;
};

TEST_F(torrent_session_test, downloads_a_folder_from_the_swarm_and_keeps_it_after_shutdown) {
  const fs::path seed = home.path() / "seed";
  const fs::path package = seed / "2009033101";
  write_random_file(package / "fenwix.bin", 3 * 1024 * 1024 + 123, 1);
  write_random_file(package / "data" / "level.dat", 700 * 1024, 2);
  write_random_file(package / "2009033101.exe", 40 * 1024, 10);
  fs::permissions(package / "2009033101.exe", fs::perms::owner_exec, fs::perm_options::add);
  local_swarm swarm;
  const auto torrent = swarm.add(package, home.path() / "2009033101.torrent");
  ASSERT_TRUE(torrent);
  // velqo-make-torrent makes classic torrents only, announcing to the swarm's tracker.
  const lt::torrent_info made(torrent->torrent_file.string());
  EXPECT_TRUE(made.info_hashes().has_v1());
  EXPECT_FALSE(made.info_hashes().has_v2());
  ASSERT_EQ(made.trackers().size(), 1u);
  EXPECT_EQ(made.trackers()[0].url, swarm.announce_url());
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;

  // The package fills its version's folder in the folder of all versions.
  const fs::path versions = home.path() / "Applications" / "Fenwix";
  fs::create_directories(versions);
  // A file of the version folder that is a second (hard) link to a file elsewhere: the download
  // replaces it, never writes into the other file.
  const fs::path elsewhere = home.path() / "elsewhere.dat";
  write_random_file(elsewhere, 700 * 1024, 3);
  const std::string elsewhere_bytes = read_file(elsewhere);
  fs::create_directories(versions / "2009033101" / "data");
  fs::create_hard_link(elsewhere, versions / "2009033101" / "data" / "level.dat");
  auto session = make_session();
  ASSERT_EQ(session->start(torrent->torrent_file.string(), versions.string(), L"2009033101"), 0);
  ASSERT_TRUE(session->is_tracking());
  EXPECT_EQ(fs::hard_link_count(elsewhere), 1u);

  poll_result last;
  const auto seen = poll_until(*session, L"downloaded", 60s, &last);
  ASSERT_EQ(last.state, L"downloaded") << "the torrent did not finish within the budget";
  EXPECT_FLOAT_EQ(last.progress, 1.0f);
  EXPECT_FLOAT_EQ(last.total, static_cast<float>(3 * 1024 * 1024 + 123 + 700 * 1024 + 40 * 1024));
  EXPECT_EQ(seen.count(L"seeding"), 0u);

  const auto before = std::chrono::steady_clock::now();
  session->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(session->has_session());
  EXPECT_FALSE(poll_once(*session).ok);
  const fs::path target = versions / "2009033101";
  EXPECT_EQ(held_files_under(target), std::vector<std::string>{});
  EXPECT_EQ(read_file(target / "fenwix.bin"), read_file(package / "fenwix.bin"));
  EXPECT_EQ(read_file(target / "data" / "level.dat"), read_file(package / "data" / "level.dat"));
  EXPECT_EQ(read_file(elsewhere), elsewhere_bytes);
  // The package's self-extracting archive arrives executable, as the torrent marks it.
  EXPECT_NE(fs::status(target / "2009033101.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A file the session cannot write (here a folder name taken by a file; a full disk ends the
// same way) fails the poll instead of being resumed for ever.
TEST_F(torrent_session_test, a_file_that_cannot_be_written_fails_the_poll) {
  const fs::path package = home.path() / "seed" / "2009033101";
  write_random_file(package / "fenwix.bin", 256 * 1024, 1);
  write_random_file(package / "data" / "level.dat", 256 * 1024, 2);
  local_swarm swarm;
  const auto torrent = swarm.add(package, home.path() / "2009033101.torrent");
  ASSERT_TRUE(torrent);
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;
  const fs::path versions = home.path() / "Applications" / "Fenwix";
  fs::create_directories(versions / "2009033101");
  { std::ofstream(versions / "2009033101" / "data") << "a file where a folder belongs"; }
  auto session = make_session();
  ASSERT_EQ(session->start(torrent->torrent_file.string(), versions.string(), L"2009033101"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool failed = false;
  while (!failed && std::chrono::steady_clock::now() < deadline) {
    failed = !poll_once(*session).ok;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(failed) << "the poll kept reporting a download that cannot be written";
}

// What the session applies; the speed it holds is measured by local_peers_are_held_to_the_limit.
TEST_F(torrent_session_test, rate_limits_apply_live_and_a_paused_torrent_is_resumed_by_poll) {
  write_random_file(home.path() / "seed" / "patch" / "patch.bin", 256 * 1024, 3);
  const auto torrent = local_swarm::make_torrent(
      home.path() / "seed" / "patch", home.path() / "patch.torrent",
      "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/announce");
  ASSERT_TRUE(torrent);
  const fs::path target = home.path() / "target";
  fs::create_directories(target);

  auto session = make_session(0, 0);
  EXPECT_EQ(session->applied_download_limit(), 0);
  EXPECT_EQ(session->applied_upload_limit(), 0);
  session->set_rate_limits(16, 64);  // KiB/s
  EXPECT_EQ(session->download_limit(), 64 * 1024);
  EXPECT_EQ(session->upload_limit(), 16 * 1024);
  EXPECT_EQ(session->applied_download_limit(), 64 * 1024);
  ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"patch"), 0);
  EXPECT_EQ(session->applied_download_limit(), 64 * 1024);
  EXPECT_EQ(session->applied_upload_limit(), 16 * 1024);
  poll_until(*session, L"downloading", 10s);

  session->set_rate_limits(32, 128);
  EXPECT_EQ(session->applied_download_limit(), 128 * 1024);
  EXPECT_EQ(session->applied_upload_limit(), 32 * 1024);

  // Paused: the next poll reports the torrent's state and resumes it.
  session->pause_all();
  EXPECT_TRUE(session->is_tracked_paused());
  const poll_result paused = poll_once(*session);
  EXPECT_TRUE(paused.ok);
  EXPECT_EQ(paused.state, L"downloading");
  EXPECT_FALSE(session->is_tracked_paused());

  session->set_rate_limits(0, 0);
  EXPECT_EQ(session->applied_download_limit(), 0);
  EXPECT_EQ(session->applied_upload_limit(), 0);
  EXPECT_EQ(session->download_limit(), -1);
  EXPECT_EQ(session->upload_limit(), -1);
}

TEST_F(torrent_session_test, an_unreachable_swarm_leaves_the_torrent_downloading) {
  const fs::path seed = home.path() / "seed";
  write_random_file(seed / "2009033101" / "package.bin", 512 * 1024, 4);
  // Nobody listens on the tracker's port.
  const auto torrent = local_swarm::make_torrent(
      seed / "2009033101", home.path() / "package.torrent",
      "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/announce");
  ASSERT_TRUE(torrent);
  const fs::path target = home.path() / "target";
  fs::create_directories(target);
  auto session = make_session();
  ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"2009033101"), 0);
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    const poll_result r = poll_once(*session);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.state, L"downloaded");
    EXPECT_FLOAT_EQ(r.progress, 0.0f);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(poll_once(*session).state, L"downloading");
}

TEST_F(torrent_session_test, start_fails_for_files_that_are_no_torrent_and_for_a_torrent_added_twice) {
  const fs::path target = home.path() / "target";
  fs::create_directories(target);
  std::ofstream(home.path() / "page.torrent") << "<html>502 Bad Gateway</html>";
  std::ofstream(home.path() / "empty.torrent");
  auto session = make_session();
  for (const char* name : {"page.torrent", "empty.torrent", "missing.torrent"}) {
    EXPECT_EQ(session->start((home.path() / name).string(), target.string(), L"2009033101"), 1) << name;
  }
  std::ifstream page(home.path() / "page.torrent", std::ios::binary);
  EXPECT_EQ(session->start_from_stream(page, target.string(), L"2009033101"), 1);
  EXPECT_FALSE(session->is_tracking());

  // With no tracked torrent, poll says whether the session listens and leaves its outputs alone.
  const poll_result idle = poll_once(*session);
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.state, L"untouched");
  EXPECT_EQ(idle.progress, -1.0f);

  write_random_file(home.path() / "seed" / "a" / "a.bin", 100 * 1024, 5);
  write_random_file(home.path() / "seed" / "b" / "b.bin", 300 * 1024, 6);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/announce";
  const auto first = local_swarm::make_torrent(home.path() / "seed" / "a", home.path() / "a.torrent", nowhere);
  const auto second = local_swarm::make_torrent(home.path() / "seed" / "b", home.path() / "b.torrent", nowhere);
  const auto single = local_swarm::make_torrent(home.path() / "seed" / "a" / "a.bin", home.path() / "c.torrent", nowhere);
  ASSERT_TRUE(first && second && single);

  // A torrent that does not fill the folder it is meant for fails like one that is no torrent,
  // before anything is added: another folder, or a single file beside the folders.
  EXPECT_EQ(session->start(first->torrent_file.string(), target.string(), L"b"), 1);
  std::ifstream misplaced(first->torrent_file, std::ios::binary);
  EXPECT_EQ(session->start_from_stream(misplaced, target.string(), L"b"), 1);
  EXPECT_EQ(session->start(single->torrent_file.string(), target.string(), L"a.bin"), 1);
  EXPECT_FALSE(session->is_tracking());

  std::ifstream first_stream(first->torrent_file, std::ios::binary);
  EXPECT_EQ(session->start_from_stream(first_stream, target.string(), L"a"), 0);
  EXPECT_EQ(session->start(first->torrent_file.string(), target.string(), L"a"), 1) << "the same torrent twice";
  // A second torrent goes to libtorrent but the first stays the tracked one.
  EXPECT_EQ(session->start(second->torrent_file.string(), target.string(), L"b"), 0);
  const poll_result r = poll_once(*session);
  EXPECT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(r.total, 100 * 1024.0f);
}

TEST_F(torrent_session_test, all_listening_ports_taken_fail_the_start_and_the_poll) {
  std::vector<std::unique_ptr<silent_listener>> blockers;
  for (int port = options.first_port; port < options.first_port + options.port_count; ++port) {
    blockers.push_back(std::make_unique<silent_listener>(port, "0.0.0.0"));
    ASSERT_TRUE(blockers.back()->ok()) << port;
  }
  write_random_file(home.path() / "seed" / "a" / "a.bin", 64 * 1024, 7);
  const auto torrent = local_swarm::make_torrent(home.path() / "seed" / "a", home.path() / "a.torrent",
                                                 "http://127.0.0.1:1/announce");
  ASSERT_TRUE(torrent);
  auto session = make_session();
  EXPECT_EQ(session->start(torrent->torrent_file.string(), (home.path() / "target").string(), L"a"), 1);
  EXPECT_FALSE(session->is_listening());
  EXPECT_FALSE(poll_once(*session).ok);

  // Once a port of the range is free again, the next start listens there.
  blockers[4].reset();
  EXPECT_EQ(session->start(torrent->torrent_file.string(), (home.path() / "target").string(), L"a"), 0);
  EXPECT_EQ(session->listen_port(), options.first_port + 4);
  EXPECT_TRUE(poll_once(*session).ok);
}

// Resume data: a sound file is trusted (its pieces count as had without a check), a damaged one
// is ignored and the torrent is checked from scratch. The content on disk has the right size but
// the wrong bytes, and no swarm answers, so the two cases end differently.
TEST_F(torrent_session_test, resume_data_is_read_when_sound_and_ignored_otherwise) {
  const fs::path seed = home.path() / "seed";
  write_random_file(seed / "2009033101" / "game.bin", 1024 * 1024, 8);
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(testing::free_loopback_port()) + "/announce";
  const auto torrent = local_swarm::make_torrent(seed / "2009033101", home.path() / "game.torrent", nowhere);
  const auto other = local_swarm::make_torrent(seed / "2009033101" / "game.bin", home.path() / "other.torrent", nowhere);
  ASSERT_TRUE(torrent && other);
  const auto info = std::make_shared<lt::torrent_info>(torrent->torrent_file.string());
  const auto other_info = std::make_shared<lt::torrent_info>(other->torrent_file.string());

  auto resume_for = [](const lt::torrent_info& about, int pieces) {
    lt::add_torrent_params params;
    params.info_hashes = about.info_hashes();
    params.have_pieces.resize(pieces, true);
    const std::vector<char> buffer = lt::write_resume_data_buf(params);
    return std::string(buffer.begin(), buffer.end());
  };
  std::string compact = resume_for(*info, info->num_pieces());
  compact.insert(1, "10:allocation7:compact");  // keys stay sorted: "allocation" comes first

  struct resume_case {
    const char* name;
    std::string data;
    bool trusted;
  };
  const std::vector<resume_case> cases = {
      {"sound", resume_for(*info, info->num_pieces()), true},
      {"not bencoded", "garbage that is not a resume file", false},
      {"another torrent's", resume_for(*other_info, other_info->num_pieces()), false},
      {"old compact layout", compact, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = home.path() / "target" / c.name;
    write_random_file(target / "2009033101" / "game.bin", 1024 * 1024, 99);  // right size, wrong bytes
    std::ofstream(target / "2009033101.fastresume", std::ios::binary) << c.data;
    auto session = make_session();
    ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"2009033101"), 0);
    if (c.trusted) {
      poll_result last;
      poll_until(*session, L"downloaded", 10s, &last);
      EXPECT_EQ(last.state, L"downloaded");
    } else {
      // Checked from scratch: every piece fails, nothing can be downloaded.
      poll_result last;
      poll_until(*session, L"downloading", 10s, &last);
      std::this_thread::sleep_for(500ms);
      last = poll_once(*session);
      EXPECT_EQ(last.state, L"downloading");
      EXPECT_FLOAT_EQ(last.progress, 0.0f);
    }
  }
}

TEST_F(torrent_session_test, shutdown_returns_at_once_while_the_tracker_does_not_answer) {
  const int tracker_port = testing::free_loopback_port();
  silent_listener tracker(tracker_port);
  ASSERT_TRUE(tracker.ok());
  write_random_file(home.path() / "seed" / "a" / "a.bin", 256 * 1024, 9);
  const auto torrent = local_swarm::make_torrent(home.path() / "seed" / "a", home.path() / "a.torrent",
                                                 "http://127.0.0.1:" + std::to_string(tracker_port) + "/announce");
  ASSERT_TRUE(torrent);
  const fs::path target = home.path() / "target";
  fs::create_directories(target);
  write_random_file(target / "a" / "a.bin", 256 * 1024, 9);  // already complete: checked, then seeding
  auto session = make_session();
  ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"a"), 0);
  poll_until(*session, L"downloaded", 10s);
  const auto before = std::chrono::steady_clock::now();
  session.reset();  // the destructor shuts down
  EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
  EXPECT_TRUE(fs::exists(target / "a" / "a.bin"));
}

// libtorrent exempts peers on loopback and the local networks from the session's limits unless
// told otherwise: the player's limit must hold for them as well.
TEST_F(torrent_session_test, local_peers_are_held_to_the_limit) {
  constexpr int size = 640 * 1024;
  constexpr int limit_kib = 256;
  const fs::path seed = home.path() / "seed";
  write_random_file(seed / "limited" / "limited.bin", size, 11);
  local_swarm swarm;
  const auto torrent = swarm.add(seed / "limited", home.path() / "limited.torrent");
  ASSERT_TRUE(torrent);
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;
  const fs::path target = home.path() / "target";
  fs::create_directories(target);
  auto session = make_session(0, limit_kib);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"limited"), 0);
  poll_result last;
  poll_while_moving(*session, L"downloaded", 30s, 100s, last);
  ASSERT_EQ(last.state, L"downloaded") << "stalled at " << last.progress;
  // Unlimited, loopback takes a fraction of a second; held to the limit, 2.5 s at the least.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GT(seconds, 0.8 * size / (limit_kib * 1024.0)) << "the local peer was not limited";
}

// Closing the session in the middle of a download (the window closed, a switch to the direct
// transfer) leaves no file of the torrent open or mapped once shutdown returns: whatever comes
// next may run or replace them. The wait for that is short and bounded.
TEST_F(torrent_session_test, shutdown_closes_the_files_of_a_download_before_it_returns) {
  const fs::path seed = home.path() / "seed";
  write_random_file(seed / "big" / "big.bin", 6 * 1024 * 1024, 12);
  write_random_file(seed / "big" / "setup.exe", 512 * 1024, 13);
  local_swarm swarm;
  const auto torrent = swarm.add(seed / "big", home.path() / "big.torrent");
  ASSERT_TRUE(torrent);
  std::string error;
  ASSERT_TRUE(swarm.start(&error)) << error;
  const fs::path target = home.path() / "target";
  fs::create_directories(target);
  // The mapped back end keeps the files open (and mapped) between its reads and writes; the
  // launcher's plain calls hold none while no call runs.
  options.disk = torrent_session_options::disk_access::mapped;
  auto session = make_session(0, 512);  // slow enough to be caught half way
  ASSERT_EQ(session->start(torrent->torrent_file.string(), target.string(), L"big"), 0);
  const auto until = std::chrono::steady_clock::now() + 30s;
  poll_result last;
  while (std::chrono::steady_clock::now() < until) {
    last = poll_once(*session);
    if (last.state == L"downloading" && last.progress > 0.05f) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(last.state, L"downloading");
  ASSERT_LT(last.progress, 0.9f);
  ASSERT_FALSE(held_files_under(target).empty()) << "the download holds no file: nothing to show";

  const auto before = std::chrono::steady_clock::now();
  session->shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  RecordProperty("shutdown_ms", static_cast<int>(took.count()));
  std::printf("shutdown during a download took %d ms\n", static_cast<int>(took.count()));
  EXPECT_EQ(held_files_under(target), std::vector<std::string>{});
  EXPECT_LT(took, 3500ms);
  EXPECT_TRUE(fs::exists(target / "big" / "big.bin"));
}

}  // namespace
}  // namespace launcher
