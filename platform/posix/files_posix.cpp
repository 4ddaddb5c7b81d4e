#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/paths.h"

namespace launcher::platform {

std::FILE* open_file(std::wstring_view path, const char* mode) {
  const std::string native = native_path(path);
  // A file written from the start that has other (hard) links is replaced, not truncated: its
  // bytes belong to the other names as well.
  struct stat st {};
  if (mode[0] == 'w' && ::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    (void)::unlink(native.c_str());
  }
  // Close-on-exec: a program the launcher starts gets none of its files.
  return std::fopen(native.c_str(), (std::string(mode) + "e").c_str());
}

bool append_private_file(std::wstring_view path, std::string_view bytes, std::string_view header_when_created) {
  const std::string native = native_path(path);
  bool created = true;
  int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  std::string data;
  if (created) data.append(header_when_created);
  data.append(bytes);
  const char* p = data.data();
  std::size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace launcher::platform
