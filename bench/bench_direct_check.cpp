// What the check of a direct download against its torrent costs: a package of the given size (an
// archive and its manifest in the version's folder), fetched by the launcher's polled direct
// transfer from the local HTTPS server, then checked against its torrent (sizes and every piece's
// hash) before it may take its name. Prints the seconds of each and the check's share.
//
// usage: bench_direct_check [size in MiB, default 1024] [rounds, default 1]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/create_torrent.hpp>

#include "rpc/file_downloads.h"
#include "rpc/json_rpc_client.h"
#include "rpc_game_server.h"
#include "transfer/torrent_check.h"
#include "util/text.h"

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A file of `size` bytes that do not compress, written in large blocks.
void write_noise(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(42);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& word : block) word = random();
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size() * 8));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    left -= static_cast<std::uint64_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 1024.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const auto size = static_cast<std::uint64_t>(mib * 1024 * 1024);
  if (size == 0) {
    std::fprintf(stderr, "usage: bench_direct_check [size in MiB] [rounds]\n");
    return 2;
  }

  launcher::testing::rpc_game_server server;
  if (!server.running()) return 1;
  const std::string version = "2010060101";
  // The package as the server keeps it: a folder named after the version with its two files.
  const fs::path package = server.root() / "files" / version;
  fs::create_directories(package);
  write_noise(package / (version + ".exe"), size);
  { std::ofstream(package / "manifest") << "compressed=1\n"; }
  // Its torrent, as the package maker makes it (BitTorrent v1, pieces spanning both files).
  lt::file_storage files;
  lt::add_files(files, package.string());
  lt::create_torrent maker(files, 0, lt::create_torrent::v1_only);
  maker.add_tracker("http://127.0.0.1:1/announce");
  lt::error_code ec;
  lt::set_piece_hashes(maker, package.parent_path().string(), ec);
  if (ec) {
    std::fprintf(stderr, "hashing failed: %s\n", ec.message().c_str());
    return 1;
  }
  std::vector<char> encoded;
  lt::bencode(std::back_inserter(encoded), maker.generate());
  const fs::path local = fs::temp_directory_path() / ("bench_direct_check_" + std::to_string(::getpid()));
  fs::create_directories(local / version);
  const fs::path torrent = local / (version + ".torrent");
  std::ofstream(torrent, std::ios::binary).write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  fs::copy_file(package / "manifest", local / version / "manifest");

  std::string why;
  const auto reference = launcher::torrent_reference::load(torrent.wstring(), launcher::widen(version), why);
  if (!reference) {
    std::fprintf(stderr, "the torrent was refused: %s\n", why.c_str());
    return 1;
  }
  std::printf("package: %.1f MiB over https://127.0.0.1, pieces of %d KiB, %d round(s)\n",
              static_cast<double>(size) / (1 << 20), maker.piece_length() / 1024, rounds);

  const std::string url = server.https_url("/files/" + version + "/" + version + ".exe");
  const std::string target = (local / version / (version + ".exe")).string();
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove(target);
    launcher::json_rpc_client client("127.0.0.1", "bench");
    launcher::file_downloads downloads(client);
    double check_seconds = 0;
    const auto start = clock_type::now();
    const bool started = downloads.start_download(url, target, [&](const std::string& part) {
      const auto check_start = clock_type::now();
      const auto bad = reference->mismatches([&](const std::string& name) {
        return name == version + ".exe" ? launcher::widen(part) : (local / version / name).wstring();
      });
      check_seconds = seconds_since(check_start);
      return bad.empty();
    });
    if (!started) return 1;
    // The frame's timer fires 10 ms after its previous handler returned.
    while (downloads.poll_download()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double total = seconds_since(start);
    if (!downloads.download_succeeded()) {
      std::fprintf(stderr, "round %d: the download failed or did not match\n", round);
      ++failures;
      continue;
    }
    const double transfer = total - check_seconds;
    std::printf("round %d: transfer %.2f s, check %.2f s (%.0f MiB/s), check / transfer %.3f\n", round, transfer,
                check_seconds, static_cast<double>(size) / (1 << 20) / check_seconds, check_seconds / transfer);
  }
  fs::remove_all(local);
  return failures == 0 ? 0 : 1;
}
