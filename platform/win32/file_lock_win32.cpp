// Locks on files with the system's byte-range locks: a lock ends with its handle, and handles
// are not inherited by the programs the launcher starts.
#include "platform/file_lock.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"

namespace launcher::platform {

file_lock::~file_lock() {
  if (handle_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

lock_result lock_file(const std::wstring& path, int wait_ms, std::unique_ptr<file_lock>& lock, long& error) {
  lock.reset();
  // A reparse point (a link) is opened itself, never followed.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = static_cast<long>(::GetLastError());
    return lock_result::failed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(file);
    error = ERROR_CANT_ACCESS_FILE;
    return lock_result::failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
      lock = std::make_unique<file_lock>(reinterpret_cast<std::intptr_t>(file));
      return lock_result::taken;
    }
    const DWORD reason = ::GetLastError();
    if (reason != ERROR_LOCK_VIOLATION && reason != ERROR_IO_PENDING) {
      ::CloseHandle(file);
      error = static_cast<long>(reason);
      return lock_result::failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::CloseHandle(file);
  return lock_result::held_elsewhere;
}

// The system offers no way to ask without taking the lock; a launcher starting meanwhile must not
// be turned away, so the answer is "not known to be held".
bool file_lock_held(const std::wstring&, bool) { return false; }

}  // namespace launcher::platform
