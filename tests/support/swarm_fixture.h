// A real BitTorrent swarm on 127.0.0.1 for the torrent tests, the benchmark and the demo:
// Debian's opentracker (whitelist of our torrents) and velqo-seeder, both child processes
// stopped by their process ids. When opentracker cannot run here, a small announce endpoint
// inside the test process takes its place and says so on standard error.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

// A port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] int free_loopback_port();
// The first of `count` consecutive ports that are free on every interface a moment ago.
[[nodiscard]] int free_port_range(int count);

// A program started from an argument vector, its output going to a log file.
class child_process {
 public:
  child_process() = default;
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // With `supervised`, a small supervisor process stands between the test and the program and
  // ends it when the test ends, even by a crash: for programs that change their user (the
  // kernel forgets the parent-death signal of those).
  bool start(const std::vector<std::string>& argv, const std::filesystem::path& log_path, bool supervised = false);
  // SIGTERM, then SIGKILL after the grace time; waits for the process either way.
  void stop(int grace_ms = 5000);
  [[nodiscard]] bool running();
  [[nodiscard]] pid_t pid() const { return pid_; }
  // Waits for the process to end on its own; its exit status, or -1 when it did not end in time.
  int wait(int timeout_ms);

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end and returns its exit code (-1 when it could not run or was killed),
// its standard output in `output`.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr, int timeout_ms = 120000);

// The folder of the tools (velqo-seeder, velqo-make-torrent) in this build.
[[nodiscard]] std::filesystem::path tool_path(const std::string& name);

struct swarm_torrent {
  std::filesystem::path torrent_file;
  std::filesystem::path save_folder;  // the folder that holds the content
  std::string info_hash;              // v1, hex
};

class local_swarm {
 public:
  // Keeps its tracker's files in a private folder of its own.
  local_swarm();
  ~local_swarm();
  local_swarm(const local_swarm&) = delete;
  local_swarm& operator=(const local_swarm&) = delete;

  // "http://127.0.0.1:P/announce" of this swarm's tracker.
  [[nodiscard]] std::string announce_url() const;

  // Makes a v1 torrent of the file or folder with velqo-make-torrent. Seeded by `start` unless
  // `seeded` is false (a torrent the tracker knows but nobody has).
  std::optional<swarm_torrent> add(const std::filesystem::path& content, const std::filesystem::path& torrent_file,
                                   bool seeded = true);
  // Makes a torrent that announces somewhere else (nobody answers there).
  static std::optional<swarm_torrent> make_torrent(const std::filesystem::path& content,
                                                   const std::filesystem::path& torrent_file,
                                                   const std::string& announce_url);

  // Starts the tracker and the seeder. False (with the reason in `error`) when the seeder did
  // not come up.
  bool start(std::string* error = nullptr);
  void stop();

  // Further options for velqo-seeder (an upload limit, a stats file), read by `start`.
  std::vector<std::string> seeder_options;

  [[nodiscard]] bool uses_opentracker() const { return uses_opentracker_; }
  [[nodiscard]] int seeder_port() const { return seeder_port_; }
  [[nodiscard]] int tracker_port() const { return tracker_port_; }

 private:
  bool start_opentracker();
  bool start_builtin_tracker();

  std::filesystem::path dir_;
  std::filesystem::path tracker_dir_;
  int tracker_port_ = 0;
  int seeder_port_ = 0;
  bool uses_opentracker_ = false;
  std::vector<swarm_torrent> torrents_;
  std::vector<bool> seeded_;
  child_process tracker_;
  child_process seeder_;
  struct builtin_tracker;
  std::unique_ptr<builtin_tracker> builtin_;
};

}  // namespace launcher::testing
