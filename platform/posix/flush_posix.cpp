/*
 * Pushes written data down to storage through a freshly opened descriptor, refusing a symbolic
 * link as the last path component.
 */
#include "platform/flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptors.h"
#include "platform/paths.h"

namespace launcher::platform {

namespace {

bool flush_opened(const std::wstring_view path, int flags, bool folder) {
  // O_NOFOLLOW makes a link fail here; the type is then checked on the descriptor itself, so it
  // describes exactly what fsync gets.
  posix::file_descriptor fd(::open(native_path(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  return fd.valid() && ::fstat(fd.get(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) &&
         ::fsync(fd.get()) == 0;
}

}  // namespace

// Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check could
// reject it.
bool flush_file(std::wstring_view path) { return flush_opened(path, O_RDONLY | O_NONBLOCK, false); }

bool flush_folder(std::wstring_view path) { return flush_opened(path, O_RDONLY | O_DIRECTORY, true); }

bool flush_tree(std::wstring_view folder) {
  posix::file_descriptor fd(::open(native_path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // One syncfs covers the whole file system holding the folder, unrelated files included, but not
  // other file systems mounted below it.
  return fd.valid() && ::syncfs(fd.get()) == 0;
}

}  // namespace launcher::platform
