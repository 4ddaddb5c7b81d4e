#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "platform/paths.h"

namespace launcher::platform {

file_lock::~file_lock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

lock_result lock_file(const std::wstring& path, int wait_ms, std::unique_ptr<file_lock>& lock, long& error) {
  lock.reset();
  const std::string native = to_native(path);
  int fd = -1;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errno;
    return lock_result::failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock = std::make_unique<file_lock>(fd);
      return lock_result::taken;
    }
    const int reason = errno;
    if (reason != EWOULDBLOCK && reason != EINTR) {
      ::close(fd);
      error = reason;
      return lock_result::failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);
  return lock_result::held_elsewhere;
}

namespace {

// True when one line of the system's table of locks is an flock held on the file: "1: FLOCK
// ADVISORY  WRITE 23603 fe:00:10962598 0 EOF"; waiting requests ("1: -> FLOCK ...") hold nothing.
bool holds(std::string_view line, std::string_view file_id, std::string_view own_pid) {
  std::string_view fields[6];
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < 6) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) return false;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields[count++] = line.substr(at, end - at);
    at = end;
  }
  return fields[1] == "FLOCK" && fields[5] == file_id && fields[4] != own_pid;
}

}  // namespace

bool file_lock_held(const std::wstring& path, bool other_processes_only) {
  struct stat st {};
  if (::lstat(to_native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The system's table of locks names each file by device and inode: "fe:00:10962598".
  char file_id[64];
  std::snprintf(file_id, sizeof file_id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  // The table names the process that took each lock (as this process sees process ids).
  const std::string own_pid = other_processes_only ? std::to_string(::getpid()) : std::string();
  // Read with plain calls: this runs before anything else at a launcher's start, where the first
  // use of the stream library costs several milliseconds.
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string pending;
  char buffer[8192];
  bool held = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t begin = 0;
    for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (holds(std::string_view(pending).substr(begin, end - begin), file_id, own_pid)) held = true;
    }
    pending.erase(0, begin);
    if (held) break;
  }
  if (!held && !pending.empty()) held = holds(pending, file_id, own_pid);
  ::close(fd);
  return held;
}

}  // namespace launcher::platform
