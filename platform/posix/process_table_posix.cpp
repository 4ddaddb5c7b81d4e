/*
 * Reads process ids from the numeric entry names in /proc, and finds executable paths by following
 * symbolic links.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace launcher::platform {

bool list_process_ids(std::vector<std::uint32_t>& ids) {
  ids.clear();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10) continue;
    const unsigned long id = std::strtoul(name.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits: where unsigned long has 64, 4294967296 gets this far
    // and is dropped.
    if (id > 0 && id <= 0xFFFFFFFFul) ids.push_back(static_cast<std::uint32_t>(id));
  }
  ::closedir(proc);
  return true;
}

bool process_image_path(std::uint32_t id, std::wstring& path) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(id) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // A result that fills the buffer may have been cut off.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  // readlink writes no terminating NUL, so the length must come from its result.
  path = from_native(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

// A path that realpath cannot resolve, such as a missing file, comes back unchanged, so a result
// does not prove that the file exists.
std::wstring image_path_of(const std::wstring& path) {
  char buffer[PATH_MAX];
  const std::string native = native_path(path);
  if (::realpath(native.c_str(), buffer) == nullptr) return path;
  return from_native(buffer);
}

}  // namespace launcher::platform
