// copy_tree against "cp -a" on the same version folder, in one run; prints the time ratio.
// usage: bench_copy_tree [TOTAL_BYTES] [FILE_COUNT] [ROUNDS]   (default 2 GiB in 5000 files, 3 rounds)
// The machine is shared, so the ratio is taken of each tool's best round; the totals are shown too.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/file_tree.h"
#include "recording_reporter.h"
#include "sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// A version folder: files of equal size spread over 50 folders, two levels deep.
void make_version(const fs::path& root, std::uint64_t total, int count) {
  const std::uint64_t size = total / static_cast<std::uint64_t>(count);
  std::vector<char> block(1 << 20);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (auto& c : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  for (int i = 0; i < count; ++i) {
    const fs::path folder = root / ("pack" + std::to_string(i % 10)) / ("part" + std::to_string(i % 50));
    fs::create_directories(folder);
    std::ofstream out(folder / ("file" + std::to_string(i) + ".pak"), std::ios::binary);
    block[0] = static_cast<char>(i);  // no two files alike
    for (std::uint64_t left = size; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, block.size()));
      out.write(block.data(), n);
      left -= static_cast<std::uint64_t>(n);
    }
  }
}

std::uint64_t tree_bytes(const fs::path& root) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

double run_cp(const fs::path& source, const fs::path& destination) {
  const std::string src = source.string();
  const std::string dst = destination.string();
  std::vector<char*> argv = {const_cast<char*>("cp"), const_cast<char*>("-a"), const_cast<char*>(src.c_str()),
                             const_cast<char*>(dst.c_str()), nullptr};
  const auto start = clock_type::now();
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = clock_type::now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

double run_copy_tree(launcher::reporter& report, const fs::path& source, const fs::path& destination) {
  const auto start = clock_type::now();
  const bool ok = launcher::copy_tree(report, source.wstring() + L"/", destination.wstring() + L"/");
  const std::chrono::duration<double> took = clock_type::now() - start;
  return ok ? took.count() : -1;
}

// Lets the written pages reach the disk and removes the copy, outside the timed part.
void settle(const fs::path& copy) {
  fs::remove_all(copy);
  ::sync();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (2ULL << 30);
  const int count = argc > 2 ? std::atoi(argv[2]) : 5000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (total == 0 || count <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_copy_tree [TOTAL_BYTES] [FILE_COUNT] [ROUNDS]\n");
    return 2;
  }

  launcher::testing::sandbox_home home;
  const fs::path source = home.path() / "2009033101";
  std::printf("making %d files, %.1f MiB in all\n", count, static_cast<double>(total) / (1 << 20));
  make_version(source, total, count);
  ::sync();
  launcher::testing::recording_reporter report;

  // One copy that is not counted: the first copy after the folder was written is slow for
  // whoever makes it (the file system settles its new blocks), which would favour the second tool.
  if (run_cp(source, home.path() / "warm-up") < 0) return 1;
  settle(home.path() / "warm-up");

  double ours = 0;
  double theirs = 0;
  double ours_best = 1e300;
  double theirs_best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    // Alternate who goes first so that neither always meets the other's dirty pages.
    for (int turn = 0; turn < 2; ++turn) {
      const bool ours_now = (round + turn) % 2 == 0;
      const fs::path copy = home.path() / (ours_now ? "copy_tree" : "cp");
      const double t = ours_now ? run_copy_tree(report, source, copy) : run_cp(source, copy);
      if (t < 0 || tree_bytes(copy) != tree_bytes(source)) {
        std::fprintf(stderr, "%s failed\n", ours_now ? "copy_tree" : "cp -a");
        return 1;
      }
      std::printf("round %d  %-9s %.3f s\n", round + 1, ours_now ? "copy_tree" : "cp -a", t);
      (ours_now ? ours : theirs) += t;
      double& best = ours_now ? ours_best : theirs_best;
      best = std::min(best, t);
      settle(copy);
    }
  }
  std::printf("in all: copy_tree %.3f s, cp -a %.3f s, ratio %.3f\n", ours, theirs, ours / theirs);
  std::printf("best round: copy_tree %.3f s, cp -a %.3f s, ratio %.3f (goal 1.0 or less)\n", ours_best, theirs_best,
              ours_best / theirs_best);
  return 0;
}
