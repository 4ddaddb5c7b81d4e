#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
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

bool file_lock_held(const std::wstring& path) {
  struct stat st {};
  if (::lstat(to_native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The system's table of locks names each file by device and inode: "fe:00:10962598".
  char file_id[64];
  std::snprintf(file_id, sizeof file_id, "%02x:%02x:%lu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    // "1: FLOCK  ADVISORY  WRITE 23603 fe:00:10962598 0 EOF"; waiting requests ("1: -> FLOCK ...")
    // hold nothing.
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, id;
    if (fields >> number >> kind >> mode >> access >> pid >> id && kind == "FLOCK" && id == file_id) return true;
  }
  return false;
}

}  // namespace launcher::platform
