#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/paths.h"

namespace launcher::platform {

namespace {

std::wstring from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return {};
  return from_native(value);
}

std::wstring home_folder() {
  std::wstring home = from_env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid())) return from_native(pw->pw_dir);
  return L"/tmp";
}

}  // namespace

std::wstring velqo_home() {
  std::wstring home = from_env("VELQO_HOME");
  if (home.empty()) {
    std::wstring data = from_env("XDG_DATA_HOME");
    if (data.empty()) data = join_path(join_path(home_folder(), L".local"), L"share");
    home = join_path(data, L"velqo");
  }
  (void)make_directory_path(home);
  return home;
}

bool common_appdata_folder(std::wstring& folder) {
  const std::wstring path = join_path(velqo_home(), L"ProgramData");
  if (!make_directory(path)) return false;
  folder = resolve_path(path);
  return true;
}

std::wstring program_files_folder() { return resolve_path(join_path(velqo_home(), L"Program Files")); }

runtime_folder_problem runtime_folder(std::wstring& folder) {
  const std::wstring base = from_env("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!base.empty() && ::stat(to_native(base).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folder = join_path(base, L"velqo");
  } else {
    folder = join_path(temp_folder(), L"velqo-" + std::to_wstring(::geteuid()));
  }
  // Exactly this name: a folder found under another case could be anyone's. An existing entry is
  // judged as it is (lstat: a link is not followed) and never repaired.
  const std::string native = to_native(folder);
  if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return runtime_folder_problem::cannot_create;
  if (::lstat(native.c_str(), &st) != 0) return runtime_folder_problem::cannot_create;
  if (!S_ISDIR(st.st_mode)) return runtime_folder_problem::not_a_folder;
  if (st.st_uid != ::geteuid()) return runtime_folder_problem::other_owner;
  if ((st.st_mode & 077) != 0) return runtime_folder_problem::open_to_others;
  return runtime_folder_problem::none;
}

std::wstring temp_folder() {
  std::wstring tmp = from_env("TMPDIR");
  return tmp.empty() ? std::wstring(L"/tmp") : tmp;
}

std::wstring executable_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return from_native(std::string_view(buffer, static_cast<std::size_t>(n)));
}

}  // namespace launcher::platform
