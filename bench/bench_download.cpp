// The launcher's polled direct download (polled every 10 ms, as the frame's timer does) against
// the curl command-line tool fetching the same file from the same local HTTPS server.
//
// usage: bench_download [size in MiB, default 1024] [rounds, default 3] [poll interval ms, default 10]
// Both write to /dev/null so that the disk does not decide the figure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/file_downloads.h"
#include "rpc/json_rpc_client.h"
#include "rpc_game_server.h"

namespace {

using clock_type = std::chrono::steady_clock;
int poll_interval_ms = 10;

// Seconds the polled transfer took, or a negative value on failure.
double polled_download(const std::string& url, std::uint64_t size) {
  launcher::json_rpc_client client("127.0.0.1", "bench");
  launcher::file_downloads files(client);
  const auto start = clock_type::now();
  if (!files.start_download(url, "/dev/null")) return -1;
  // The frame's timer fires 10 ms after its previous handler returned.
  while (files.poll_download()) std::this_thread::sleep_for(std::chrono::milliseconds(poll_interval_ms));
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return launcher::downloaded_bytes == static_cast<double>(size) ? seconds : -1;
}

// Seconds curl took, or a negative value on failure.
double curl_download(const std::string& url, const std::string& ca_file) {
  std::vector<std::string> args = {"curl", "--max-time", "600", "--silent", "--show-error", "--fail", "--cacert", ca_file,
                                   "--output", "/dev/null", url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = clock_type::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 1024.0;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  if (argc > 3) poll_interval_ms = std::atoi(argv[3]);
  const auto size = static_cast<std::uint64_t>(mib * 1024 * 1024);
  if (size == 0) {
    std::fprintf(stderr, "usage: bench_download [size in MiB] [rounds]\n");
    return 2;
  }

  launcher::testing::rpc_game_server server;
  if (!server.running()) return 1;
  server.write_sparse_file("files/bench.exe", size);
  const std::string url = server.https_url("/files/bench.exe");

  std::printf("file: %.1f MiB over https://127.0.0.1, %d round(s), poll every %d ms\n",
              static_cast<double>(size) / (1 << 20), rounds, poll_interval_ms);
  // The server's first read of the file fills the page cache; do that before either is timed.
  {
    std::ifstream in(server.root() / "files" / "bench.exe", std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    }
  }
  // One small transfer of each first, so that neither pays for a cold start in the figures.
  server.write_sparse_file("files/warm.exe", 1 << 20);
  (void)polled_download(server.https_url("/files/warm.exe"), 1 << 20);
  (void)curl_download(server.https_url("/files/warm.exe"), server.ca_file().string());
  std::vector<double> ratios;
  double best_polled = 0;
  double best_curl = 0;
  for (int round = 1; round <= rounds; ++round) {
    // Alternate the order so that neither always runs on a warmer machine.
    double polled = 0;
    double curl = 0;
    if (round % 2 == 1) {
      polled = polled_download(url, size);
      curl = curl_download(url, server.ca_file().string());
    } else {
      curl = curl_download(url, server.ca_file().string());
      polled = polled_download(url, size);
    }
    if (polled <= 0 || curl <= 0) {
      std::fprintf(stderr, "round %d: a download failed (polled %.3f s, curl %.3f s)\n", round, polled, curl);
      return 1;
    }
    const double polled_rate = static_cast<double>(size) / polled / (1 << 20);
    const double curl_rate = static_cast<double>(size) / curl / (1 << 20);
    std::printf("round %d: polled %.1f MiB/s (%.3f s), curl %.1f MiB/s (%.3f s), ratio %.3f\n", round, polled_rate,
                polled, curl_rate, curl, polled_rate / curl_rate);
    ratios.push_back(polled_rate / curl_rate);
    best_polled = std::max(best_polled, polled_rate);
    best_curl = std::max(best_curl, curl_rate);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("best: polled %.1f MiB/s, curl %.1f MiB/s; median round ratio %.3f\n", best_polled, best_curl,
              ratios[ratios.size() / 2]);
  std::printf("throughput ratio (polled / curl): %.3f (goal >= 0.9)\n", best_polled / best_curl);
  return 0;
}
