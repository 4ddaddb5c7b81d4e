#include "platform/files.h"

#include "platform/flush.h"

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
    // So is a symbolic link in its place: the new file takes the name, the link's target is
    // never touched.
    if (::lstat(native.c_str(), &st) == 0 && ((S_ISREG(st.st_mode) && st.st_nlink > 1) || S_ISLNK(st.st_mode))) {
      (void)::unlink(native.c_str());
    }
  } else if ((mode[0] == 'a' || std::strchr(mode, '+') != nullptr) && !unshare_file(path)) {
    return nullptr;
  }
  // Opened by hand rather than with fopen: a link in the file's place is refused (O_NOFOLLOW),
  // never followed; and close-on-exec, so that a program the launcher starts gets none of its files.
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode[0]) {
    case 'r':
      flags |= update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  if (std::strchr(mode, 'x') != nullptr) flags |= O_EXCL;
  int fd = -1;
  do {
    fd = ::open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::string stream_mode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 'x' && *c != 'e') stream_mode += *c;
  }
  std::FILE* file = ::fdopen(fd, stream_mode.c_str());
  if (file == nullptr) ::close(fd);
  return file;
}

bool flush_to_disk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  int result = 0;
  do {
    result = ::fsync(::fileno(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool sync_parent_folder(std::wstring_view path) {
  const auto slash = path.find_last_of(L'/');
  if (slash == std::wstring_view::npos) return flush_folder(L".");
  return flush_folder(slash == 0 ? std::wstring_view(L"/") : path.substr(0, slash));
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
