// Benchmark: a package downloaded by the launcher's torrent session from a local seeder, against
// aria2c downloading the same torrent from the same seeder, in one run. The session runs with
// the launcher's disk back end (plain reads and writes, the pieces hashed on its own hashing
// threads) and with libtorrent's memory-mapped one. Prints each one's time, processor time and peak memory, and the time
// ratio launcher / aria2c (the goal is 1.0 or less). A process's peak resident size, as a task
// manager shows it, includes the pages of the files it maps (file cache the system can drop);
// the launcher's private (anonymous) peak is printed beside it.
//
//   bench_torrent [SIZE] [--rounds N]      SIZE in bytes, or with K, M or G (default 1G)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.h"
#include "swarm_fixture.h"
#include "transfer/torrent_session.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::testing::local_swarm;
using launcher::bench::load_average;
using launcher::bench::parse_size;
using launcher::bench::same_content;
using launcher::bench::write_package;

namespace {

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Starts a new peak (VmHWM) measurement from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using disk_access = launcher::torrent_session_options::disk_access;

struct run_result {
  double seconds = -1;
  double cpu = -1;
  long peak_kib = -1;
  long peak_anon_kib = -1;  // private memory only: libtorrent maps the files it writes
  bool ok = false;
};

run_result run_launcher(const launcher::testing::swarm_torrent& torrent, const fs::path& target, disk_access disk,
                        long* idle_kib) {
  launcher::torrent_session_options options;
  options.first_port = launcher::testing::free_port_range(options.port_count);
  options.local_only = true;
  options.disk = disk;
  run_result result;
  rusage before{};
  reset_peak();
  {
    launcher::torrent_session session("theFenwix Launcher Version - 143", 0, 0, nullptr, options);
    std::this_thread::sleep_for(1s);
    *idle_kib = status_kib("VmHWM");
    reset_peak();
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (session.start(torrent.torrent_file.string(), target.string(), L"2009033101") != 0) return result;
    float progress = 0, total = 0;
    std::int32_t rate = 0;
    std::wstring state;
    // The frame's timer samples every 100 ms.
    while (std::chrono::steady_clock::now() - start < 1h) {
      if (!session.poll(progress, rate, state, total)) return result;
      result.peak_anon_kib = std::max(result.peak_anon_kib, status_kib("RssAnon"));
      if (state == L"downloaded") break;
      std::this_thread::sleep_for(100ms);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peak_kib = status_kib("VmHWM");
    result.ok = state == L"downloaded";
  }
  // The session's end (its files closed) belongs to the download.
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  result.cpu = cpu_seconds(after) - cpu_seconds(before);
  return result;
}

run_result run_aria2c(const launcher::testing::swarm_torrent& torrent, const fs::path& target) {
  const std::vector<std::string> argv = {"/usr/bin/aria2c",
                                         "--enable-dht=false",
                                         "--enable-dht6=false",
                                         "--bt-enable-lpd=false",
                                         "--enable-peer-exchange=false",
                                         "--seed-time=0",
                                         "--file-allocation=none",
                                         "--summary-interval=0",
                                         "--console-log-level=warn",
                                         "--listen-port=" + std::to_string(launcher::testing::free_loopback_port()),
                                         "--dir=" + target.string(),
                                         torrent.torrent_file.string()};
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  run_result result;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return result;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.peak_kib = usage.ru_maxrss;
  result.cpu = cpu_seconds(usage);
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 1024ull * 1024 * 1024;
  int rounds = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      size = parse_size(arg);
    }
  }
  if (size == 0) {
    std::cerr << "usage: bench_torrent [SIZE[K|M|G]] [--rounds N]\n";
    return 2;
  }

  char dir_template[] = "/tmp/velqo-bench-torrent-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  fs::create_directories(dir / "seed");
  std::cout << "package: " << size << " bytes\n" << std::flush;
  // A package is a folder named after its version, saved beside the other versions.
  fs::create_directories(dir / "seed" / "2009033101");
  write_package(dir / "seed" / "2009033101" / "2009033101.bin", size);

  int code = 0;
  {
    local_swarm swarm;
    const auto torrent = swarm.add(dir / "seed" / "2009033101", dir / "2009033101.torrent");
    std::string error;
    if (!torrent || !swarm.start(&error)) {
      std::cerr << "the local swarm did not start: " << error << "\n";
      fs::remove_all(dir);
      return 1;
    }
    std::cout << "swarm: " << (swarm.uses_opentracker() ? "opentracker" : "built-in announce endpoint") << " on port "
              << swarm.tracker_port() << ", velqo-seeder on port " << swarm.seeder_port() << "\n";

    std::printf("cores %u, load average before: %s\n", std::thread::hardware_concurrency(), load_average().c_str());
    // Three sides: the launcher with plain reads and writes, with mapped files, and aria2c.
    const char* names[] = {"launcher", "mapped", "aria2c"};
    double totals[3] = {0, 0, 0};
    for (int round = 0; round < rounds; ++round) {
      // Rotate the order so that no side always meets a warmer cache.
      for (int turn = 0; turn < 3; ++turn) {
        const int side = (turn + round) % 3;
        const fs::path target = dir / names[side];
        fs::create_directories(target);
        long idle_kib = -1;
        const run_result r = side == 2 ? run_aria2c(*torrent, target)
                                       : run_launcher(*torrent, target, side == 0 ? disk_access::file_calls : disk_access::mapped,
                                                      &idle_kib);
        const bool correct = r.ok && same_content(dir / "seed" / "2009033101" / "2009033101.bin", target / "2009033101" / "2009033101.bin");
        const double mib = static_cast<double>(size) / 1048576.0;
        std::printf("round %d %-8s %8.2f s  %8.1f MiB/s  cpu %7.2f s  peak %ld KiB", round + 1, names[side], r.seconds,
                    r.seconds > 0 ? mib / r.seconds : 0.0, r.cpu, r.peak_kib);
        if (side != 2) std::printf(" (idle %ld KiB; anonymous peak %ld KiB)", idle_kib, r.peak_anon_kib);
        std::printf("%s\n", correct ? "" : "  FAILED");
        std::fflush(stdout);
        if (!correct) code = 1;
        totals[side] += r.seconds;
        fs::remove_all(target);
      }
    }
    if (totals[2] > 0) {
      std::printf("time ratio launcher / aria2c: %.3f, mapped / aria2c: %.3f (goal: 1.0 or less)\n",
                  totals[0] / totals[2], totals[1] / totals[2]);
    }
    std::printf("load average after: %s\n", load_average().c_str());
  }
  fs::remove_all(dir);
  return code;
}
