/*
 * Runs a small BitTorrent swarm on the loopback interface as child processes, with helpers to find
 * ports and run tools. Torrents are registered first, because start reads the registered list to
 * build the tracker's whitelist and the seeder's arguments. It then brings up opentracker, or
 * failing that a thread in this process that answers announces, and after that the seeder, whose
 * port it learns from a file. Readiness is found by polling with a deadline, and a child that dies
 * early ends the wait. Processes are tracked by pid, and a pid is dropped as soon as it has been
 * reaped, so no signal goes to a stranger.
 */
#include "swarm_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "sandbox.h"

namespace launcher::testing {

namespace {

using namespace std::chrono_literals;

// Tries a bind and gives the port up again at once, so the answer is only a snapshot. SO_REUSEADDR
// is not set, so lingering use of the port counts as taken.
bool can_bind(const char* address, int port, int type) {
  const int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Tells whether something accepts TCP connections on the port; start_opentracker polls it to learn
// that the tracker is up.
bool can_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Strips line ends and spaces from the end only; leading blanks stay.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Length in bytes, a colon, then the bytes: "spam" becomes "4:spam". Binary text with zero bytes
// is fine, as the length comes from size().
std::string bencode_string(const std::string& text) { return std::to_string(text.size()) + ":" + text; }

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back in network byte
// order. The socket is closed before returning, so another process could take the port before the
// caller binds it.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Returns 0 when 200 random bases all fail. With a count of 10 the base is at most 31990 and the
// last port 31999. The count must not exceed 12000, or the bounds of the distribution cross.
int free_port_range(int count) {
  std::random_device rd;
  // Below the kernel's ephemeral range (32768 and up), where port 0 binds and outgoing
  // connections land, so that a chosen range is not taken behind the test's back.
  std::uniform_int_distribution<int> pick(20000, 32000 - count);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = pick(rd);
    bool free = true;
    for (int port = base; free && port < base + count; ++port) {
      free = can_bind("0.0.0.0", port, SOCK_STREAM) && can_bind("0.0.0.0", port, SOCK_DGRAM);
    }
    if (free) return base;
  }
  return 0;
}

// True means that the fork worked, not that the program runs: a failed exec shows up later as exit
// status 127. The first argument must be a path, since execv does not search PATH.
bool child_process::start(const std::vector<std::string>& argv, const std::filesystem::path& log_path,
                          bool supervised) {
  // An earlier child is ended first; overwriting pid_ would leave it running and unreaped.
  stop();
  // Built before the fork because the child must not allocate memory. The pointers refer to the
  // caller's strings, and the final null ends the list for execv.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the test process has other threads.
    // A crashed test must not leave its swarm running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // notices its changed parent and quits.
    if (::getppid() != parent) ::_exit(127);
    // Both output streams share one appending descriptor, so a second start with the same log adds
    // to it. If the open fails, the inherited streams stay in use.
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    // The parent-death signal set above belongs to the supervisor and is not passed on by the
    // second fork, so the supervisor has to forward it. The program's side unblocks the signals
    // again, because a blocked mask would survive execv and SIGTERM would not reach it.
    if (supervised) {
      // Blocked before the program starts, so that neither signal can slip past sigwait.
      ::sigprocmask(SIG_BLOCK, &signals, nullptr);
      const pid_t program = ::fork();
      if (program < 0) ::_exit(127);
      if (program > 0) {
        // Wakes for SIGTERM, from stop or from the parent's death, or for SIGCHLD when the program
        // ended by itself. Only the first needs passing on; both lead to the waitpid, whose status
        // becomes the supervisor's own: exit 3 stays 3, death by a signal becomes 1.
        int signal = 0;
        ::sigwait(&signals, &signal);
        if (signal == SIGTERM) ::kill(program, SIGTERM);
        int status = 0;
        ::waitpid(program, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      }
      ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // For a supervised program this is the supervisor's pid, not the program's.
  pid_ = pid;
  return true;
}

// Reaps the child if it has ended. The exit status is then gone, and a later wait returns -1.
bool child_process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Polls every 10 ms and checks at least once, even with a timeout of 0. A result of -1 covers no
// child, a timeout and death by a signal; after a timeout pid_ is still positive, in the other
// cases it is not.
int child_process::wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

void child_process::stop(int grace_ms) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Here -1 with a live pid_ means the grace time ran out. If SIGTERM killed the child, wait also
  // gives -1 but has already reaped it and cleared pid_, so no SIGKILL may follow.
  if (wait(grace_ms) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

// The output holds standard error as well, since start sends both streams to the log. It is filled
// in for a failing program too, which lets callers print the reason.
int run_program(const std::vector<std::string>& argv, std::string* output, int timeout_ms) {
  char log_template[] = "/tmp/velqo-run-XXXXXX";
  const int fd = ::mkstemp(log_template);
  if (fd < 0) return -1;
  ::close(fd);
  child_process child;
  int code = -1;
  if (child.start(argv, log_template)) {
    code = child.wait(timeout_ms);
    // Does nothing if the program has ended; after a timeout it ends it with almost no grace,
    // before the log is read and removed.
    child.stop(0);
  }
  if (output != nullptr) *output = read_file(log_template);
  ::unlink(log_template);
  return code;
}

std::filesystem::path tool_path(const std::string& name) { return binary_dir() / "bin" / name; }

// Stands in for opentracker where it cannot run: answers HTTP announces with the other peers
// of the same torrent, all on 127.0.0.1. One connection at a time is plenty for a test swarm.
struct local_swarm::builtin_tracker {
  // Stays -1 until start opens the socket, which tells the destructor whether there is something
  // to close.
  int listen_fd = -1;
  // Set by the owning thread and read by the serving one, hence atomic.
  std::atomic<bool> stopping{false};
  std::thread thread;
  // Ports by decoded info-hash. Once serving begins only the tracker's thread touches the map, so
  // it needs no lock. A port leaves it only by a "stopped" event; there is no expiry.
  std::map<std::string, std::set<int>> peers;

  // "%41b" becomes "Ab". An escape cut short at the end of the text is kept as it stands, and a
  // plus sign is not turned into a space.
  static std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // "GET /announce?port=5&x=%41 HTTP/1.1" gives port "5" and x "A". Pairs without an equals sign
  // are dropped, and a repeated name keeps its last value.
  static std::map<std::string, std::string> query_of(const std::string& request_line) {
    std::map<std::string, std::string> params;
    const auto question = request_line.find('?');
    if (question == std::string::npos) return params;
    const auto end = request_line.find(' ', question);
    std::stringstream query(request_line.substr(question + 1, end - question - 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
      const auto equals = pair.find('=');
      if (equals != std::string::npos) params[pair.substr(0, equals)] = percent_decode(pair.substr(equals + 1));
    }
    return params;
  }

  // Lists the other peers, then records or removes the caller. A missing port reads as 0 and is
  // not recorded. The interval of 5 seconds makes early peers ask again soon and find those that
  // came later.
  std::string answer(const std::string& request_line) {
    auto params = query_of(request_line);
    const int port = std::atoi(params["port"].c_str());
    auto& known = peers[params["info_hash"]];
    std::string compact;
    for (const int other : known) {
      if (other == port) continue;
      // The compact form takes six bytes per peer: four of address and two of port, high byte
      // first, so 6881 is 1a e1. The length 4 is explicit because the zero bytes would otherwise
      // end the literal.
      compact += std::string("\x7f\x00\x00\x01", 4);
      compact += static_cast<char>((other >> 8) & 0xff);
      compact += static_cast<char>(other & 0xff);
    }
    if (params["event"] == "stopped") {
      known.erase(port);
    } else if (port > 0) {
      known.insert(port);
    }
    return "d8:intervali5e5:peers" + bencode_string(compact) + "e";
  }

  // On failure the socket stays in listen_fd for the destructor to close, and no thread is
  // started.
  bool start(int port) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 16) != 0) {
      return false;
    }
    thread = std::thread([this] {
      while (!stopping) {
        pollfd waiting{listen_fd, POLLIN, 0};
        // The short timeout lets the loop see the stopping flag within about 100 ms when no client
        // comes.
        if (::poll(&waiting, 1, 100) <= 0) continue;
        const int fd = ::accept(listen_fd, nullptr, nullptr);
        if (fd < 0) continue;
        std::string request;
        char buffer[4096];
        // Reads to the blank line that ends the headers. A silent client is given up after 2
        // seconds and an endless request at 64 KiB, so one connection cannot hold up the others
        // for good.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
          pollfd readable{fd, POLLIN, 0};
          if (::poll(&readable, 1, 2000) <= 0) break;
          const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        std::string body = line.rfind("GET /announce", 0) == 0 ? answer(line) : "d14:failure reason9:not founde";
        // Failures also go out with status 200, since a tracker reports them inside the bencoded
        // body. MSG_NOSIGNAL keeps a client that has already hung up from killing the test process
        // with SIGPIPE.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    });
    return true;
  }
  ~builtin_tracker() {
    // The thread must be joined before the socket is closed, as it polls listen_fd until it sees
    // the flag.
    stopping = true;
    if (thread.joinable()) thread.join();
    if (listen_fd >= 0) ::close(listen_fd);
  }
};

local_swarm::local_swarm() {
  char dir_template[] = "/tmp/velqo-swarm-XXXXXX";
  if (::mkdtemp(dir_template) != nullptr) dir_ = dir_template;
  tracker_dir_ = dir_ / "tracker";
  std::filesystem::create_directory(tracker_dir_);
  // Chosen here rather than in start, because add writes the announce address into torrents before
  // the tracker runs.
  tracker_port_ = free_loopback_port();
}

local_swarm::~local_swarm() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string local_swarm::announce_url() const {
  return "http://127.0.0.1:" + std::to_string(tracker_port_) + "/announce";
}

std::optional<swarm_torrent> local_swarm::make_torrent(const std::filesystem::path& content,
                                                       const std::filesystem::path& torrent_file,
                                                       const std::string& announce_url) {
  std::string output;
  const int code = run_program({tool_path("velqo-make-torrent").string(), "--announce", announce_url,
                                "--print-info-hash", "-o", torrent_file.string(), content.string()},
                               &output);
  if (code != 0) {
    std::cerr << "velqo-make-torrent failed (" << code << "): " << output;
    return std::nullopt;
  }
  swarm_torrent torrent;
  torrent.torrent_file = torrent_file;
  // The parent of the content: "/a/b/game" gives "/a/b". With a closing separator, "/a/b/game/"
  // first gives "/a/b/game", so the next line goes up once more.
  torrent.save_folder = std::filesystem::absolute(content).lexically_normal().parent_path();
  if (!content.has_filename()) torrent.save_folder = torrent.save_folder.parent_path();
  torrent.info_hash = trim(output);
  return torrent;
}

std::optional<swarm_torrent> local_swarm::add(const std::filesystem::path& content,
                                              const std::filesystem::path& torrent_file, bool seeded) {
  auto torrent = make_torrent(content, torrent_file, announce_url());
  if (torrent) {
    // The two lists run in parallel by index and must grow together.
    torrents_.push_back(*torrent);
    seeded_.push_back(seeded);
  }
  return torrent;
}

bool local_swarm::start_opentracker() {
  const std::filesystem::path program = "/usr/bin/opentracker";
  if (!std::filesystem::exists(program)) return false;
  // opentracker chroots into its folder and then runs as nobody: the folder and the whitelist
  // must be readable by everyone (they hold only info-hashes).
  {
    // The inner block closes both files, and so flushes them, before the tracker reads them. The
    // whitelist path in the configuration is the one seen from inside the chroot.
    std::ofstream whitelist(tracker_dir_ / "whitelist.txt", std::ios::trunc);
    for (const auto& torrent : torrents_) whitelist << torrent.info_hash << "\n";
    std::ofstream conf(dir_ / "opentracker.conf", std::ios::trunc);
    conf << "access.whitelist /whitelist.txt\n";
  }
  ::chmod(dir_.c_str(), 0755);
  ::chmod(tracker_dir_.c_str(), 0755);
  ::chmod((tracker_dir_ / "whitelist.txt").c_str(), 0644);
  ::chmod((dir_ / "opentracker.conf").c_str(), 0644);
  const std::string port = std::to_string(tracker_port_);
  if (!tracker_.start({program.string(), "-i", "127.0.0.1", "-p", port, "-P", port, "-f",
                       (dir_ / "opentracker.conf").string(), "-d", tracker_dir_.string()},
                      dir_ / "opentracker.log", true)) {
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (!tracker_.running()) break;
    if (can_connect(tracker_port_)) return true;
    std::this_thread::sleep_for(20ms);
  }
  tracker_.stop(1000);
  std::cerr << "opentracker did not come up: " << read_file(dir_ / "opentracker.log") << "\n";
  return false;
}

bool local_swarm::start_builtin_tracker() {
  builtin_ = std::make_unique<builtin_tracker>();
  if (!builtin_->start(tracker_port_)) {
    builtin_.reset();
    return false;
  }
  return true;
}

bool local_swarm::start(std::string* error) {
  const char* forced = std::getenv("VELQO_SWARM_TRACKER");
  const bool want_builtin = forced != nullptr && std::string(forced) == "builtin";
  // When the built-in tracker is asked for, opentracker is not even tried.
  uses_opentracker_ = !want_builtin && start_opentracker();
  if (!uses_opentracker_) {
    std::cerr << "local swarm: "
              << (want_builtin ? "VELQO_SWARM_TRACKER=builtin" : "opentracker is not available here")
              << "; using the built-in announce endpoint on " << announce_url() << "\n";
    if (!start_builtin_tracker()) {
      if (error != nullptr) *error = "no tracker could listen on " + announce_url();
      return false;
    }
  }

  std::vector<std::string> argv = {tool_path("velqo-seeder").string(), "--port-file", (dir_ / "seeder.port").string()};
  argv.insert(argv.end(), seeder_options.begin(), seeder_options.end());
  bool any = false;
  // The seeder takes pairs of torrent file and save folder. Unseeded torrents are left out here
  // but remain on the whitelist.
  for (std::size_t i = 0; i < torrents_.size(); ++i) {
    if (!seeded_[i]) continue;
    argv.push_back(torrents_[i].torrent_file.string());
    argv.push_back(torrents_[i].save_folder.string());
    any = true;
  }
  // A swarm without seeds is valid: the tracker runs alone and the seeder port stays 0.
  if (!any) return true;
  if (!seeder_.start(argv, dir_ / "seeder.log")) {
    if (error != nullptr) *error = "velqo-seeder could not be started";
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    // A file that does not exist yet reads as empty, so the loop simply goes on. The file is
    // looked at before the process is checked.
    const std::string port = trim(read_file(dir_ / "seeder.port"));
    if (!port.empty()) {
      seeder_port_ = std::atoi(port.c_str());
      return true;
    }
    if (!seeder_.running()) break;
    std::this_thread::sleep_for(20ms);
  }
  if (error != nullptr) *error = "velqo-seeder did not come up: " + read_file(dir_ / "seeder.log");
  return false;
}

// May be called with nothing running, and the destructor calls it again. The seeder ends while the
// tracker still listens.
void local_swarm::stop() {
  seeder_.stop();
  tracker_.stop();
  builtin_.reset();
}

}  // namespace launcher::testing
