// The single-instance lock as a named mutex in the namespace of the user's logon session. Its handle is not inheritable; the system removes the mutex when its last handle
// closes, so a launcher that ended however it ended holds nothing.
#include "platform/instance_lock.h"

#include <windows.h>

#include <atomic>
#include <string>

namespace launcher::platform {

namespace {

// Set once this process created the mutex; it keeps it for the rest of its run.
std::atomic<bool> held_here{false};

// "Local\" places the name in the user's logon session.
std::wstring mutex_name(const std::wstring& name) { return L"Local\\" + name; }

}  // namespace

lock_result take_instance_lock(const std::wstring&, const std::wstring& name, std::unique_ptr<file_lock>& lock,
                               long& error) {
  lock.reset();
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, mutex_name(name).c_str());
  if (mutex == nullptr) {
    error = static_cast<long>(::GetLastError());
    // Among the reasons: an object of that name that this user may not open.
    return lock_result::failed;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return lock_result::held_elsewhere;
  }
  held_here = true;
  lock = std::make_unique<file_lock>(reinterpret_cast<std::intptr_t>(mutex));
  return lock_result::taken;
}

bool instance_lock_held(const std::wstring&, const std::wstring& name, bool other_processes_only) {
  if (other_processes_only && held_here) return false;
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, mutex_name(name).c_str());
  if (mutex == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(mutex);
  return true;
}

}  // namespace launcher::platform
