// Replacing a file on Windows: the copy is written beside the target and moved over it in one
// step; the system refuses that while the target is a running program or open elsewhere, which
// counts as a target that cannot be opened.
#include "platform/replace_file.h"

#include <windows.h>

#include <string>

#include "platform/paths.h"

namespace launcher::platform {

namespace {

// Owns one handle and treats both null and INVALID_HANDLE_VALUE as none.
class handle {
 public:
  explicit handle(HANDLE h) : h_(h) {}
  ~handle() { close(); }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool close() {
    const HANDLE h = h_;
    // Cleared first, so the destructor does not close the handle again after an explicit close.
    // Closing nothing counts as success.
    h_ = INVALID_HANDLE_VALUE;
    return h == INVALID_HANDLE_VALUE || h == nullptr || ::CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

bool locked_error(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Copies from the current positions until a read yields 0 bytes: 10000 bytes take blocks of 4096,
// 4096 and 1808. A short write is a failure.
bool copy_contents(HANDLE in, HANDLE out) {
  char block[4096];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(in, block, sizeof block, &read, nullptr)) return false;
    if (read == 0) return true;
    DWORD written = 0;
    if (!::WriteFile(out, block, read, &written, nullptr) || written != read) return false;
  }
}

}  // namespace

replace_result replace_file(std::wstring_view source, std::wstring_view target) {
  const std::wstring from(source);
  const std::wstring to(target);
  // Opens a link itself and not what it points to, so the attribute check below can refuse it.
  // Sharing only reads keeps writers out during the copy.
  handle in(::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!in.valid() || !::GetFileInformationByHandle(in.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return replace_result::failed;
  }
  const std::wstring name = file_name_part(to);
  if (name.empty()) return replace_result::failed;

  // A missing target is no obstacle; the move then simply creates it.
  const DWORD existing = ::GetFileAttributesW(to.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES &&
      (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return replace_result::target_locked;
  }

  // The same folder means the same volume, so the move can be a rename. For app.exe the copy is
  // .app.exe.replacing; a leftover of that name is deleted first, as CREATE_NEW fails on an
  // existing file.
  const std::wstring beside = join_path(directory_part(to), L"." + name + L".replacing");
  (void)::DeleteFileW(beside.c_str());
  handle out(::CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) return replace_result::target_locked;
  const bool written = copy_contents(in.get(), out.get()) && ::FlushFileBuffers(out.get()) != 0;
  // The copy is open without sharing, so it must be closed before it can be deleted or moved.
  // Closing comes first in the condition so that it happens even after a failed write.
  if (!out.close() || !written) {
    (void)::DeleteFileW(beside.c_str());
    return replace_result::failed;
  }
  if (!::MoveFileExW(beside.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Read before the clean-up, which may overwrite the last error.
    const DWORD error = ::GetLastError();
    (void)::DeleteFileW(beside.c_str());
    return locked_error(error) ? replace_result::target_locked : replace_result::failed;
  }
  return replace_result::replaced;
}

}  // namespace launcher::platform
