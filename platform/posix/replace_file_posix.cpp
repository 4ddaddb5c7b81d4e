#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "descriptors.h"
#include "platform/flush.h"
#include "platform/paths.h"

namespace launcher::platform {

namespace {

using posix::file_descriptor;
using posix::parent_of;

// The platform drops the dots at the end of a name (but "." and ".." stay what they are).
std::wstring without_trailing_dots(std::wstring_view path) {
  std::wstring out(path);
  const auto slash = out.find_last_of(path_separator());
  const std::size_t name_start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring_view name = std::wstring_view(out).substr(name_start);
  if (name == L"." || name == L"..") return out;
  while (out.size() > name_start + 1 && out.back() == L'.') out.pop_back();
  return out;
}

// Copies in blocks of 4096 bytes.
bool copy_in_blocks(int in, int out) {
  char block[4096];
  return posix::copy_until_end(in, out, block, sizeof block);
}

}  // namespace

replace_result replace_file(std::wstring_view source, std::wstring_view target) {
  file_descriptor in(::open(native_path(source).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat source_stat {};
  if (!in.valid() || ::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode))
    return replace_result::failed;

  const std::string to = native_path(without_trailing_dots(target));
  const auto slash = to.find_last_of('/');
  const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
  if (name.empty()) return replace_result::failed;
  const std::string folder = parent_of(to);

  // A target that could not be opened for writing stays as it is: a read-only file or a folder.
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0) {
    if (existing.st_dev == source_stat.st_dev && existing.st_ino == source_stat.st_ino) return replace_result::failed;
    if (S_ISDIR(existing.st_mode)) return replace_result::target_locked;
    if (S_ISREG(existing.st_mode) && (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return replace_result::target_locked;
    }
  }

  // The new file beside it, under a hidden name of its own; one left by an interrupted copy is
  // replaced.
  const std::string beside = (folder == "/" ? std::string() : folder) + "/." + name + ".replacing";
  (void)::unlink(beside.c_str());
  file_descriptor out(::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return replace_result::target_locked;
  const bool written = copy_in_blocks(in.get(), out.get()) && ::fchmod(out.get(), source_stat.st_mode & 0777) == 0 &&
                       ::fsync(out.get()) == 0;
  if (!out.close() || !written) {
    (void)::unlink(beside.c_str());
    return replace_result::failed;
  }
  if (::rename(beside.c_str(), to.c_str()) != 0) {
    const int error = errno;
    (void)::unlink(beside.c_str());
    return error == EISDIR || error == EBUSY || error == EACCES || error == EPERM ? replace_result::target_locked
                                                                                  : replace_result::failed;
  }
  (void)flush_folder(from_native(folder));
  return replace_result::replaced;
}

}  // namespace launcher::platform
