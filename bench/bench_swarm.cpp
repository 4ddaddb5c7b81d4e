// Benchmark: a release day in small. N players' launchers download the same package at once, each
// a download job of its own process (command 8, the frame's 100 ms timer, the hand-over to the
// install pipeline; no window), from the publisher's one seeder whose upload is capped at S, all
// on 127.0.0.1 through the local tracker. Then the same with aria2c clients in their place (with
// aria2c's own defaults: it seeds after its download until it has sent as much as it received).
// Printed per run and as median [lowest-highest] over the rounds:
//   - the time from the start until the first and until the last client has its package;
//   - what the seeder uploaded (payload) divided by the package size: what a release day costs
//     the publisher per swarm;
//   - the share of the N packages' bytes that came from other clients: 1 - seeder / (N x size).
// Goals: the seeder sends at most 1.5 packages, the last launcher is done within 1.5 times the
// time one package takes at S, and both at least as good as the aria2c swarm's figures.
//
//   bench_swarm [--clients N] [--size SIZE] [--rate S] [--rounds R] [--dir DIR] [--what-if] [--super-seed]
//   SIZE and S in bytes (per second), or with K, M or G. Default: 16 clients, 256M, 16M, 2 rounds;
//   with VELQO_BENCH_SMOKE=1: 3 clients, 4M, 4M, 1 round. DIR: where the clients' files go
//   (default /dev/shm when it has room: N players have N disks, this machine has one).
//   --what-if adds two rows that show what the launcher's leaving costs: launchers whose session
//   stays open after their download until every client is done, and aria2c clients that leave
//   the moment their own download is complete (--seed-time=0).
//   --super-seed: the seeder offers each peer only pieces nobody was given yet (the publisher's
//   side of the same question).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "bench_files.h"
#include "fake_window.h"
#include "flows/transfers.h"
#include "install/patch_request.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "swarm_fixture.h"
#include "transfer/torrent_session.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using launcher::bench::load_average;

namespace {

constexpr const char* version = "2009033101";
constexpr const char* package_name = "2009033101.bin";

// The monotonic clock is one for every process of the machine: children report on it.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

bool write_whole(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

std::optional<std::int64_t> read_number_after(const fs::path& path, const std::string& key) {
  std::ifstream in(path);
  std::string name;
  std::int64_t value = 0;
  while (in >> name >> value) {
    if (name == key) return value;
  }
  return std::nullopt;
}

// ---- Children -------------------------------------------------------------------------------

volatile sig_atomic_t leave_requested = 0;
void on_leave(int) { leave_requested = 1; }

// One player's launcher: a download job through command 8 and the download timer, as the frame
// drives it, with the application's own torrent session. Says it is ready on `ready_fd`, starts
// when `go_fd` reaches its end, and writes "done <monotonic ns>" of the timer tick that found the
// package complete. With `stay`, the session is driven directly (the same object, the same
// settings) and kept open after the download until SIGTERM: the what-if of a launcher that seeds on.
int run_job(const fs::path& torrent, const fs::path& versions, const fs::path& result, int ready_fd, int go_fd,
            bool stay) {
  const pid_t parent = ::getppid();
  struct sigaction action {};
  action.sa_handler = on_leave;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);

  launcher::testing::sandbox_home home;
  launcher::testing::fake_window window;
  window.download_complete_answer = launcher::download_complete_choice::do_not_start;
  launcher::application_core app;
  app.main_frame = &window;
  app.session.url_application = "Fenwix";
  app.paths.application_path = launcher::widen(versions.string());
  app.rpc_client = std::make_unique<launcher::launcher_rpc_client>("127.0.0.1:9", "s1");
  app.rpc_client->record.version = 2009033101;
  app.download.patch_request = std::make_unique<launcher::patch_request>();
  app.download.torrent_file_path = launcher::widen(torrent.string());
  app.download.torrent_directory = launcher::widen(versions.string());

  const char ready = 'r';
  if (::write(ready_fd, &ready, 1) != 1) return 1;
  ::close(ready_fd);
  char byte = 0;
  while (::read(go_fd, &byte, 1) > 0) {
  }
  ::close(go_fd);

  std::int64_t done_ns = 0;
  if (stay) {
    launcher::torrent_session& session = launcher::get_torrent_session(app);
    if (session.start(torrent.string(), versions.string(), launcher::widen(version)) != 0) return 1;
    float progress = 0, total = 0;
    std::int32_t rate = 0;
    std::wstring state;
    while (leave_requested == 0 && ::getppid() == parent) {
      const auto tick = clock_type::now();
      if (!session.poll(progress, rate, state, total)) return 1;
      if (state == L"downloaded" && done_ns == 0) {
        done_ns = now_ns();
        write_whole(result, "done " + std::to_string(done_ns) + "\n");
      }
      std::this_thread::sleep_until(tick + 100ms);
    }
    launcher::close_torrent_session(app);
    return done_ns != 0 ? 0 : 1;
  }

  app.on_command(launcher::command_id::start_download);
  while (window.timer_running(launcher::timer_id::download) && leave_requested == 0 && ::getppid() == parent) {
    const auto tick = clock_type::now();
    app.on_timer(launcher::timer_id::download);
    if (!window.timer_running(launcher::timer_id::download)) {
      done_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tick.time_since_epoch()).count();
      break;
    }
    std::this_thread::sleep_until(tick + 100ms);
  }
  bool finished = false;
  for (const auto& call : window.calls) finished = finished || call == L"field 0|downloaded Fenwix";
  if (!finished) {
    for (const auto& box : window.boxes) std::cerr << "box: " << launcher::narrow(box.text) << "\n";
    std::cerr << "the job did not finish\n";
    return 1;
  }
  return write_whole(result, "done " + std::to_string(done_ns) + "\n") ? 0 : 1;
}

// aria2c's hook for a finished download (before its seeding): records the moment.
int run_mark(const fs::path& file) { return write_whole(file, "done " + std::to_string(now_ns()) + "\n") ? 0 : 1; }

// ---- The runs -------------------------------------------------------------------------------

enum class contender { launcher, aria2c, launcher_staying, aria2c_leaving };

const char* name_of(contender c) {
  switch (c) {
    case contender::launcher: return "launcher";
    case contender::aria2c: return "aria2c";
    case contender::launcher_staying: return "launcher, staying";
    case contender::aria2c_leaving: return "aria2c, leaving";
  }
  return "";
}

bool is_launcher(contender c) { return c == contender::launcher || c == contender::launcher_staying; }

struct settings {
  int clients = 16;
  std::uint64_t size = 256ull << 20;
  std::uint64_t rate = 16ull << 20;
  int rounds = 2;
  fs::path dir;
  bool what_if = false;
  bool super_seed = false;
};

struct run_figures {
  bool ok = false;
  double first = 0;  // seconds from the start
  double last = 0;
  double seeder_ratio = 0;  // seeder payload / package size
  double peer_share = 0;    // of the N packages' bytes, the part that did not come from the seeder
  double cpu_per_client = 0;  // processor seconds, user and system
  std::string load;
};

struct client {
  launcher::testing::child_process process;
  fs::path folder;
  fs::path done_file;
  std::optional<std::int64_t> done_ns;
  std::optional<clock_type::time_point> ended;  // when it was found gone without its mark
};

fs::path self_path() { return fs::read_symlink("/proc/self/exe"); }

// Distinct ranges of free ports, one for each launcher's session (it tries eleven).
std::vector<int> port_ranges(int count, int width) {
  std::vector<int> bases;
  for (int attempt = 0; static_cast<int>(bases.size()) < count && attempt < count * 20; ++attempt) {
    const int base = launcher::testing::free_port_range(width);
    if (base == 0) continue;
    const bool overlaps = std::any_of(bases.begin(), bases.end(), [&](int b) { return std::abs(b - base) < width; });
    if (!overlaps) bases.push_back(base);
  }
  return bases;
}

std::vector<int> listen_ports(int count) {
  std::set<int> ports;
  for (int attempt = 0; static_cast<int>(ports.size()) < count && attempt < count * 20; ++attempt) {
    ports.insert(launcher::testing::free_loopback_port());
  }
  return {ports.begin(), ports.end()};
}

bool start_launchers(contender who, const settings& s, const launcher::testing::swarm_torrent& torrent,
                     const fs::path& run_dir, std::deque<client>& clients, std::int64_t& start_ns) {
  const std::vector<int> bases = port_ranges(s.clients, 11);
  if (static_cast<int>(bases.size()) < s.clients) {
    std::cerr << "not enough free port ranges on 127.0.0.1\n";
    return false;
  }
  // The children keep the read end of "go" and the write end of "ready"; the ends the parent
  // keeps must not leak into them (an open write end of "go" in a child would hold everyone back).
  int go[2], ready[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return false;
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    ::close(go[0]);
    ::close(go[1]);
    return false;
  }
  ::fcntl(go[0], F_SETFD, 0);
  ::fcntl(ready[1], F_SETFD, 0);
  ::setenv("VELQO_TORRENT_LOCAL", "1", 1);
  bool started = true;
  for (int i = 0; i < s.clients && started; ++i) {
    client& c = clients.emplace_back();
    c.folder = run_dir / ("launcher-" + std::to_string(i));
    fs::create_directories(c.folder / "Fenwix");
    // Each player's launcher fetched its own copy; installing it deletes the copy.
    const fs::path own_torrent = c.folder / (std::string(version) + ".torrent");
    fs::copy_file(torrent.torrent_file, own_torrent);
    c.done_file = c.folder / "done";
    ::setenv("VELQO_TORRENT_PORT_BASE", std::to_string(bases[static_cast<std::size_t>(i)]).c_str(), 1);
    std::vector<std::string> argv = {self_path().string(), "--job", own_torrent.string(), (c.folder / "Fenwix").string(),
                                     c.done_file.string(), std::to_string(ready[1]), std::to_string(go[0])};
    if (who == contender::launcher_staying) argv.emplace_back("--stay");
    started = c.process.start(argv, c.folder / "job.log");
  }
  ::unsetenv("VELQO_TORRENT_PORT_BASE");
  ::unsetenv("VELQO_TORRENT_LOCAL");
  ::close(go[0]);
  ::close(ready[1]);
  // Every job has built its application and waits; then all start at once.
  int ready_count = 0;
  char byte = 0;
  const auto ready_by = clock_type::now() + 60s;
  while (started && ready_count < s.clients && clock_type::now() < ready_by) {
    pollfd waiting{ready[0], POLLIN, 0};
    if (::poll(&waiting, 1, 1000) <= 0) continue;
    if (::read(ready[0], &byte, 1) != 1) break;
    ++ready_count;
  }
  ::close(ready[0]);
  start_ns = now_ns();
  ::close(go[1]);
  if (ready_count < s.clients) std::cerr << "only " << ready_count << " of " << s.clients << " launchers came up\n";
  return started && ready_count == s.clients;
}

bool start_aria2c(contender who, const settings& s, const launcher::testing::swarm_torrent& torrent,
                  const fs::path& run_dir, std::deque<client>& clients, std::int64_t& start_ns) {
  const std::vector<int> ports = listen_ports(s.clients);
  if (static_cast<int>(ports.size()) < s.clients) return false;
  const std::string parent = std::to_string(::getpid());
  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < s.clients; ++i) {
    client& c = clients.emplace_back();
    c.folder = run_dir / ("aria2c-" + std::to_string(i));
    fs::create_directories(c.folder);
    c.done_file = c.folder / "done";
    const fs::path hook = c.folder / "on-complete.sh";
    write_whole(hook, "#!/bin/sh\nexec '" + self_path().string() + "' --mark '" + c.done_file.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    // aria2c's defaults, but for what keeps the swarm on loopback (no DHT, no multicast
    // discovery, sockets on 127.0.0.1) and a quiet console.
    std::vector<std::string> argv = {"/usr/bin/aria2c",
                                     "--enable-dht=false",
                                     "--enable-dht6=false",
                                     "--bt-enable-lpd=false",
                                     "--disable-ipv6=true",
                                     "--interface=127.0.0.1",
                                     "--listen-port=" + std::to_string(ports[static_cast<std::size_t>(i)]),
                                     "--file-allocation=none",
                                     "--summary-interval=0",
                                     "--console-log-level=warn",
                                     "--stop-with-process=" + parent,
                                     "--on-bt-download-complete=" + hook.string(),
                                     "--dir=" + c.folder.string()};
    if (who == contender::aria2c_leaving) argv.emplace_back("--seed-time=0");
    argv.push_back(torrent.torrent_file.string());
    commands.push_back(std::move(argv));
  }
  start_ns = now_ns();
  for (int i = 0; i < s.clients; ++i) {
    client& c = clients[static_cast<std::size_t>(i)];
    if (!c.process.start(commands[static_cast<std::size_t>(i)], c.folder / "aria2c.log")) return false;
  }
  return true;
}

// Processor time of the children waited for so far (and of theirs).
double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

run_figures run_swarm(contender who, const settings& s, const fs::path& package_folder, const fs::path& dir) {
  run_figures figures;
  const fs::path run_dir = dir / "run";
  fs::remove_all(run_dir);
  fs::create_directories(run_dir);
  const fs::path stats = run_dir / "seeder.stats";

  launcher::testing::local_swarm swarm;
  swarm.seeder_options = {"--upload-limit", std::to_string(s.rate), "--stats-file", stats.string()};
  if (s.super_seed) swarm.seeder_options.emplace_back("--super-seed");
  const auto torrent = swarm.add(package_folder, run_dir / (std::string(version) + ".torrent"));
  std::string error;
  if (!torrent || !swarm.start(&error)) {
    std::cerr << "the local swarm did not start: " << error << "\n";
    return figures;
  }

  std::deque<client> clients;
  std::int64_t start_ns = 0;
  const double cpu_before = children_cpu_seconds();
  const bool started = is_launcher(who) ? start_launchers(who, s, *torrent, run_dir, clients, start_ns)
                                        : start_aria2c(who, s, *torrent, run_dir, clients, start_ns);
  // A budget far beyond any sound run: ten times the seeder alone, and a minute.
  const double one_package = static_cast<double>(s.size) / static_cast<double>(s.rate);
  const auto until = clock_type::now() + std::chrono::duration<double>(60.0 + 10.0 * one_package);
  int done = 0;
  bool failed = !started;
  while (!failed && done < s.clients && clock_type::now() < until) {
    std::this_thread::sleep_for(50ms);
    done = 0;
    for (client& c : clients) {
      if (!c.done_ns) c.done_ns = read_number_after(c.done_file, "done");
      if (c.done_ns) {
        ++done;
      } else if (!c.ended && !c.process.running()) {
        c.ended = clock_type::now();
      } else if (c.ended && clock_type::now() - *c.ended > 2s) {
        // aria2c's hook may still be writing its mark when aria2c itself has left.
        std::cerr << name_of(who) << " client in " << c.folder << " ended without its package:\n"
                  << launcher::testing::read_file(c.folder / (is_launcher(who) ? "job.log" : "aria2c.log"));
        failed = true;
      }
    }
  }
  figures.load = load_average();
  if (!failed && done < s.clients) {
    std::cerr << name_of(who) << ": " << done << " of " << s.clients << " clients done within the budget\n";
    failed = true;
  }
  // The jobs leave on their own once installed; whoever still seeds is asked to stop, all at once.
  if (who != contender::launcher) {
    for (client& c : clients) {
      if (c.process.running()) ::kill(c.process.pid(), SIGTERM);
    }
  }
  for (client& c : clients) {
    if (c.process.wait(15000) == -1) c.process.stop(0);
  }
  // Every client has been waited for; the seeder and the tracker have not.
  figures.cpu_per_client = (children_cpu_seconds() - cpu_before) / s.clients;
  swarm.stop();  // the seeder writes its final figures

  const std::optional<std::int64_t> uploaded = read_number_after(stats, "uploaded_payload");
  if (!uploaded) {
    std::cerr << "the seeder left no figures in " << stats << "\n";
    failed = true;
  }
  std::vector<double> times;
  for (client& c : clients) {
    if (c.done_ns) times.push_back(static_cast<double>(*c.done_ns - start_ns) / 1e9);
    if (!failed && !launcher::bench::same_content(package_folder / package_name, c.folder / (is_launcher(who) ? "Fenwix" : "") / version / package_name)) {
      std::cerr << name_of(who) << " client in " << c.folder << " has other content than the package\n";
      failed = true;
    }
  }
  fs::remove_all(run_dir);
  if (failed) return figures;
  const double size = static_cast<double>(s.size);
  figures.ok = true;
  figures.first = *std::min_element(times.begin(), times.end());
  figures.last = *std::max_element(times.begin(), times.end());
  figures.seeder_ratio = static_cast<double>(*uploaded) / size;
  figures.peer_share = std::max(0.0, 1.0 - static_cast<double>(*uploaded) / (size * s.clients));
  return figures;
}

// Where the clients' files go: memory-backed when it has room for every copy, so that N players'
// disks are not one shared disk here.
fs::path default_dir(const settings& s) {
  struct statvfs shm {};
  const double needed = static_cast<double>(s.size) * (s.clients + 2) * 1.2;
  if (::statvfs("/dev/shm", &shm) == 0 && static_cast<double>(shm.f_bavail) * static_cast<double>(shm.f_frsize) > needed) {
    return "/dev/shm";
  }
  return fs::temp_directory_path();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 6 && args[0] == "--job") {
    return run_job(args[1], args[2], args[3], std::atoi(args[4].c_str()), std::atoi(args[5].c_str()),
                   args.size() > 6 && args[6] == "--stay");
  }
  if (args.size() == 2 && args[0] == "--mark") return run_mark(args[1]);

  settings s;
  if (std::getenv("VELQO_BENCH_SMOKE") != nullptr) {
    s.clients = 3;
    s.size = 4ull << 20;
    s.rate = 4ull << 20;
    s.rounds = 1;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--clients" && has_value) {
      s.clients = std::max(1, std::atoi(args[++i].c_str()));
    } else if (arg == "--size" && has_value) {
      s.size = launcher::bench::parse_size(args[++i]);
    } else if (arg == "--rate" && has_value) {
      s.rate = launcher::bench::parse_size(args[++i]);
    } else if (arg == "--rounds" && has_value) {
      s.rounds = std::max(1, std::atoi(args[++i].c_str()));
    } else if (arg == "--dir" && has_value) {
      s.dir = args[++i];
    } else if (arg == "--what-if") {
      s.what_if = true;
    } else if (arg == "--super-seed") {
      s.super_seed = true;
    } else {
      s.size = 0;
      break;
    }
  }
  if (s.size == 0 || s.rate == 0 || s.rate > 2147483647ull) {
    std::cerr << "usage: bench_swarm [--clients N] [--size SIZE] [--rate S] [--rounds R] [--dir DIR] [--what-if] [--super-seed]\n";
    return 2;
  }
  if (s.dir.empty()) s.dir = default_dir(s);

  const fs::path dir = s.dir / ("velqo-bench-swarm-" + std::to_string(::getpid()));
  fs::create_directories(dir / "seed" / version);
  const fs::path package_folder = dir / "seed" / version;
  launcher::bench::write_package(package_folder / package_name, s.size);
  const double mib = static_cast<double>(s.size) / 1048576.0;
  const double one_package = static_cast<double>(s.size) / static_cast<double>(s.rate);
  std::printf("package %.0f MiB, %d clients at once, seeder upload capped at %.1f MiB/s (one package at that rate: %.1f s)%s\n",
              mib, s.clients, static_cast<double>(s.rate) / 1048576.0, one_package, s.super_seed ? ", super-seeding" : "");
  std::printf("files in %s; %u cores; load average %s\n", dir.c_str(), std::thread::hardware_concurrency(),
              load_average().c_str());
  std::fflush(stdout);

  std::vector<contender> contenders = {contender::launcher, contender::aria2c};
  if (s.what_if) {
    contenders.push_back(contender::launcher_staying);
    contenders.push_back(contender::aria2c_leaving);
  }
  std::map<contender, std::vector<run_figures>> results;
  int code = 0;
  for (int round = 0; round < s.rounds; ++round) {
    for (std::size_t turn = 0; turn < contenders.size(); ++turn) {
      // Alternate the order so that neither always meets a warmer or a busier machine.
      const contender who = contenders[round % 2 == 0 ? turn : contenders.size() - 1 - turn];
      const run_figures r = run_swarm(who, s, package_folder, dir);
      if (!r.ok) {
        std::printf("round %d %-18s FAILED\n", round + 1, name_of(who));
        code = 1;
      } else {
        std::printf("round %d %-18s first %6.1f s  last %6.1f s  seeder sent %5.2f x package  from other clients %5.1f %%"
                    "  cpu %5.1f s per client  (load %s)\n",
                    round + 1, name_of(who), r.first, r.last, r.seeder_ratio, 100 * r.peer_share, r.cpu_per_client,
                    r.load.c_str());
        results[who].push_back(r);
      }
      std::fflush(stdout);
    }
  }
  fs::remove_all(dir);

  const auto summary = [&](contender who, double run_figures::*field) {
    std::vector<double> values;
    for (const run_figures& r : results[who]) values.push_back(r.*field);
    return values;
  };
  std::printf("\nmedian [lowest-highest] over %d round(s):\n", s.rounds);
  std::printf("%-18s %-23s %-23s %-23s %-23s %s\n", "", "first done (s)", "last done (s)", "seeder / package",
              "from other clients (%)", "cpu per client (s)");
  for (const contender who : contenders) {
    if (results[who].empty()) continue;
    std::printf("%-18s", name_of(who));
    for (double run_figures::*field : {&run_figures::first, &run_figures::last, &run_figures::seeder_ratio,
                                       &run_figures::peer_share, &run_figures::cpu_per_client}) {
      const std::vector<double> v = summary(who, field);
      const double scale = field == &run_figures::peer_share ? 100 : 1;
      std::printf(" %7.2f [%6.2f-%6.2f]", scale * median(v), scale * *std::min_element(v.begin(), v.end()),
                  scale * *std::max_element(v.begin(), v.end()));
    }
    std::printf("\n");
  }
  if (!results[contender::launcher].empty() && !results[contender::aria2c].empty()) {
    const double seeder = median(summary(contender::launcher, &run_figures::seeder_ratio));
    const double last = median(summary(contender::launcher, &run_figures::last));
    const double aria_seeder = median(summary(contender::aria2c, &run_figures::seeder_ratio));
    const double aria_last = median(summary(contender::aria2c, &run_figures::last));
    const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf("goal: seeder sends at most 1.50 x package: launcher %.2f (%s); aria2c %.2f\n", seeder,
                verdict(seeder <= 1.5), aria_seeder);
    std::printf("goal: last launcher done within %.1f s (1.5 x one package at the cap): %.1f s (%s); aria2c %.1f s\n",
                1.5 * one_package, last, verdict(last <= 1.5 * one_package), aria_last);
    std::printf("goal: at least as good as aria2c: seeder %s, last done %s\n", verdict(seeder <= aria_seeder),
                verdict(last <= aria_last));
  }
  std::printf("load average after: %s\n", load_average().c_str());
  return code;
}
