// File attributes and tree primitives on POSIX: read-only is "no write permission bit", hidden
// is a name starting with ".", and a symbolic link is always handled as the link itself.
#include "platform/file_attributes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <memory>
#include <string>

#include "descriptors.h"
#include "platform/paths.h"

namespace launcher::platform {

namespace {

using posix::file_descriptor;
using posix::parent_of;

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

bool same_name_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// The path as the system's bytes, resolved without regard to case as native_path does it, but
// cheaply for the usual cases of a tree walk: a path that exists as written, or a new name in a
// folder that exists as written (only that folder is searched for the name in another case).
std::string system_path(std::wstring_view path) {
  std::string exact = to_native(path);
  struct stat st {};
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  const auto slash = exact.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == exact.size()) return native_path(path);
  const std::string folder = exact.substr(0, slash);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return native_path(path);
  const std::wstring wanted = file_name_part(path);
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (same_name_ignoring_case(from_native(entry->d_name), wanted)) {
        exact = folder + "/" + entry->d_name;
        break;
      }
    }
    ::closedir(dir);
  }
  return exact;
}

entry_kind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return entry_kind::symbolic_link;
  if (S_ISDIR(mode)) return entry_kind::directory;
  if (S_ISREG(mode)) return entry_kind::file;
  return entry_kind::other;
}

// A read-only folder does not stop the platform from deleting what is in it: give the owner
// write permission on the (real, not linked) folder before trying again.
bool make_parent_writable(const std::string& native) {
  const std::string parent = parent_of(native);
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_IWUSR) != 0) return false;
  return ::chmod(parent.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool copy_bytes(int in, int out, off_t size) {
  // The kernel copies without bringing the bytes into this process; plain reads and writes
  // stay as the fallback for file systems that refuse it.
  off_t left = size;
  bool kernel_copy = true;
  while (left > 0 && kernel_copy) {
    const ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(std::min<off_t>(left, 1 << 30)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) {
        kernel_copy = false;
        break;
      }
      return false;
    }
    if (n == 0) return false;  // the file shrank meanwhile
    left -= n;
  }
  if (kernel_copy) return left == 0;
  constexpr std::size_t buffer_size = 1 << 20;
  const std::unique_ptr<char[]> buffer(new char[buffer_size]);
  return posix::copy_until_end(in, out, buffer.get(), buffer_size);
}

// Removes a file or link at `native` so that something new can take its place; a folder stays.
bool clear_target(const std::string& native) {
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  if (::unlink(native.c_str()) == 0) return true;
  return (errno == EACCES || errno == EPERM) && make_parent_writable(native) && ::unlink(native.c_str()) == 0;
}

}  // namespace

std::optional<std::uint32_t> get_file_attributes(std::wstring_view path) {
  const std::string native = system_path(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return std::nullopt;
  std::uint32_t attributes = 0;
  if (S_ISLNK(st.st_mode)) {
    attributes |= file_attribute::reparse_point;
  } else if ((st.st_mode & write_bits) == 0) {
    attributes |= file_attribute::read_only;
  }
  if (S_ISDIR(st.st_mode)) attributes |= file_attribute::directory;
  const std::wstring name = file_name_part(path);
  if (!name.empty() && name.front() == L'.') attributes |= file_attribute::hidden;
  return attributes == 0 ? file_attribute::normal : attributes;
}

bool set_file_attributes(std::wstring_view path, std::uint32_t attributes) {
  const std::string native = system_path(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  mode_t mode = st.st_mode & 07777;
  if ((attributes & file_attribute::read_only) != 0) {
    mode &= ~write_bits;
  } else {
    mode |= S_IWUSR;
  }
  if (mode == (st.st_mode & 07777)) return true;
  return ::chmod(native.c_str(), mode) == 0;
}

std::optional<std::vector<directory_entry>> list_directory(std::wstring_view path) {
  std::string native = system_path(path);
  // A trailing separator would make the system follow a link at the end of the path.
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<directory_entry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entry_kind kind = entry_kind::other;
    switch (entry->d_type) {
      case DT_REG:
        kind = entry_kind::file;
        break;
      case DT_DIR:
        kind = entry_kind::directory;
        break;
      case DT_LNK:
        kind = entry_kind::symbolic_link;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) kind = kind_of_mode(st.st_mode);
        break;
      }
      default:
        break;
    }
    entries.push_back({from_native(name), kind});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const directory_entry& a, const directory_entry& b) { return a.name < b.name; });
  return entries;
}

std::optional<entry_kind> entry_kind_of(std::wstring_view path) {
  std::string native = system_path(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return std::nullopt;
  return kind_of_mode(st.st_mode);
}

namespace {

// Opens a regular file for reading without following a link; nothing else is accepted.
int open_source(std::wstring_view source, struct stat& st) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(to_native(source).c_str(), flags);
  if (fd < 0 && errno == ENOENT) fd = ::open(system_path(source).c_str(), flags);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies the bytes and gives the copy the source's permission bits (a read-only source gives a
// read-only copy).
bool fill(int in, const struct stat& st, file_descriptor& out) {
  if (!out.valid()) return false;
  if (!copy_bytes(in, out.get(), st.st_size)) return false;
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return false;
  return out.close();
}

}  // namespace

bool copy_file(std::wstring_view source, std::wstring_view target) {
  struct stat st {};
  file_descriptor in(open_source(source, st));
  if (!in.valid()) return false;
  const std::string to = system_path(target);
  // A link standing where the copy goes is replaced, so the copy never lands outside the tree.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    // Copying a file onto itself would truncate it before reading it.
    if (existing.st_dev == st.st_dev && existing.st_ino == st.st_ino) return false;
    // So is a file linked from elsewhere too: truncating it would change the other name's file.
    if ((!S_ISREG(existing.st_mode) || existing.st_nlink > 1) && !clear_target(to)) return false;
  }
  file_descriptor out(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (st.st_mode & 0777) | S_IWUSR));
  return fill(in.get(), st, out);
}

bool copy_file_new(std::wstring_view source, std::wstring_view target) {
  struct stat st {};
  file_descriptor in(open_source(source, st));
  if (!in.valid()) return false;
  file_descriptor out(::open(to_native(target).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             (st.st_mode & 0777) | S_IWUSR));
  return fill(in.get(), st, out);
}

bool unshare_file(std::wstring_view path) {
  const std::string native = system_path(path);
  struct stat st {};
  // Nothing there (or a file where a folder of the path belongs): nothing to write through.
  if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return true;
  file_descriptor in(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The copy beside it, under a hidden name of its own, takes the name in one rename: at every
  // moment the name holds the whole file.
  const auto slash = native.find_last_of('/');
  const std::string beside = (slash == std::string::npos ? std::string() : native.substr(0, slash + 1)) + "." +
                             native.substr(slash == std::string::npos ? 0 : slash + 1) + ".unshared";
  (void)::unlink(beside.c_str());
  file_descriptor out(::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  const bool copied = fill(in.get(), st, out);
  if (!copied || ::rename(beside.c_str(), native.c_str()) != 0) {
    (void)::unlink(beside.c_str());
    return false;
  }
  return true;
}

bool mark_executable(std::wstring_view path) {
  const std::string native = system_path(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Execute where read: user, group and others as they may read it.
  const mode_t mode = (st.st_mode & 07777) | ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
  return mode == (st.st_mode & 07777) || ::chmod(native.c_str(), mode) == 0;
}

bool copy_symbolic_link(std::wstring_view source, std::wstring_view target) {
  const std::string from = system_path(source);
  const std::string to = system_path(target);
  std::string text(4096, '\0');
  const ssize_t n = ::readlink(from.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return false;
  text.resize(static_cast<std::size_t>(n));
  if (!clear_target(to)) return false;
  return ::symlink(text.c_str(), to.c_str()) == 0;
}

bool delete_file(std::wstring_view path) {
  const std::string native = system_path(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // A read-only file is not deleted until its attributes are set to normal.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & write_bits) == 0) return false;
  if (::unlink(native.c_str()) == 0) return true;
  return (errno == EACCES || errno == EPERM) && make_parent_writable(native) && ::unlink(native.c_str()) == 0;
}

bool remove_directory(std::wstring_view path) {
  const std::string native = system_path(path);
  if (::rmdir(native.c_str()) == 0) return true;
  return (errno == EACCES || errno == EPERM) && make_parent_writable(native) && ::rmdir(native.c_str()) == 0;
}

}  // namespace launcher::platform
