// Known folders of Windows, as the shell names them.
#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/paths.h"

namespace launcher::platform {

namespace {

std::wstring shell_folder(int id) {
  wchar_t buffer[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, id | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
  return buffer;
}

// The launcher's own folder in the user's local application data, created when missing.
std::wstring local_velqo_folder() {
  const std::wstring local = shell_folder(CSIDL_LOCAL_APPDATA);
  if (local.empty()) return {};
  const std::wstring folder = join_path(local, L"Velqo");
  (void)make_directory(folder);
  return folder;
}

}  // namespace

// There is no substitute machine here: the launcher's per-user folder stands in for it.
std::wstring velqo_home() { return local_velqo_folder(); }

bool common_appdata_folder(std::wstring& folder) {
  std::wstring path = shell_folder(CSIDL_COMMON_APPDATA);
  if (path.empty()) return false;
  folder = std::move(path);
  return true;
}

bool log_root_folder(std::wstring& folder) {
  std::wstring path = shell_folder(CSIDL_LOCAL_APPDATA);
  if (path.empty()) return false;
  folder = std::move(path);
  return true;
}

std::wstring program_files_folder() { return shell_folder(CSIDL_PROGRAM_FILES); }

// The user's local application data is private to the user by the profile's access rules.
runtime_folder_problem runtime_folder(std::wstring& folder, std::wstring_view, std::vector<passed_over_folder>&) {
  folder = local_velqo_folder();
  return folder.empty() ? runtime_folder_problem::cannot_create : runtime_folder_problem::none;
}

runtime_folder_problem check_home_folders(std::wstring& folder) {
  folder.clear();
  return runtime_folder_problem::none;
}

std::wstring temp_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring folder(buffer, n);
  // The system ends the folder with a separator; the other folders here have none.
  if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

std::wstring executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace launcher::platform
