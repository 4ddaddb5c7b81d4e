#include "platform/disk_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/paths.h"

namespace launcher::platform {

bool free_disk_space(std::wstring_view path, std::uint64_t& bytes) {
  const std::string native = native_path(path);
  struct statvfs info {};
  int rc = 0;
  do {
    rc = ::statvfs(native.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  // What an unprivileged user may use: the blocks kept for the administrator do not count.
  bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
  return true;
}

bool entry_size(std::wstring_view path, std::uint64_t& bytes) {
  struct stat info {};
  if (::lstat(native_path(path).c_str(), &info) != 0) return false;
  bytes = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace launcher::platform
