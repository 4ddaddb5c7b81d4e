// File downloads against the substitute game server: synchronous into a file or a stream, and
// the asynchronous one that only moves while it is polled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "rpc/file_downloads.h"
#include "rpc/json_rpc_client.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"

namespace launcher {
namespace {

using testing::rpc_game_server;
using testing::read_file;

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
  return text;
}

class rpc_download : public testing::sandbox_test {
 protected:
  rpc_download() : client(server.server(), "42") {
    client.set_secure(true);
    client.set_time_limits(5000, 30000);
    server.write_file("files/small.torrent", "d8:announce0:e");
    server.write_file("files/big.exe", big);
  }

  std::string target(const std::string& name) const { return (home.path() / name).string(); }

  // Polls as the frame's timer does, every 10 ms, until the transfer ends or the budget is spent.
  bool poll_to_end(std::chrono::seconds budget = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (files.poll_download()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  const std::string big = pattern(3 * 1024 * 1024 + 17);
  rpc_game_server server;
  json_rpc_client client;
  file_downloads files{client};
};

TEST_F(rpc_download, a_file_arrives_whole_and_replaces_what_was_there) {
  std::filesystem::create_directories(home.path());
  { std::ofstream(target("x.exe")) << std::string(5 * 1024 * 1024, 'o'); }
  ASSERT_TRUE(files.download_to_file(server.https_url("/files/big.exe"), target("x.exe")));
  EXPECT_TRUE(read_file(target("x.exe")) == big);

  std::ostringstream stream;
  ASSERT_TRUE(files.download_to_stream(server.https_url("/files/small.torrent"), stream));
  EXPECT_EQ(stream.str(), "d8:announce0:e");
}

TEST_F(rpc_download, an_error_page_is_a_failed_download) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(files.download_to_file(server.https_url("/files/missing.torrent"), target("m.torrent")));
  std::ostringstream stream;
  EXPECT_FALSE(files.download_to_stream(server.https_url("/files/missing.torrent"), stream));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("libcurl reported: the server answered with HTTP status 404"),
            std::string::npos);
}

TEST_F(rpc_download, a_missing_folder_fails_before_any_request) {
  const std::string path = target("no/such/folder/x.torrent");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(files.download_to_file(server.https_url("/files/small.torrent"), path));
  EXPECT_FALSE(files.start_download(server.https_url("/files/big.exe"), path));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error opening " + path + " for output.\nError opening " + path + ".part for output.\n");
  EXPECT_FALSE(files.download_running());
  EXPECT_FALSE(files.poll_download());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(rpc_download, a_broken_transfer_fails_and_keeps_what_arrived) {
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","after_bytes":1000})"));
  const std::string url = server.https_url("/files/big.exe");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(files.download_to_file(url, target("b.exe")));
  const std::string error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(error.rfind("\n\nError: unable to download \"" + url + "\"\nlibcurl reported: ", 0), 0u) << error;
  EXPECT_EQ(error.back(), '\n');
  EXPECT_EQ(read_file(target("b.exe")), big.substr(0, 1000));
}

TEST_F(rpc_download, a_full_disk_is_a_failed_download) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(files.download_to_file(server.https_url("/files/big.exe"), "/dev/full"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error"), std::string::npos);
}

// Torrent files, manifests, archives and launcher files decide what runs: only https from an
// allowed game server host. A refused URL neither touches the network nor the local file.
TEST_F(rpc_download, only_https_urls_of_allowed_hosts_are_fetched) {
  { std::ofstream(target("keep.torrent")) << "kept"; }
  const std::string refused[] = {
      server.http_url("/files/small.torrent"),
      "https://localhost:" + std::to_string(server.https_port()) + "/files/small.torrent",
      "file://" + server.root().string() + "/files/small.torrent",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(files.download_to_file(url, target("keep.torrent")));
    std::ostringstream stream;
    EXPECT_FALSE(files.download_to_stream(url, stream));
    EXPECT_FALSE(files.start_download(url, target("keep.torrent")));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("Error: unable to download \"" + url + "\""), std::string::npos);
    EXPECT_TRUE(stream.str().empty());
    EXPECT_FALSE(files.download_running());
  }
  EXPECT_EQ(read_file(target("keep.torrent")), "kept");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(rpc_download, the_polled_transfer_runs_to_the_end) {
  EXPECT_FALSE(files.poll_download());  // none running
  files.cancel_download();

  ASSERT_TRUE(files.start_download(server.https_url("/files/big.exe"), target("big.exe")));
  EXPECT_TRUE(files.download_running());
  EXPECT_TRUE(server.requests().empty());  // nothing moves before the first poll
  ASSERT_TRUE(poll_to_end());
  EXPECT_FALSE(files.download_running());
  EXPECT_EQ(downloaded_bytes, static_cast<double>(big.size()));
  EXPECT_TRUE(read_file(target("big.exe")) == big);
  EXPECT_FALSE(files.poll_download());

  // The count stays until the next transfer reports progress.
  ASSERT_TRUE(files.start_download(server.https_url("/files/small.torrent"), target("s.torrent")));
  EXPECT_EQ(downloaded_bytes, static_cast<double>(big.size()));
  ASSERT_TRUE(poll_to_end());
  EXPECT_EQ(downloaded_bytes, 14.0);
}

TEST_F(rpc_download, the_polled_transfer_ends_on_error_pages_and_breaks) {
  ASSERT_TRUE(files.start_download(server.https_url("/files/small.torrent"), target("s.torrent")));
  ASSERT_TRUE(poll_to_end());
  EXPECT_TRUE(files.download_succeeded());

  // An error page is not the file and no part of it.
  ASSERT_TRUE(files.start_download(server.https_url("/files/missing.exe"), target("m.exe")));
  ASSERT_TRUE(poll_to_end());
  EXPECT_FALSE(std::filesystem::exists(target("m.exe")));
  EXPECT_EQ(read_file(target("m.exe.part")), "");
  EXPECT_FALSE(files.download_succeeded());

  // A broken transfer keeps what arrived in the part, never under the file's name.
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","after_bytes":70000})"));
  ASSERT_TRUE(files.start_download(server.https_url("/files/big.exe"), target("b.exe")));
  ASSERT_TRUE(poll_to_end());
  EXPECT_FALSE(std::filesystem::exists(target("b.exe")));
  EXPECT_EQ(read_file(target("b.exe.part")), big.substr(0, 70000));
  EXPECT_FALSE(files.download_succeeded());
}

// A server that goes silent ends the polled transfer after the silence it tolerates, as a
// failed one; time the launcher spends between polls does not count as silence.
TEST_F(rpc_download, a_silent_server_ends_the_polled_transfer_as_failed) {
  testing::rpc_environment_override stall("VELQO_RPC_STALL_TIMEOUT_MS", "700");
  json_rpc_client watched(server.server(), "42");
  watched.set_secure(true);
  file_downloads watched_files(watched);
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"none","delay_ms":8000})"));
  ASSERT_TRUE(watched_files.start_download(server.https_url("/files/big.exe"), target("q.exe")));
  const auto start = std::chrono::steady_clock::now();
  while (watched_files.poll_download() && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(watched_files.download_running());
  EXPECT_FALSE(watched_files.download_succeeded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"slow","bytes_per_second":400000})"));
  ASSERT_TRUE(watched_files.start_download(server.https_url("/files/big.exe"), target("r.exe")));
  ASSERT_TRUE(watched_files.poll_download());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the launcher busy elsewhere
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (watched_files.poll_download() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(watched_files.download_succeeded());
  EXPECT_EQ(read_file(target("r.exe")), big);
}

TEST_F(rpc_download, cancel_stops_the_transfer_and_closes_its_file) {
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"slow","bytes_per_second":200000})"));
  ASSERT_TRUE(files.start_download(server.https_url("/files/big.exe"), target("c.exe")));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(files.poll_download());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  files.cancel_download();
  EXPECT_FALSE(files.download_running());
  EXPECT_FALSE(files.poll_download());
  files.cancel_download();  // a second time does nothing
  EXPECT_FALSE(std::filesystem::exists(target("c.exe")));
  const std::string partial = read_file(target("c.exe.part"));
  EXPECT_LT(partial.size(), big.size());
  EXPECT_EQ(partial, big.substr(0, partial.size()));
}

// A transfer cut again and again (the network lost, the launcher closed) goes on each time from
// the bytes already on disk, asking only for the rest, and ends byte-exact under its name.
TEST_F(rpc_download, a_cut_transfer_resumes_from_what_arrived_and_ends_byte_exact) {
  const std::string url = server.https_url("/files/big.exe");
  std::uint64_t had = 0;
  for (const std::uint64_t cut : {70000u, 1500001u, 3000000u}) {
    ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","times":1,"after_bytes":)" +
                                                       std::to_string(cut) + "}"));
    ASSERT_TRUE(files.start_download(url, target("r.exe")));
    ASSERT_TRUE(poll_to_end());
    EXPECT_FALSE(files.download_succeeded());
    EXPECT_FALSE(std::filesystem::exists(target("r.exe")));
    EXPECT_TRUE(read_file(target("r.exe.part")) == big.substr(0, cut)) << cut;
    EXPECT_EQ(server.sent("/files/big.exe"), cut - had) << "asked for more than the rest at " << had;
    had = cut;
  }
  // The launcher closed in between: a new client finds the part and resumes it.
  json_rpc_client next(server.server(), "42");
  next.set_secure(true);
  next.set_time_limits(5000, 30000);
  file_downloads next_files(next);
  ASSERT_TRUE(next_files.start_download(url, target("r.exe")));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (next_files.poll_download() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(next_files.download_succeeded());
  EXPECT_EQ(server.sent("/files/big.exe"), big.size() - had);
  EXPECT_EQ(downloaded_bytes, static_cast<double>(big.size()));
  EXPECT_TRUE(read_file(target("r.exe")) == big);
  EXPECT_FALSE(std::filesystem::exists(target("r.exe.part")));
  EXPECT_FALSE(std::filesystem::exists(target("r.exe.part.validator")));
}

// A file past 4 GiB (sparse on both sides, so it costs no disk) whose part holds its first 4 GiB:
// the rest is asked for and sent from an offset past 32 bits, and the file ends whole.
TEST_F(rpc_download, a_part_past_four_gibibytes_resumes_where_it_ends) {
  constexpr std::uint64_t kept = std::uint64_t{1} << 32;
  const std::string tail = pattern(3 * 1024 * 1024 + 17);
  const std::uint64_t size = kept + tail.size();
  server.write_sparse_file("files/huge.exe", kept);
  {
    std::ofstream out(server.root() / "files" / "huge.exe", std::ios::binary | std::ios::app);
    out << tail;
  }
  const std::string url = server.https_url("/files/huge.exe");
  // A first transfer cut at once leaves the part and its validator; the part then holds 4 GiB.
  ASSERT_TRUE(server.set_fault("/files/huge.exe", R"({"kind":"broken","times":1,"after_bytes":1000})"));
  ASSERT_TRUE(files.start_download(url, target("huge.exe")));
  ASSERT_TRUE(poll_to_end());
  ASSERT_FALSE(files.download_succeeded());
  // The part now holds 4 GiB, and its resume record says so.
  std::filesystem::resize_file(target("huge.exe.part"), kept);
  {
    std::ifstream in(target("huge.exe.part.validator"));
    std::string address, validator;
    ASSERT_TRUE(std::getline(in, address) && std::getline(in, validator));
    std::ofstream(target("huge.exe.part.validator"), std::ios::trunc) << address << '\n' << validator << '\n' << kept << '\n';
  }

  ASSERT_TRUE(files.start_download(url, target("huge.exe")));
  ASSERT_TRUE(poll_to_end(std::chrono::seconds(60)));
  EXPECT_TRUE(files.download_succeeded());
  EXPECT_EQ(server.sent("/files/huge.exe"), tail.size());
  EXPECT_EQ(downloaded_bytes, static_cast<double>(size));
  ASSERT_EQ(std::filesystem::file_size(target("huge.exe")), size);
  std::ifstream in(target("huge.exe"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kept));
  std::string arrived(tail.size(), '\0');
  in.read(arrived.data(), static_cast<std::streamsize>(arrived.size()));
  EXPECT_TRUE(arrived == tail) << "the rest did not land past 4 GiB";
}

// The part is resumed only while the server has the same file: a new file with the same name and
// size, a server that ignores ranges, and another URL for the same place each send it whole.
TEST_F(rpc_download, a_part_of_another_file_is_replaced_by_the_whole_new_one) {
  const std::string url = server.https_url("/files/big.exe");
  const auto cut_at = [&](std::uint64_t cut) {
    ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","times":1,"after_bytes":)" +
                                                       std::to_string(cut) + "}"));
    ASSERT_TRUE(files.start_download(url, target("n.exe")));
    ASSERT_TRUE(poll_to_end());
    ASSERT_EQ(read_file(target("n.exe.part")).size(), cut);
  };
  const auto finish = [&](const std::string& from, const std::string& expected) {
    ASSERT_TRUE(files.start_download(from, target("n.exe")));
    ASSERT_TRUE(poll_to_end());
    EXPECT_TRUE(files.download_succeeded());
    EXPECT_TRUE(read_file(target("n.exe")) == expected);
    EXPECT_FALSE(std::filesystem::exists(target("n.exe.part")));
  };

  cut_at(100000);
  std::string changed = big;
  for (std::size_t i = 0; i < changed.size(); i += 4096) changed[i] = static_cast<char>(~changed[i]);
  server.write_file("files/big.exe", changed);
  finish(url, changed);
  EXPECT_EQ(server.sent("/files/big.exe"), changed.size());

  cut_at(200000);
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"ranges":false,"times":1})"));
  finish(url, changed);
  EXPECT_EQ(server.sent("/files/big.exe"), changed.size());

  cut_at(300000);
  server.write_file("files/other.exe", big);
  finish(server.https_url("/files/other.exe"), big);
  EXPECT_EQ(server.sent("/files/other.exe"), big.size());
}

// Nothing but the rest of the very file the part was recorded with is appended to it. A 206 that
// names another version of the file (a server that ignores If-Range; by ETag, or by Last-Modified
// where there is no ETag) or starts elsewhere than where the part ends, and a 416 with a page or
// without (the file on a server that ignores If-Range became as short as the part), drop the
// part, and the same transfer fetches the whole file: never a spliced file, never the part taken
// for the download.
TEST_F(rpc_download, a_reply_that_does_not_continue_the_part_drops_it_for_the_whole_file) {
  const std::string url = server.https_url("/files/big.exe");
  const std::uint64_t cut = 100000;
  std::string changed = big;
  for (std::size_t i = 0; i < changed.size(); i += 4096) changed[i] = static_cast<char>(~changed[i]);
  const std::string shorter = changed.substr(0, cut);
  struct resume_case {
    const char* what;
    const char* cut_fault;      // members added to the fault that cuts the first transfer
    const std::string* served;  // the file on the server when the transfer resumes (another
                                // version of it unless it is `big`)
    bool an_hour_older;         // its modification time moved, so that Last-Modified differs
    const char* resume_fault;   // the fault of the request that resumes
  };
  const resume_case cases[] = {
      {"another version, If-Range ignored", "", &changed, false, R"({"if_range":false,"times":1})"},
      {"another version by Last-Modified, If-Range ignored", R"(,"etag":false)", &changed, true,
       R"({"if_range":false,"etag":false,"times":1})"},
      {"a range from the start", "", &big, false, R"({"range_start":0,"times":1})"},
      {"a range past the end of the part", "", &big, false, R"({"range_start":150000,"times":1})"},
      {"416 with a page, the file as short as the part", "", &shorter, false, R"({"if_range":false,"times":1})"},
      {"416 without a body", "", &big, false, R"({"kind":"status","status":416,"body":false,"times":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.write_file("files/big.exe", big);
    ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","times":1,"after_bytes":)" +
                                                       std::to_string(cut) + c.cut_fault + "}"));
    ASSERT_TRUE(files.start_download(url, target("d.exe")));
    ASSERT_TRUE(poll_to_end());
    ASSERT_EQ(read_file(target("d.exe.part")).size(), cut);
    ASSERT_TRUE(std::filesystem::exists(target("d.exe.part.validator")));

    if (c.served != &big) server.write_file("files/big.exe", *c.served);
    if (c.an_hour_older) {
      const auto file = server.root() / "files" / "big.exe";
      std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(1));
    }
    ASSERT_TRUE(server.set_fault("/files/big.exe", c.resume_fault));
    server.clear_requests();
    ASSERT_TRUE(files.start_download(url, target("d.exe")));
    ASSERT_TRUE(poll_to_end());
    EXPECT_TRUE(files.download_succeeded());
    EXPECT_TRUE(read_file(target("d.exe")) == *c.served);
    EXPECT_EQ(server.request_names(), (std::vector<std::string>{"/files/big.exe", "/files/big.exe"}));
    EXPECT_EQ(server.sent("/files/big.exe"), c.served->size());
    EXPECT_FALSE(std::filesystem::exists(target("d.exe.part")));
    EXPECT_FALSE(std::filesystem::exists(target("d.exe.part.validator")));
    std::filesystem::remove(target("d.exe"));
  }
}

// The resume record names only bytes that reached the disk: a part longer than its record (a tail
// written but never flushed, zeros after a power cut) is cut back to it before the rest is asked
// for, and a record that does not say how much is on the disk (or none at all) starts afresh.
TEST_F(rpc_download, a_part_resumes_only_from_what_its_record_says_is_on_the_disk) {
  const std::string url = server.https_url("/files/big.exe");
  const std::uint64_t cut = 100000;
  const auto cut_transfer = [&] {
    ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"broken","times":1,"after_bytes":)" +
                                                       std::to_string(cut) + "}"));
    ASSERT_TRUE(files.start_download(url, target("p.exe")));
    ASSERT_TRUE(poll_to_end());
    ASSERT_EQ(read_file(target("p.exe.part")).size(), cut);
  };
  const auto finish = [&](std::uint64_t expected_sent) {
    ASSERT_TRUE(files.start_download(url, target("p.exe")));
    ASSERT_TRUE(poll_to_end());
    EXPECT_TRUE(files.download_succeeded());
    EXPECT_TRUE(read_file(target("p.exe")) == big);
    EXPECT_EQ(server.sent("/files/big.exe"), expected_sent);
    std::filesystem::remove(target("p.exe"));
  };

  cut_transfer();
  const std::string record = read_file(target("p.exe.part.validator"));
  EXPECT_EQ(record.substr(record.rfind('\n', record.size() - 2) + 1), std::to_string(cut) + "\n");
  { std::ofstream(target("p.exe.part"), std::ios::binary | std::ios::app) << std::string(5000, '\0'); }
  finish(big.size() - cut);

  // A record of two lines (URL and validator only) says nothing of the disk: the whole file.
  cut_transfer();
  { std::ofstream(target("p.exe.part.validator"), std::ios::binary) << record.substr(0, record.rfind('\n', record.size() - 2) + 1); }
  finish(big.size());
}

// A whole file that fails the caller's check never takes its name: it is dropped and fetched
// whole once more, and a second failure ends the download as failed.
TEST_F(rpc_download, a_file_that_fails_its_check_is_fetched_once_more_then_given_up) {
  const std::string url = server.https_url("/files/big.exe");
  int checks = 0;
  const auto check_passing_from = [&](int pass_at) {
    checks = 0;
    return [&checks, pass_at](const std::string& part) {
      ++checks;
      EXPECT_TRUE(std::filesystem::exists(part));
      return checks >= pass_at;
    };
  };
  server.clear_requests();
  ASSERT_TRUE(files.start_download(url, target("k.exe"), check_passing_from(2)));
  ASSERT_TRUE(poll_to_end());
  EXPECT_TRUE(files.download_succeeded());
  EXPECT_FALSE(files.mismatched());
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(server.request_names(), (std::vector<std::string>{"/files/big.exe", "/files/big.exe"}));
  EXPECT_TRUE(read_file(target("k.exe")) == big);

  std::filesystem::remove(target("k.exe"));
  ASSERT_TRUE(files.start_download(url, target("k.exe"), check_passing_from(3)));
  ASSERT_TRUE(poll_to_end());
  EXPECT_FALSE(files.download_succeeded());
  EXPECT_TRUE(files.mismatched());
  EXPECT_EQ(checks, 2);
  EXPECT_FALSE(std::filesystem::exists(target("k.exe")));
  EXPECT_FALSE(std::filesystem::exists(target("k.exe.part")));
  EXPECT_FALSE(std::filesystem::exists(target("k.exe.part.validator")));
}

// A synchronous download between two polls uses its own handle and file.
TEST_F(rpc_download, a_synchronous_download_between_polls_leaves_the_transfer_alone) {
  ASSERT_TRUE(server.set_fault("/files/big.exe", R"({"kind":"slow","bytes_per_second":4000000})"));
  ASSERT_TRUE(files.start_download(server.https_url("/files/big.exe"), target("a.exe")));
  ASSERT_TRUE(files.poll_download());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(files.poll_download());
  ASSERT_TRUE(files.download_to_file(server.https_url("/files/small.torrent"), target("t.torrent")));
  ASSERT_TRUE(poll_to_end());
  EXPECT_EQ(read_file(target("t.torrent")), "d8:announce0:e");
  EXPECT_TRUE(read_file(target("a.exe")) == big);
}

// A torrent file is never larger than the torrent session would load: one that grows past
// that is cut off as a failed download instead of filling the disk.
TEST_F(rpc_download, a_torrent_file_past_what_the_session_loads_fails) {
  launcher_rpc_client rpc(server.server(), "42");
  rpc.set_time_limits(5000, 30000);
  server.write_sparse_file("files/fits.torrent", 10000000);
  server.write_sparse_file("files/huge.torrent", 10000001);
  EXPECT_TRUE(rpc.files.download_torrent(server.https_url("/files/fits.torrent"), target("fits.torrent")));
  EXPECT_EQ(std::filesystem::file_size(target("fits.torrent")), 10000000u);
  EXPECT_FALSE(rpc.files.download_torrent(server.https_url("/files/huge.torrent"), target("huge.torrent")));
  EXPECT_LE(std::filesystem::file_size(target("huge.torrent")), 10000000u);
  // Other files are not held to it.
  EXPECT_TRUE(rpc.files.download_file(server.https_url("/files/huge.torrent"), target("other")));
}

}  // namespace
}  // namespace launcher
