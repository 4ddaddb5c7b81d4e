// Benchmark: a package downloaded by the launcher's torrent session from a local seeder, against
// aria2c downloading the same torrent from the same seeder, in one run. Prints the time ratio
// (launcher / aria2c; the goal is 1.0 or less) and the peak memory during the download. The
// launcher's peak resident size includes the pages of the package that libtorrent maps to write
// it (file cache the system can drop); its private (anonymous) peak is printed beside it.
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

struct run_result {
  double seconds = -1;
  long peak_kib = -1;
  long peak_anon_kib = -1;  // private memory only: libtorrent maps the files it writes
  bool ok = false;
};

run_result run_launcher(const launcher::testing::swarm_torrent& torrent, const fs::path& target, long* idle_kib) {
  launcher::torrent_session_options options;
  options.first_port = launcher::testing::free_port_range(options.port_count);
  options.local_only = true;
  run_result result;
  reset_peak();
  {
    launcher::torrent_session session("theFenwix Launcher Version - 143", 0, 0, nullptr, options);
    std::this_thread::sleep_for(1s);
    *idle_kib = status_kib("VmHWM");
    reset_peak();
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

    double launcher_total = 0, aria_total = 0;
    for (int round = 0; round < rounds; ++round) {
      // Alternate the order so that neither client always meets a warmer cache.
      for (int turn = 0; turn < 2; ++turn) {
        const bool launcher_turn = (turn == 0) == (round % 2 == 0);
        const fs::path target = dir / (launcher_turn ? "launcher" : "aria2c");
        fs::create_directories(target);
        long idle_kib = -1;
        const run_result r = launcher_turn ? run_launcher(*torrent, target, &idle_kib) : run_aria2c(*torrent, target);
        const bool correct = r.ok && same_content(dir / "seed" / "2009033101" / "2009033101.bin", target / "2009033101" / "2009033101.bin");
        const double mib = static_cast<double>(size) / 1048576.0;
        std::printf("round %d %-8s %8.2f s  %8.1f MiB/s  peak %ld KiB", round + 1, launcher_turn ? "launcher" : "aria2c",
                    r.seconds, r.seconds > 0 ? mib / r.seconds : 0.0, r.peak_kib);
        if (launcher_turn) std::printf(" (idle %ld KiB; anonymous peak %ld KiB)", idle_kib, r.peak_anon_kib);
        std::printf("%s\n", correct ? "" : "  FAILED");
        std::fflush(stdout);
        if (!correct) code = 1;
        (launcher_turn ? launcher_total : aria_total) += r.seconds;
        fs::remove_all(target);
      }
    }
    if (aria_total > 0) std::printf("time ratio launcher / aria2c: %.3f (goal: 1.0 or less)\n", launcher_total / aria_total);
  }
  fs::remove_all(dir);
  return code;
}
