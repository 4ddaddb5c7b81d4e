// What the single instance needs of this system beyond the portable interface tests: locks that
// end with a killed holder, no lock through a link, asking for a lock without taking it, the
// private runtime folder, a time limit for a library's blocking wait, the peer of a local socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/deadline.h"
#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/local_socket.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::lock_result;
using clock_type = std::chrono::steady_clock;

class instance_lock_test : public testing::sandbox_test {
 protected:
  lock_result try_lock(std::unique_ptr<platform::file_lock>& lock, int wait_ms = 0) {
    long error = 0;
    return platform::lock_file(path.wstring(), wait_ms, lock, error);
  }
  fs::path path = home.path() / "instance.lock";
};

TEST_F(instance_lock_test, held_is_asked_without_taking_the_lock) {
  EXPECT_FALSE(platform::file_lock_held(path.wstring()));  // no file
  std::unique_ptr<platform::file_lock> lock;
  ASSERT_EQ(try_lock(lock), lock_result::taken);
  EXPECT_TRUE(platform::file_lock_held(path.wstring()));
  EXPECT_FALSE(platform::file_lock_held(path.wstring(), true));  // held by this process
  // Another file on the same device is not this one.
  std::unique_ptr<platform::file_lock> other;
  long error = 0;
  ASSERT_EQ(platform::lock_file((home.path() / "other.lock").wstring(), 0, other, error), lock_result::taken);
  other.reset();
  EXPECT_FALSE(platform::file_lock_held((home.path() / "other.lock").wstring()));
  lock.reset();
  EXPECT_FALSE(platform::file_lock_held(path.wstring()));
}

TEST_F(instance_lock_test, released_when_the_holder_is_killed) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<platform::file_lock> lock;
    long error = 0;
    const char state = platform::lock_file(path.wstring(), 0, lock, error) == lock_result::taken ? '1' : '0';
    (void)!::write(ready[1], &state, 1);
    ::pause();
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, '1');
  std::unique_ptr<platform::file_lock> lock;
  EXPECT_EQ(try_lock(lock), lock_result::held_elsewhere);
  EXPECT_TRUE(platform::file_lock_held(path.wstring(), true));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(try_lock(lock), lock_result::taken);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(instance_lock_test, never_through_a_link) {
  fs::create_symlink(home.path() / "elsewhere.lock", path);
  std::unique_ptr<platform::file_lock> lock;
  long error = 0;
  EXPECT_EQ(platform::lock_file(path.wstring(), 0, lock, error), lock_result::failed);
  EXPECT_EQ(error, ELOOP);
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere.lock"));
}

TEST(runtime_folder, private_fallback_without_xdg_runtime_dir) {
  testing::sandbox_home home;
  const std::string previous_tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", home.path().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home.path() / "missing").c_str(), 1);
  std::wstring folder;
  EXPECT_EQ(platform::runtime_folder(folder), platform::runtime_folder_problem::none);
  EXPECT_EQ(folder, (home.path() / ("velqo-" + std::to_string(::geteuid()))).wstring());
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // Its name is matched exactly: a folder that differs only in case is not it.
  fs::remove(folder);
  fs::create_directory(home.path() / ("VELQO-" + std::to_string(::geteuid())));
  EXPECT_EQ(platform::runtime_folder(folder), platform::runtime_folder_problem::none);
  EXPECT_TRUE(fs::is_directory(home.path() / ("velqo-" + std::to_string(::geteuid()))));
  if (previous_tmp.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", previous_tmp.c_str(), 1);
  }
}

TEST(deadline, interrupts_a_blocked_wait_only_when_time_runs_out) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ssize_t got = 0;
  int reason = 0;
  const auto start = clock_type::now();
  // Nothing ever arrives: the read would block for good.
  EXPECT_TRUE(platform::run_with_deadline(200, [&] {
    char byte;
    got = ::read(fds[0], &byte, 1);
    reason = errno;
  }));
  const auto took = clock_type::now() - start;
  EXPECT_EQ(got, -1);
  EXPECT_EQ(reason, EINTR);
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(3));

  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_FALSE(platform::run_with_deadline(5000, [&] {
    char byte;
    got = ::read(fds[0], &byte, 1);
  }));
  EXPECT_EQ(got, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(local_socket, address_length_and_the_peer_user) {
  EXPECT_TRUE(platform::fits_local_socket_address(std::wstring(107, L'a')));
  EXPECT_FALSE(platform::fits_local_socket_address(std::wstring(108, L'a')));

  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_TRUE(platform::socket_peer_is_this_user(pair[0]));
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_FALSE(platform::socket_peer_is_this_user(-1));

  // A process of another user at the other end (only root can become another user).
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  address.sun_path[0] = '\0';  // an abstract address: no folder permissions in the way
  const std::string name = "velqo-test-peer-" + std::to_string(::getpid());
  name.copy(address.sun_path + 1, name.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) ::_exit(3);
    char byte;
    (void)!::read(client, &byte, 1);
    ::_exit(0);
  }
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  EXPECT_FALSE(platform::socket_peer_is_this_user(accepted));
  ::close(accepted);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(listener);
}

}  // namespace
}  // namespace launcher
