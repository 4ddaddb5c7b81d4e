// The process table through the process-status functions; program paths in the file system's
// final form, so that both sides of a comparison name a file the same way.
#include "platform/process_table.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

namespace launcher::platform {

namespace {

std::wstring final_path(HANDLE file) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n + 1);
  }
}

std::wstring final_path_of(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::wstring result = final_path(file);
  ::CloseHandle(file);
  return result;
}

}  // namespace

bool list_process_ids(std::vector<std::uint32_t>& ids) {
  std::vector<DWORD> buffer(1024);
  for (;;) {
    DWORD bytes = 0;
    if (!::EnumProcesses(buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &bytes)) return false;
    // A full buffer may have left processes out: ask again with more room.
    if (bytes < buffer.size() * sizeof(DWORD)) {
      ids.assign(buffer.begin(), buffer.begin() + bytes / sizeof(DWORD));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool process_image_path(std::uint32_t id, std::wstring& path) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
  if (process == nullptr) return false;
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  const bool ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size) != 0;
  ::CloseHandle(process);
  if (!ok) return false;
  const std::wstring image(buffer.data(), size);
  std::wstring normal = final_path_of(image);
  path = normal.empty() ? image : normal;
  return true;
}

std::wstring image_path_of(const std::wstring& path) {
  std::wstring normal = final_path_of(path);
  return normal.empty() ? path : normal;
}

}  // namespace launcher::platform
