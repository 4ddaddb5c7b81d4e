// Free space and entry sizes on Windows, as the system reports them to this user.
#include "platform/disk_space.h"

#include <windows.h>

#include <string>

#include "platform/paths.h"

namespace launcher::platform {

bool free_disk_space(std::wstring_view path, std::uint64_t& bytes) {
  ULARGE_INTEGER available{};
  // What this user may still write (quotas included), not the volume's whole free space.
  if (!::GetDiskFreeSpaceExW(resolve_path(path).c_str(), &available, nullptr, nullptr)) return false;
  bytes = available.QuadPart;
  return true;
}

bool entry_size(std::wstring_view path, std::uint64_t& bytes) {
  // The attributes of the entry itself: a link is not followed.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(resolve_path(path).c_str(), GetFileExInfoStandard, &data)) return false;
  bytes = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

}  // namespace launcher::platform
