// The launcher's disk back end hashes a check's pieces on threads of its own, in large reads.
// Whatever is wrong with the files, a check must find what libtorrent's own hashing finds over
// the same files: here its mapped-file back end is the reference, side by side, for torrents
// without and with pad files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include "sandbox.h"
#include "swarm_fixture.h"
#include "transfer/torrent_session.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace lt = libtorrent;
using namespace std::chrono_literals;
using disk_access = torrent_session_options::disk_access;

// This names both the version folder and, through lt::add_files, the root folder inside the
// torrent, so each copy to be checked must lie at root / version.
constexpr const char* version = "2009033101";

void write_file(const fs::path& path, std::size_t size, char seed) {
  fs::create_directories(path.parent_path());
  std::string data(size, '\0');
  // The i / 251 term keeps pieces of one file apart: i * 7 alone repeats every 256 bytes, so each
  // whole 16384-byte stretch would be the same and a read at a wrong piece offset could still hash
  // right. With it, bytes 16384 apart differ by 65 or 66.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 + i / 251);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Pieces of 16 KiB over files that start and end inside pieces, one of them empty.
void make_version(const fs::path& folder) {
  // Without pad files the five sizes add up to 115124 bytes: seven full pieces and a last one of
  // 436 bytes.
  write_file(folder / "fenwix.exe", 40000, 'a');
  write_file(folder / "data" / "empty.txt", 0, 'b');
  write_file(folder / "data" / "level.pak", 70001, 'c');
  write_file(folder / "data" / "tail.bin", 5000, 'd');
  write_file(folder / "readme.txt", 123, 'e');
}

// Canonical files add padding so that files start on piece boundaries; without it one piece can
// span several files.
std::string make_torrent(const fs::path& folder, bool pad_files) {
  lt::file_storage storage;
  lt::add_files(storage, folder.string());
  lt::create_torrent torrent(storage, 16384,
                             pad_files ? lt::create_torrent::v1_only | lt::create_torrent::canonical_files
                                       : lt::create_torrent::v1_only);
  // The stored paths begin with the folder's own name, so hashing starts from its parent. The
  // hashes come from the undamaged source.
  lt::set_piece_hashes(torrent, folder.parent_path().string());
  std::string data;
  lt::bencode(std::back_inserter(data), torrent.generate());
  return data;
}

// A session that does not start leaves the state empty and progress at -1. Two such results
// compare equal, which is why the test also checks for a definite state.
struct check_result {
  std::wstring state;
  float progress = -1;
};

// Adds the torrent over the folder as a verification does and polls until the check is over.
check_result check(const std::string& torrent, const fs::path& root, disk_access disk) {
  torrent_session_options options;
  options.disk = disk;
  options.first_port = testing::free_port_range(options.port_count);
  options.local_only = true;
  torrent_session session("hashing test", 0, 0, nullptr, options);
  std::istringstream stream(torrent);
  check_result result;
  if (session.start_from_stream(stream, root.string(), L"2009033101") != 0) return result;
  std::int32_t rate = 0;
  float total = 0;
  // A check that hangs ends here with the last state polled, which then fails the test's
  // expectations.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!session.poll(result.progress, rate, result.state, total)) break;
    // Both states mean the hashing is over: the first with every piece matched, the second with
    // pieces still to fetch.
    if (result.state == L"downloaded" || result.state == L"downloading") break;
    std::this_thread::sleep_for(10ms);
  }
  return result;
}

class hashing_disk_io_test : public testing::sandbox_test {};

TEST_F(hashing_disk_io_test, a_check_finds_what_the_library_finds_whatever_is_wrong_with_the_files) {
  struct damage {
    const char* name;
    std::function<void(const fs::path&)> apply;
    // Bytes appended past a file's listed length and a missing empty file belong to no piece, so
    // those cases stay whole.
    bool whole;  // every piece still matches
  };
  const damage damages[] = {
      {"intact", [](const fs::path&) {}, true},
      {"one byte changed",
       [](const fs::path& f) {
         // Opening for both reading and writing keeps the contents; writing alone would truncate
         // the file.
         std::fstream file(f / "data" / "level.pak", std::ios::binary | std::ios::in | std::ios::out);
         // The pattern puts 62 ('>') at this offset, so '!' is a real change.
         file.seekp(33000);
         file.put('!');
       },
       false},
      {"file shorter", [](const fs::path& f) { fs::resize_file(f / "data" / "level.pak", 50000); }, false},
      {"file longer", [](const fs::path& f) { std::ofstream(f / "fenwix.exe", std::ios::binary | std::ios::app) << "more"; }, true},
      {"file missing", [](const fs::path& f) { fs::remove(f / "data" / "level.pak"); }, false},
      {"empty file missing", [](const fs::path& f) { fs::remove(f / "data" / "empty.txt"); }, true},
      {"last file missing", [](const fs::path& f) { fs::remove(f / "readme.txt"); }, false},
  };
  const fs::path source = home.path() / "source" / version;
  make_version(source);
  for (const bool pad_files : {false, true}) {
    const std::string torrent = make_torrent(source, pad_files);
    for (const damage& d : damages) {
      SCOPED_TRACE(std::string(d.name) + (pad_files ? ", pad files" : ""));
      check_result results[2];
      for (const disk_access disk : {disk_access::file_calls, disk_access::mapped}) {
        const fs::path root = home.path() / (disk == disk_access::mapped ? "mapped" : "launcher");
        // Each run starts from a fresh copy, so neither earlier damage nor the other back end's
        // files can affect it.
        fs::remove_all(root);
        fs::create_directories(root);
        fs::copy(source, root / version, fs::copy_options::recursive);
        d.apply(root / version);
        results[disk == disk_access::mapped ? 1 : 0] = check(torrent, root, disk);
      }
      EXPECT_EQ(results[0].state, results[1].state);
      EXPECT_EQ(results[0].progress, results[1].progress);
      // Agreement alone would also hold if both back ends were wrong in the same way, so the
      // outcome itself is checked too.
      if (d.whole) {
        EXPECT_EQ(results[0].state, L"downloaded");
        EXPECT_EQ(results[0].progress, 1.0f);
      } else {
        EXPECT_EQ(results[0].state, L"downloading");
        EXPECT_LT(results[0].progress, 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace launcher
