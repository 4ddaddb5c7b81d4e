// Flushing on Windows: FlushFileBuffers on a handle opened for writing. Folders have nothing to
// flush (see flush.h).
#include "platform/flush.h"

#include <windows.h>

#include <string>

#include "platform/paths.h"

namespace launcher::platform {

bool flush_file(std::wstring_view path) {
  // Write access is asked for because FlushFileBuffers fails on a handle without it. A missing
  // file is not created and gives false.
  const HANDLE h = ::CreateFileW(resolve_path(path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // A folder, a link opened as itself, or a file whose attributes cannot be read counts as not
  // regular, and the answer is false without any flush.
  const bool regular = ::GetFileInformationByHandle(h, &info) != 0 &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  const bool flushed = regular && ::FlushFileBuffers(h) != 0;
  ::CloseHandle(h);
  return flushed;
}

bool flush_folder(std::wstring_view) { return true; }

// An existing folder with nothing in it gives true, a folder that cannot be searched gives false.
bool flush_tree(std::wstring_view folder) {
  const std::wstring top = resolve_path(folder);
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((top + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool all = true;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = top + L"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;  // never followed
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // The call stands left of && so that it still runs once all is false: after one failure the
      // remaining files and folders are flushed too, and only the answer changes.
      all = flush_tree(path) && all;
    } else {
      all = flush_file(path) && all;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return all;
}

}  // namespace launcher::platform
