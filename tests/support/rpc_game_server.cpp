/*
 * Runs the game server as a child process in a temporary folder and lets tests steer and observe
 * it. The constructor writes the catalogue, forks, then polls for the port file; only once both
 * ports are known does it point the environment at the new server. Faults, byte counts and new
 * catalogues go through post() to control paths over plain HTTP, while requests are read from the
 * log file in the folder. A failed start is reported through ADD_FAILURE and leaves running()
 * false, so tests should check that first. The destructor stops the process, restores the
 * environment and removes the folder, in that order.
 */
#include "rpc_game_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sandbox.h"

namespace launcher::testing {

namespace {

constexpr auto start_budget = std::chrono::seconds(15);
constexpr auto stop_budget = std::chrono::seconds(5);

// mkdtemp replaces the X characters in place, so it needs the writable buffer of pattern, which
// afterwards holds the real name. An empty path means that no folder was made.
std::filesystem::path make_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velqo-rpc-server-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// The number after "name": in the port file's one-line JSON object.
int port_of(const std::string& text, const char* name) {
  // The colon is part of the key, so the digits must follow it directly. For "https_port":8443 the
  // loop below builds 8, 84, 844, 8443; a missing name or no digit gives 0, which the constructor
  // takes as not ready.
  const std::string key = std::string("\"") + name + "\":";
  const auto at = text.find(key);
  if (at == std::string::npos) return 0;
  int port = 0;
  for (auto i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) port = port * 10 + (text[i] - '0');
  return port;
}

// libcurl takes a return value other than size * count as a write error and aborts the transfer,
// so even ignored bytes are reported as consumed. Without a callback it would print the reply to
// standard output.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }
// libcurl may deliver one reply in several pieces, hence append; the target string should be empty
// at the start.
size_t keep(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

}  // namespace

// The old value is copied because a later setenv or unsetenv may invalidate the pointer from
// getenv. had_previous_ keeps a variable that was set but empty apart from one that was not set.
rpc_environment_override::rpc_environment_override(const char* name, const char* value) : name_(name) {
  if (const char* previous = std::getenv(name)) {
    previous_ = previous;
    had_previous_ = true;
  }
  // A null value removes the variable for the lifetime of the object.
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

// Overrides of the same name must end in reverse order of their creation, or an inner value comes
// back last.
rpc_environment_override::~rpc_environment_override() {
  if (had_previous_) {
    ::setenv(name_.c_str(), previous_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string rpc_game_server::default_catalogue() {
  return R"({
  "applications": {
    "Fenwix": {
      "version": 2009033101,
      "size": 1234,
      "torrent_url": "/files/2009033101.torrent",
      "executable": "fenwix.exe",
      "timestamp": 1238457600,
      "patches": [
        {"from": 2009030101, "to": 2009033101, "torrent_url": "/files/2009030101_2009033101.torrent", "size": 567}
      ],
      "filechecks": [
        {"version": 2009033101, "torrent_url": "/files/filecheck_2009033101.torrent", "size": 89}
      ]
    },
    "Launcher": {
      "version": 144,
      "size": 4321,
      "torrent_url": "/launcher/launcher_update_144.torrent",
      "executable": "launcher.exe"
    }
  }
})";
}

rpc_game_server::rpc_game_server(rpc_server_options options) {
  folder_ = make_folder();
  if (folder_.empty()) {
    ADD_FAILURE() << "cannot make a folder for the game server";
    return;
  }
  std::filesystem::create_directories(root());
  {
    // The inner scope closes the stream, so the whole catalogue is in the file before the server
    // starts.
    std::ofstream out(folder_ / "catalogue.json", std::ios::binary);
    out << (options.catalogue.empty() ? default_catalogue() : options.catalogue);
  }
  const auto program = binary_dir() / "tools" / "game-server" / "velqo-game-server";
  const auto port_file = folder_ / "ports.json";
  std::vector<std::string> arguments = {program.string(),
                                        "--catalogue", (folder_ / "catalogue.json").string(),
                                        "--port-file", port_file.string(),
                                        "--root", root().string(),
                                        "--ca-out", ca_file().string(),
                                        "--request-log", (folder_ / "requests.log").string()};
  arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  // execv needs a null-terminated array of mutable pointers. They point into the strings of
  // arguments, so that vector must not change from here on. The array is built before the fork to
  // keep allocation out of the child.
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the fork so the child can compare it with getppid().
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server must not outlive a test program that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent and must leave by itself.
    if (::getppid() != parent) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }

  const auto deadline = std::chrono::steady_clock::now() + start_budget;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG makes this a poll that also reaps a child that has ended. The status shown is the
    // raw wait value: a failed execv exits with 127, which appears as 32512. pid_ is reset so that
    // stop() never signals a number the system may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ADD_FAILURE() << "the game server ended at start (status " << status << ")";
      return;
    }
    std::error_code ec;
    if (std::filesystem::exists(port_file, ec)) {
      const std::string text = read_file(port_file);
      https_port_ = port_of(text, "https_port");
      http_port_ = port_of(text, "http_port");
      // A port file that does not yet yield both numbers is read again in the next round.
      if (https_port_ > 0 && http_port_ > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!running()) {
    ADD_FAILURE() << "the game server wrote no port file within its budget";
    stop();
    return;
  }
  // Done last, so a failed start leaves the environment untouched.
  if (options.trust) {
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"VELQO_CA_FILE", ca_file().string()},
                                      std::pair<std::string, std::string>{"VELQO_SERVER_HOSTS", "127.0.0.1"}}) {
      const char* previous = std::getenv(name.c_str());
      // The flag records whether the variable existed, so restoring can unset it rather than leave
      // it empty.
      saved_environment_.push_back({name, {previous != nullptr, previous != nullptr ? previous : ""}});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
    trusted_ = true;
  }
}

rpc_game_server::~rpc_game_server() {
  stop();
  restore_environment();
  // With an error code remove_all reports a failed deletion there instead of throwing out of the
  // destructor.
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void rpc_game_server::restore_environment() {
  for (auto it = saved_environment_.rbegin(); it != saved_environment_.rend(); ++it) {
    if (it->second.first) {
      ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
  saved_environment_.clear();
}

// Once the child is reaped pid_ is -1, so a test may call this early and the destructor's call
// then returns at once. The ports keep their old values.
void rpc_game_server::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + stop_budget;
  int status = 0;
  // Zero means the child still runs; its pid or an error ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    // SIGKILL cannot be caught, so the wait after it may block without a time limit.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

std::string rpc_game_server::server() const { return "127.0.0.1:" + std::to_string(https_port_); }

std::string rpc_game_server::https_url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}

std::string rpc_game_server::http_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}

// The relative name must not start with "/", although catalogue URLs do: joining an absolute path
// would discard root().
void rpc_game_server::write_file(const std::string& relative, const std::string& content) const {
  const auto path = root() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void rpc_game_server::write_sparse_file(const std::string& relative, std::uint64_t size) const {
  const auto path = root() / relative;
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
  // Growing the emptied file makes its whole length read as zero bytes.
  std::filesystem::resize_file(path, size);
}

std::vector<rpc_request_line> rpc_game_server::requests() const {
  std::vector<rpc_request_line> lines;
  std::istringstream in(read_file(folder_ / "requests.log"));
  std::string line;
  while (std::getline(in, line)) {
    rpc_request_line entry;
    const auto first = line.find('\t');
    const auto second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    entry.method = line.substr(0, first);
    // Without a second tab the length is huge and substr stops at the line's end. "GET", tab, "/a"
    // has first = 3 and gives path "/a" with an empty query.
    if (first != std::string::npos) entry.path = line.substr(first + 1, second - first - 1);
    if (second != std::string::npos) entry.query = line.substr(second + 1);
    lines.push_back(entry);
  }
  return lines;
}

std::vector<std::string> rpc_game_server::request_names() const {
  std::vector<std::string> names;
  for (const auto& r : requests()) {
    const std::string marker = "VelqoLauncher/";
    const auto at = r.path.rfind(marker);
    // For "/VelqoLauncher/initialise/" the marker is found at 1 and is 14 long, so the name starts
    // at 15: "initialise/".
    names.push_back(at == std::string::npos ? r.path : r.path.substr(at + marker.size()));
  }
  return names;
}

void rpc_game_server::clear_requests() const {
  std::error_code ec;
  std::filesystem::resize_file(folder_ / "requests.log", 0, ec);
}

bool rpc_game_server::post(const std::string& path, const std::string& body, std::string* reply) const {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  const std::string url = http_url(path);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  // The explicit size sends the body exactly as it is, including the empty one from
  // clear_faults(). libcurl does not copy the body, so it must live until the transfer ends.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  if (reply != nullptr) {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, reply);
  } else {
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  // Keeps libcurl from using signals for its timeouts, which could disturb other threads of the
  // test program.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Not a form: the server limits those to a few kilobytes.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  long status = 0;
  // CURLE_OK only says that the transfer worked, also for a 404, so the status must be 200 as
  // well.
  const bool ok = curl_easy_perform(easy) == CURLE_OK &&
                  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return ok;
}

// fault_json is inserted unquoted as a JSON value: target "/a" with "null" sends
// {"target":"/a","fault":null}.
bool rpc_game_server::set_fault(const std::string& target, const std::string& fault_json) const {
  // The target is a method name or a path: neither holds a quote or a backslash.
  return post("/control/fault", "{\"target\":\"" + target + "\",\"fault\":" + fault_json + "}");
}

bool rpc_game_server::clear_faults() const { return post("/control/clear-faults", ""); }

std::uint64_t rpc_game_server::sent(const std::string& target) const {
  std::string reply;
  if (!post("/control/sent", "{}", &reply)) return 0;
  // {"ok":true,"sent":{"<target>":N,...}}: the number after the quoted target.
  const std::string key = "\"" + target + "\"";
  const auto at = reply.find(key);
  if (at == std::string::npos) return 0;
  const auto colon = reply.find(':', at + key.size());
  // strtoull stops at the first character after the digits: "/a":42} gives 42. A result of 0 can
  // also mean that the control call failed or the target is not listed.
  return colon == std::string::npos ? 0 : std::strtoull(reply.c_str() + colon + 1, nullptr, 10);
}

bool rpc_game_server::replace_catalogue(const std::string& catalogue_json) const {
  return post("/control/catalogue", catalogue_json);
}

}  // namespace launcher::testing
