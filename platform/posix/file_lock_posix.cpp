#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/paths.h"

namespace launcher::platform {

file_lock::~file_lock() {
  if (descriptor_ >= 0) ::close(descriptor_);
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

}  // namespace launcher::platform
