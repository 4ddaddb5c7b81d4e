// The single-instance lock as a locked file in the private runtime folder.
#include "platform/instance_lock.h"

#include "platform/paths.h"

namespace launcher::platform {

lock_result take_instance_lock(const std::wstring& folder, const std::wstring& name, std::unique_ptr<file_lock>& lock,
                               long& error) {
  return lock_file(join_path(folder, name), 0, lock, error);
}

bool instance_lock_held(const std::wstring& folder, const std::wstring& name, bool other_processes_only) {
  return file_lock_held(join_path(folder, name), other_processes_only);
}

}  // namespace launcher::platform
