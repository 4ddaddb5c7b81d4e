// The command channel's server and client against the real thing (a socket here, a named pipe on
// Windows, where this file is built too): a request and its answer, and the clients a server must
// outlast (a huge length, silent connections in bulk, a drip, a connection of another user, a
// server ended with clients attached).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;
using platform::local_request;
using platform::local_request_problem;
using platform::local_send_result;

// A client that sends exactly the bytes it is given, for what the real one would never send.
class raw_client {
 public:
#ifdef _WIN32
  explicit raw_client(const fs::path& path) {
    const std::wstring name = platform::local_channel_name(path.wstring());
    const auto deadline = steady::now() + std::chrono::seconds(20);
    while (steady::now() < deadline) {
      pipe_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ != INVALID_HANDLE_VALUE) return;
      // As the launcher's own client: the name is gone for a moment while the server makes the
      // instance that waits for the next client, and busy while every instance is taken.
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else if (error == ERROR_PIPE_BUSY) {
        (void)::WaitNamedPipeW(name.c_str(), 100);
      } else {
        break;
      }
    }
    ADD_FAILURE() << "cannot connect: " << ::GetLastError();
  }
  ~raw_client() { close(); }
  void close() {
    if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  [[nodiscard]] HANDLE handle() const { return pipe_; }
  bool send(std::string_view bytes) {
    DWORD done = 0;
    return transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), 5.0, done) &&
           done == bytes.size();
  }
  // One read of up to `size` bytes within `budget` seconds; 0 when closed, -1 when nothing came.
  int receive(char* data, int size, double budget) {
    DWORD done = 0;
    if (!transfer(false, data, static_cast<DWORD>(size), budget, done)) {
      return timed_out_ ? -1 : 0;
    }
    return static_cast<int>(done);
  }

 private:
  bool transfer(bool write, char* data, DWORD size, double budget, DWORD& done) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    timed_out_ = false;
    BOOL ok = write ? ::WriteFile(pipe_, data, size, &done, &overlapped) : ::ReadFile(pipe_, data, size, &done, &overlapped);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(overlapped.hEvent, static_cast<DWORD>(budget * 1000)) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe_, &overlapped);
        timed_out_ = true;
      }
      ok = ::GetOverlappedResult(pipe_, &overlapped, &done, TRUE);
    }
    ::CloseHandle(overlapped.hEvent);
    return ok != FALSE;
  }
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  bool timed_out_ = false;
#else
  explicit raw_client(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~raw_client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One read of up to `size` bytes within `budget` seconds; 0 when closed, -1 when nothing came.
  int receive(char* data, int size, double budget) {
    timeval timeout{static_cast<time_t>(budget), static_cast<suseconds_t>((budget - static_cast<time_t>(budget)) * 1e6)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const ssize_t n = ::recv(fd_, data, static_cast<std::size_t>(size), 0);
    return n < 0 ? -1 : static_cast<int>(n);
  }

 private:
  int fd_;
#endif

 public:
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  // Seconds until the server closes the connection (reading whatever it sends first).
  double seconds_until_closed(double budget) {
    const auto start = steady::now();
    char buffer[16];
    while (receive(buffer, sizeof buffer, budget) > 0) {
    }
    return std::chrono::duration<double>(steady::now() - start).count();
  }
};

// A server whose owner answers every request at once (taken unless the topic is "no"; never for
// "hold"), and remembers what reached it.
class channel_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    path = home.path() / "run" / "socket";
    fs::create_directories(path.parent_path());
    limits.max_command_bytes = 64;
    limits.receive_ms = 600;
    limits.answer_ms = 600;
    limits.max_connections = 8;
  }

  void TearDown() override { stop(); }

  void start() {
    int error = 0;
    // Held until `server` is set: a client waiting for the address may be served at once.
    std::lock_guard<std::mutex> guard(mutex);
    server = platform::serve_local_commands(
        path.wstring(), limits,
        [this](local_request&& request) {
          std::lock_guard<std::mutex> guard(mutex);
          requests.push_back(request);
          if (server && request.problem == local_request_problem::none && request.topic != "hold") {
            (void)server->answer(request.id, request.topic != "no");
          }
          changed.notify_all();
        },
        error);
    ASSERT_NE(server, nullptr) << error;
  }

  // Ends the server; its thread may still be in the handler until then.
  void stop() {
    std::unique_ptr<platform::local_command_server> ending;
    {
      std::lock_guard<std::mutex> guard(mutex);
      ending = std::move(server);
    }
    ending.reset();
  }

  std::vector<local_request> seen() {
    std::lock_guard<std::mutex> guard(mutex);
    return requests;
  }

  local_send_result send(const std::string& topic, const std::string& command, int timeout_ms = 3000) const {
    return platform::send_local_command(path.wstring(), topic, command, timeout_ms);
  }

  fs::path path;
  platform::local_server_limits limits;
  std::unique_ptr<platform::local_command_server> server;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<local_request> requests;
};

TEST_F(channel_test, a_request_reaches_the_owner_and_its_answer_the_sender) {
  start();
  EXPECT_EQ(send("topic", "velqo_launcher_wake_up\xc3\xa9"), local_send_result::taken);
  EXPECT_EQ(send("no", ""), local_send_result::refused);
  const auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].topic, "topic");
  EXPECT_EQ(got[0].command, "velqo_launcher_wake_up\xc3\xa9");
  EXPECT_EQ(got[1].command, "");
  // Ending the server removes its address: nobody answers any more.
  stop();
  EXPECT_FALSE(fs::exists(path));
  const auto start = steady::now();
  EXPECT_EQ(send("topic", "x", 300), local_send_result::no_answer);
  EXPECT_GE(steady::now() - start, std::chrono::milliseconds(300));
}

TEST_F(channel_test, a_server_that_comes_late_still_gets_the_command) {
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    start();
  });
  EXPECT_EQ(send("topic", "late"), local_send_result::taken);
  late.join();
}

// Lengths over the limits are refused from the header alone (nothing is read or allocated for
// them; the sender sees its command taken, as an ignored one is), and reported to the owner at
// most once a second. A length just at the limit is read.
TEST_F(channel_test, a_length_over_the_limit_is_refused_from_the_header) {
  start();
  struct length_case {
    std::uint32_t topic, command;
    bool refused;
  };
  const length_case cases[] = {{0, 0xFFFFFFF0u, true}, {0xFFFFFFFFu, 0, true}, {3, 65, true}, {3, 64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t before = seen().size();
    raw_client client(path);
    std::string header = "VQC1";
    for (const std::uint32_t value : {c.topic, c.command}) {
      for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    ASSERT_TRUE(client.send(header));
    if (!c.refused) {
      ASSERT_TRUE(client.send("top" + std::string(64, 'c')));
    }
    char answer = 0;
    EXPECT_EQ(client.receive(&answer, 1, 5.0), 1);
    EXPECT_EQ(answer, 'Y');
    client.close();
    const auto got = seen();
    // Refusals within a second are reported once.
    ASSERT_EQ(got.size(), before + (c.refused && before > 0 ? 0 : 1));
    EXPECT_EQ(got.back().problem, c.refused ? local_request_problem::too_long : local_request_problem::none);
    EXPECT_EQ(got.back().command.size(), c.refused ? 0u : 64u);
  }
  EXPECT_EQ(send("topic", "after"), local_send_result::taken);
}

// Far more silent connections than the server holds, and a client that drips a byte at a time:
// a real request still goes through at once; the silent ones are closed within the limit.
TEST_F(channel_test, silent_and_dripping_clients_never_hold_a_request_up) {
  start();
  std::vector<std::unique_ptr<raw_client>> silent;
  for (int i = 0; i < 300; ++i) silent.push_back(std::make_unique<raw_client>(path));
  std::atomic<bool> dripping{true};
  std::atomic<double> drip_closed_after{0};
  std::thread drip([&] {
    raw_client client(path);
    const auto start = steady::now();
    const std::string request = std::string("VQC1\x05\0\0\0\x04\0\0\0", 12) + "topicdrip";
    for (const char byte : request) {
      if (!dripping || !client.send(std::string_view(&byte, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    (void)client.seconds_until_closed(3);
    drip_closed_after = std::chrono::duration<double>(steady::now() - start).count();
  });
  const auto start = steady::now();
  EXPECT_EQ(send("topic", "real"), local_send_result::taken);
  EXPECT_LT(steady::now() - start, std::chrono::seconds(1));
  // The last silent connections are held until the time to send ends, then closed.
  EXPECT_LT(silent.back()->seconds_until_closed(3), 2.0);
  drip.join();
  dripping = false;
  EXPECT_GT(drip_closed_after.load(), 0.5);
  EXPECT_LT(drip_closed_after.load(), 1.5);  // not the 2.1 s the whole request would take
  silent.clear();
  const auto got = seen();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].command, "real");
}

// Whatever the clients do, ending the server takes no time.
TEST_F(channel_test, ends_at_once_with_clients_attached) {
  limits.receive_ms = 60000;
  limits.answer_ms = 60000;
  start();
  std::vector<std::unique_ptr<raw_client>> clients;
  for (int i = 0; i < 20; ++i) clients.push_back(std::make_unique<raw_client>(path));
  raw_client half(path);
  ASSERT_TRUE(half.send(std::string_view("VQC1\x05\0", 6)));
  // A complete request whose answer never comes (the owner does not answer the topic "hold").
  std::thread waiting([this] { (void)send("hold", "x", 1500); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [this] { return !requests.empty(); });
  }
  const auto start = steady::now();
  stop();
  EXPECT_LT(steady::now() - start, std::chrono::milliseconds(500));
  waiting.join();  // the sender finds nobody any more and gives up at its own time
}

// An answer counts only while its request waits: one given just in time goes out and the sender
// hears it; one given after the server closed the request unanswered is refused (so its owner runs
// nothing of it), and the sender was told that nobody answered.
TEST_F(channel_test, an_answer_counts_only_while_its_request_waits) {
  limits.answer_ms = 400;
  start();
  auto request_id = [this](const std::string& command) -> std::uint64_t {
    std::unique_lock<std::mutex> lock(mutex);
    const auto find = [&] {
      for (const auto& r : requests) {
        if (r.command == command) return r.id;
      }
      return std::uint64_t{0};
    };
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return find() != 0; });
    return find();
  };
  std::atomic<int> late{-1};
  std::thread first([&] { late = static_cast<int>(send("hold", "late", 400)); });
  const std::uint64_t late_id = request_id("late");
  first.join();
  EXPECT_EQ(late.load(), static_cast<int>(local_send_result::no_answer));
  EXPECT_FALSE(server->answer(late_id, true));

  std::atomic<int> in_time{-1};
  std::thread second([&] { in_time = static_cast<int>(send("hold", "in time", 400)); });
  const std::uint64_t in_time_id = request_id("in time");
  ASSERT_NE(in_time_id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server->answer(in_time_id, true));
  EXPECT_FALSE(server->answer(in_time_id, true));  // once
  second.join();
  EXPECT_EQ(in_time.load(), static_cast<int>(local_send_result::taken));
}

#ifndef _WIN32
// Only root can become another user; elsewhere this is left out.
TEST_F(channel_test, another_users_request_is_not_read) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Forked before the server's thread exists; the child connects once the server is up.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(platform::send_local_command(path.wstring(), "topic", "velqo_launcher_wake_up", 500) ==
                    local_send_result::no_answer
                ? 0
                : 3);
  }
  start();
  // The folder is the test's: another user may pass through it to the socket here.
  fs::permissions(path.parent_path(), fs::perms(0711));
  fs::permissions(path, fs::perms(0777));
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  ::close(go[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The client does not wait for this server (it runs as another user), so its connection may be
  // taken after the client ended.
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(5), [this] { return !requests.empty(); });
  }
  const auto got = seen();
  ASSERT_FALSE(got.empty());
  for (const auto& request : got) {
    EXPECT_EQ(request.problem, local_request_problem::other_user);
    EXPECT_TRUE(request.command.empty());
  }
}

// A socket served by another user (where the folder would let one in) is handed nothing.
TEST_F(channel_test, a_server_of_another_user_is_sent_nothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
  fs::create_directories(path.parent_path());
  fs::permissions(path.parent_path(), fs::perms(0777));
  int ready[2];
  int sent[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(sent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    std::atomic<int> heard{0};
    int error = 0;
    auto other = platform::serve_local_commands(
        path.wstring(), limits, [&](local_request&& request) { heard += request.problem == local_request_problem::none; },
        error);
    if (other == nullptr || ::write(ready[1], "x", 1) != 1) ::_exit(4);
    char byte;
    (void)!::read(sent[0], &byte, 1);  // until the parent has sent
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::_exit(heard.load() == 0 ? 0 : 3);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(send("topic", "velqo_launcher_wake_up", 500), local_send_result::no_answer);
  ASSERT_EQ(::write(sent[1], "x", 1), 1);
  for (const int fd : {ready[0], ready[1], sent[0], sent[1]}) ::close(fd);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#endif

#ifdef _WIN32
// The name is this server's alone: a second server (another process that made the pipe first
// would be the same) cannot serve it while the first one lives, and takes it once it has ended.
TEST_F(channel_test, a_second_server_cannot_share_the_name) {
  start();
  int error = 0;
  auto second = platform::serve_local_commands(path.wstring(), limits, [](local_request&&) {}, error);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(error, 0);
  EXPECT_EQ(send("topic", "still the first"), local_send_result::taken);
  stop();
  second = platform::serve_local_commands(path.wstring(), limits, [](local_request&&) {}, error);
  EXPECT_NE(second, nullptr) << error;
}

// Pipe names are one namespace for the whole machine: the name is random, new for every server,
// and kept in the user's own folder (one record per logon session), so no other user can take it
// first. A pipe made beforehand under the name the address used to give takes nothing.
TEST_F(channel_test, the_pipe_s_name_is_random_and_kept_in_the_user_s_folder) {
  std::wstring guessed = L"\\\\.\\pipe\\velqo-";
  for (wchar_t c : path.wstring()) guessed.push_back(c == L'\\' || c == L'/' || c == L':' ? L'-' : c);
  const HANDLE squatter = ::CreateNamedPipeW(guessed.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << ::GetLastError();
  start();
  const std::wstring first = platform::local_channel_name(path.wstring());
  EXPECT_EQ(first.rfind(L"\\\\.\\pipe\\velqo-", 0), 0u);
  // 128 random bits at its end.
  ASSERT_GT(first.size(), 33u);
  EXPECT_EQ(first[first.size() - 33], L'-');
  EXPECT_EQ(first.find_first_not_of(L"0123456789abcdef", first.size() - 32), std::wstring::npos);
  EXPECT_NE(first, guessed);
  EXPECT_EQ(send("topic", "through the recorded name"), local_send_result::taken);
  // The record goes with its server; the next one takes another name.
  stop();
  EXPECT_EQ(platform::local_channel_name(path.wstring()), L"");
  EXPECT_EQ(send("topic", "x", 300), local_send_result::no_answer);
  start();
  EXPECT_NE(platform::local_channel_name(path.wstring()), first);
  EXPECT_EQ(send("topic", "to the next server"), local_send_result::taken);
  ::CloseHandle(squatter);
}

// Other users cannot open the pipe: its access list allows this user alone.
TEST_F(channel_test, only_this_user_may_open_the_pipe) {
  start();
  raw_client client(path);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(::GetSecurityInfo(client.handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, &ace));
  const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  HANDLE token = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  (void)::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ASSERT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  ::LocalFree(descriptor);
}
#endif

}  // namespace
}  // namespace launcher
