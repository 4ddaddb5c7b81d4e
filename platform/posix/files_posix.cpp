#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_attributes.h"
#include "platform/paths.h"

namespace launcher::platform {

std::FILE* open_file(std::wstring_view path, const char* mode) {
  const std::string native = native_path(path);
  // A file that has other (hard) links is never written through: its bytes belong to the other
  // names as well. Written from the start it is replaced by a new file; kept ("a", "r+") it first
  // gets a copy of its own under its name.
  struct stat st {};
  if (mode[0] == 'w') {
    if (::lstat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) (void)::unlink(native.c_str());
  } else if ((mode[0] == 'a' || std::strchr(mode, '+') != nullptr) && !unshare_file(path)) {
    return nullptr;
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
  // Only a plain file of this user's with no other name (a hard link made to another file, which
  // writes would reach).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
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

read_only_file::read_only_file(const std::string& utf8_path)
    : handle_(::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC)) {}

read_only_file::~read_only_file() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool read_only_file::is_open() const { return handle_ >= 0; }

std::int64_t read_only_file::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  if (handle_ < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace launcher::platform
