// The launcher's single-instance lock: held for the whole run and dropped by the system when the
// process ends, however it ends; the programs the launcher starts do not inherit it. On Windows it
// is a named mutex of the user's session, elsewhere the lock of a file in the user's private
// runtime folder.
#pragma once

#include <memory>
#include <string>

#include "platform/file_lock.h"

namespace launcher::platform {

// Takes the lock `name` (`folder` is the user's private runtime folder). On `failed` the
// system's error code is set.
[[nodiscard]] lock_result take_instance_lock(const std::wstring& folder, const std::wstring& name,
                                             std::unique_ptr<file_lock>& lock, long& error);

// True when a process holds the lock, asked without taking it. With `other_processes_only` a lock
// that this process holds does not count.
[[nodiscard]] bool instance_lock_held(const std::wstring& folder, const std::wstring& name,
                                      bool other_processes_only = false);

}  // namespace launcher::platform
