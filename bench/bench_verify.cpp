// Benchmark: verifying an intact install with the launcher's torrent session (the file-check
// torrent over the version folder, as a verification adds it) against sha1sum of the same files,
// in one run, with the files in the page cache. The session runs with the launcher's disk back end
// (plain reads, the pieces hashed on its own hashing threads) and with libtorrent's memory-mapped
// one. Prints each one's throughput, the CPU time it took, and every round's throughput ratio
// launcher / sha1sum (the goal is 2.0 or more in every round).
//
//   bench_verify [--mib N] [--files N] [--rounds N]
//   (default 1024 MiB in 256 files, 3 rounds; with VELQO_BENCH_SMOKE=1: 16 MiB in 8 files, 1 round)
//
// The machine may be shared: the load average before and after is printed with the ratios, and
// the ratio of each side's best round beside them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>

#include "bench_files.h"
#include "swarm_fixture.h"
#include "transfer/torrent_session.h"

extern char** environ;

namespace fs = std::filesystem;
namespace lt = libtorrent;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using launcher::bench::load_average;

namespace {

constexpr const char* version = "2009033101";

// A version folder of `count` files of equal size in eight subfolders, content that does not repeat.
std::vector<fs::path> make_version(const fs::path& folder, std::uint64_t total, int count) {
  std::vector<fs::path> files;
  const std::uint64_t size = total / static_cast<std::uint64_t>(count);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < count; ++i) {
    const fs::path path = folder / ("pack" + std::to_string(i % 8)) / ("file" + std::to_string(i) + ".pak");
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t left = size; left > 0;) {
      for (auto& word : block) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        word = state;
      }
      const std::uint64_t chunk = std::min<std::uint64_t>(left, block.size() * sizeof(block[0]));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(chunk));
      left -= chunk;
    }
    files.push_back(path);
  }
  return files;
}

// The file-check torrent of the folder: a classic (v1) torrent, as the server's are.
std::string make_torrent(const fs::path& folder, int& piece_size) {
  lt::file_storage storage;
  lt::add_files(storage, folder.string());
  lt::create_torrent torrent(storage, 0, lt::create_torrent::v1_only);
  piece_size = torrent.piece_length();
  lt::set_piece_hashes(torrent, folder.parent_path().string());
  std::string data;
  lt::bencode(std::back_inserter(data), torrent.generate());
  return data;
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct run_result {
  double seconds = -1;
  double cpu = -1;
};

// The verification's check: the torrent added from memory over the installed version, polled
// until it reports "downloaded".
run_result run_launcher(const std::string& torrent, const fs::path& root,
                        launcher::torrent_session_options::disk_access disk) {
  launcher::torrent_session_options options;
  options.disk = disk;
  options.first_port = launcher::testing::free_port_range(options.port_count);
  options.local_only = true;
  launcher::torrent_session session("theFenwix Launcher Version - 143", 0, 0, nullptr, options);
  run_result result;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::istringstream stream(torrent);
  const auto start = clock_type::now();
  if (session.start_from_stream(stream, root.string(), L"2009033101") != 0) return result;
  float progress = 0, total = 0;
  std::int32_t rate = 0;
  std::wstring state;
  while (clock_type::now() - start < 1h) {
    if (!session.poll(progress, rate, state, total)) return result;
    if (state == L"downloaded" || state == L"downloading") break;
    std::this_thread::sleep_for(5ms);
  }
  if (state != L"downloaded") return result;
  result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  result.cpu = cpu_seconds(after) - cpu_seconds(before);
  return result;
}

run_result run_sha1sum(const std::vector<fs::path>& files) {
  std::vector<std::string> arguments = {"sha1sum"};
  for (const auto& file : files) arguments.push_back(file.string());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  run_result result;
  const auto start = clock_type::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "sha1sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
  result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  result.cpu = cpu_seconds(usage);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = std::getenv("VELQO_BENCH_SMOKE") != nullptr;
  std::uint64_t size = smoke ? 16ull << 20 : 1ull << 30;
  int count = smoke ? 8 : 256;
  int rounds = smoke ? 1 : 3;
  // Options come in pairs: a name and a whole number.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const int value = std::max(1, std::atoi(argv[i + 1]));
    if (name == "--mib") {
      size = static_cast<std::uint64_t>(value) << 20;
    } else if (name == "--files") {
      count = value;
    } else if (name == "--rounds") {
      rounds = value;
    } else {
      std::cerr << "usage: bench_verify [--mib N] [--files N] [--rounds N]\n";
      return 2;
    }
  }

  char dir_template[] = "/tmp/velqo-bench-verify-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path root = dir_template;
  const std::vector<fs::path> files = make_version(root / version, size, count);
  int piece_size = 0;
  const std::string torrent = make_torrent(root / version, piece_size);
  std::uint64_t bytes = 0;
  for (const auto& file : files) bytes += fs::file_size(file);
  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("install: %.0f MiB in %d files, pieces of %d KiB; %u cores; load average %s\n", mib, count,
              piece_size / 1024, std::thread::hardware_concurrency(), load_average().c_str());
  std::fflush(stdout);

  // Both read from the page cache: one untimed pass brings every file in.
  int code = run_sha1sum(files).seconds < 0 ? 1 : 0;
  // Three sides: the launcher with plain reads, with mapped files, and sha1sum.
  using disk_access = launcher::torrent_session_options::disk_access;
  const char* names[] = {"launcher", "mapped", "sha1sum"};
  double best[3] = {0, 0, 0};
  double worst_ratio[2] = {0, 0};
  for (int round = 0; round < rounds && code == 0; ++round) {
    double seconds[3] = {0, 0, 0};
    // Rotate the order so that no side always runs first.
    for (int turn = 0; turn < 3; ++turn) {
      const int side = (turn + round) % 3;
      const run_result r = side == 2 ? run_sha1sum(files)
                                     : run_launcher(torrent, root, side == 0 ? disk_access::file_calls : disk_access::mapped);
      std::printf("round %d %-8s %7.3f s  %8.1f MiB/s  cpu %6.3f s%s\n", round + 1, names[side], r.seconds,
                  r.seconds > 0 ? mib / r.seconds : 0.0, r.cpu, r.seconds < 0 ? "  FAILED" : "");
      std::fflush(stdout);
      if (r.seconds < 0) code = 1;
      seconds[side] = r.seconds;
      if (r.seconds > 0 && (best[side] == 0 || r.seconds < best[side])) best[side] = r.seconds;
    }
    if (code != 0) break;
    for (int side = 0; side < 2; ++side) {
      const double ratio = seconds[2] / seconds[side];
      if (round == 0 || ratio < worst_ratio[side]) worst_ratio[side] = ratio;
    }
    std::printf("round %d throughput ratio: launcher / sha1sum %.2f, mapped / sha1sum %.2f (goal: 2.0 or more)\n",
                round + 1, seconds[2] / seconds[0], seconds[2] / seconds[1]);
  }
  if (code == 0 && best[0] > 0) {
    std::printf("worst round: launcher %.2f, mapped %.2f; best rounds: launcher %.1f MiB/s, mapped %.1f MiB/s, "
                "sha1sum %.1f MiB/s\n",
                worst_ratio[0], worst_ratio[1], mib / best[0], mib / best[1], mib / best[2]);
  }
  std::printf("load average after: %s\n", load_average().c_str());
  fs::remove_all(root);
  return code;
}
