// Exclusive locks held on files: the single-instance test and the install lock. The system
// releases a lock when the process that holds it ends, however it ends; programs the holder
// starts do not inherit it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace launcher::platform {

class file_lock {
 public:
  // Takes over the system's handle (descriptor) of the open, locked file.
  explicit file_lock(std::intptr_t handle) : handle_(handle) {}
  ~file_lock();  // releases the lock
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;

 private:
  std::intptr_t handle_;
};

enum class lock_result { taken, held_elsewhere, failed };

// Opens the file (created 0600 when missing, never through a symbolic link; the name is used
// exactly as written) and takes its exclusive lock, waiting up to `wait_ms` while another holder
// has it (0: no wait). On `failed` the system's error code is set.
[[nodiscard]] lock_result lock_file(const std::wstring& path, int wait_ms, std::unique_ptr<file_lock>& lock,
                                    long& error);

// True when a process holds a lock taken by lock_file on the file, asked without taking the
// lock (a brief test lock would turn away a launcher starting at that very moment). With
// `other_processes_only` a lock that this process holds does not count.
[[nodiscard]] bool file_lock_held(const std::wstring& path, bool other_processes_only = false);

}  // namespace launcher::platform
