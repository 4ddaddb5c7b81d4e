#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "descriptors.h"
#include "platform/local_socket.h"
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

bool log_root_folder(std::wstring& folder) { return common_appdata_folder(folder); }

std::wstring program_files_folder() { return resolve_path(join_path(velqo_home(), L"Program Files")); }

namespace {

// One level made 0700 when missing; an existing entry is judged as it is (lstat: a link is not
// followed) and never repaired. Its name is used exactly as written: a folder found under
// another case could be anyone's.
runtime_folder_problem private_folder(const std::wstring& folder, bool create) {
  const std::string native = to_native(folder);
  if (create && ::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) return runtime_folder_problem::cannot_create;
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return runtime_folder_problem::cannot_create;
  if (!S_ISDIR(st.st_mode)) return runtime_folder_problem::not_a_folder;
  if (st.st_uid != ::geteuid()) return runtime_folder_problem::other_owner;
  if ((st.st_mode & 077) != 0) return runtime_folder_problem::open_to_others;
  return runtime_folder_problem::none;
}

// A folder of this user that nobody else can write (reading is allowed): what may hold a folder
// or a record that must stay the user's.
runtime_folder_problem own_folder(const std::wstring& folder) {
  struct stat st {};
  if (::stat(to_native(folder).c_str(), &st) != 0) return runtime_folder_problem::cannot_create;
  if (!S_ISDIR(st.st_mode)) return runtime_folder_problem::not_a_folder;
  if (st.st_uid != ::geteuid()) return runtime_folder_problem::other_owner;
  if ((st.st_mode & 022) != 0) return runtime_folder_problem::open_to_others;
  return runtime_folder_problem::none;
}

// A folder above one that must stay the user's: the user's or the system's, and when others can
// write to it, one where nobody may move or replace another user's entries (sticky). A link on
// the way must be the user's or the system's too.
runtime_folder_problem safe_parent(const std::string& native) {
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return runtime_folder_problem::cannot_create;
  if (S_ISLNK(st.st_mode)) {
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return runtime_folder_problem::other_owner;
    if (::stat(native.c_str(), &st) != 0) return runtime_folder_problem::cannot_create;
  }
  if (!S_ISDIR(st.st_mode)) return runtime_folder_problem::not_a_folder;
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return runtime_folder_problem::other_owner;
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return runtime_folder_problem::open_to_others;
  return runtime_folder_problem::none;
}

// Every folder above `path` (an absolute path), from the root down; the first that fails is named.
runtime_folder_problem safe_parents(const std::wstring& path, std::wstring& failed) {
  const std::string native = to_native(path);
  for (std::size_t slash = native.find('/'); slash != std::string::npos; slash = native.find('/', slash + 1)) {
    const std::string parent = slash == 0 ? std::string("/") : native.substr(0, slash);
    const runtime_folder_problem problem = safe_parent(parent);
    if (problem != runtime_folder_problem::none) {
      failed = from_native(parent);
      return problem;
    }
  }
  return runtime_folder_problem::none;
}

runtime_folder_problem usable(const std::wstring& folder, std::wstring_view socket_name, bool create) {
  const runtime_folder_problem problem = private_folder(folder, create);
  if (problem != runtime_folder_problem::none) return problem;
  return fits_local_socket_address(join_path(folder, socket_name)) ? runtime_folder_problem::none
                                                                   : runtime_folder_problem::address_too_long;
}

// A new folder with a random name (made 0700 in one step, never an existing one).
std::wstring random_folder(const std::wstring& parent) {
  std::string pattern = to_native(join_path(parent, L"velqo-XXXXXX"));
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return from_native(pattern);
}

// The folder named by the record in `home`, or a new random one recorded there. The record is
// locked while it is read and written, so that launchers starting at once agree on one folder.
runtime_folder_problem recorded_folder(const std::wstring& home, std::wstring_view socket_name, std::wstring& folder,
                                       std::vector<passed_over_folder>& passed_over) {
  const std::wstring record_path = join_path(home, L"runtime-folder");
  folder = record_path;
  posix::file_descriptor record(
      ::open(to_native(record_path).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!record.valid()) return runtime_folder_problem::cannot_create;
  struct stat st {};
  if (::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode)) return runtime_folder_problem::not_a_folder;
  if (st.st_uid != ::geteuid()) return runtime_folder_problem::other_owner;
  // Held only for a moment by another launcher; one that keeps it is not waited for long.
  int tries = 0;
  while (::flock(record.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK || ++tries > 200) return runtime_folder_problem::cannot_create;
    ::usleep(10000);
  }
  char text[4096];
  ssize_t n = ::pread(record.get(), text, sizeof text, 0);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text && text[0] == '/') {
    std::string recorded(text, static_cast<std::size_t>(n));
    while (!recorded.empty() && recorded.back() == '\n') recorded.pop_back();
    folder = from_native(recorded);
    // The folder and everything above it: a folder of ours in a place where another user may
    // move it away and put one of theirs in its stead is not ours for long.
    std::wstring above;
    runtime_folder_problem problem = usable(folder, socket_name, false);
    if (problem == runtime_folder_problem::none) problem = safe_parents(folder, above);
    if (problem == runtime_folder_problem::none) return problem;
    passed_over.push_back({above.empty() ? folder : above, problem});
  } else if (n != 0) {
    // Not a folder's path (or far too long for one): the record itself is passed over.
    passed_over.push_back({record_path, runtime_folder_problem::not_a_folder});
  }
  // The temporary folder first; the system's own when that one's name is too long.
  runtime_folder_problem problem = runtime_folder_problem::cannot_create;
  for (const std::wstring& parent : {temp_folder(), std::wstring(L"/tmp")}) {
    folder = random_folder(parent);
    if (folder.empty()) continue;
    problem = usable(folder, socket_name, false);
    if (problem == runtime_folder_problem::none) break;
    (void)::rmdir(to_native(folder).c_str());
  }
  if (problem != runtime_folder_problem::none) return problem;
  const std::string line = to_native(folder) + "\n";
  if (::ftruncate(record.get(), 0) != 0 || ::pwrite(record.get(), line.data(), line.size(), 0) !=
                                                   static_cast<ssize_t>(line.size())) {
    // Unrecorded, the next launcher would not find it.
    (void)::rmdir(to_native(folder).c_str());
    folder = record_path;
    return runtime_folder_problem::cannot_create;
  }
  return runtime_folder_problem::none;
}

}  // namespace

runtime_folder_problem runtime_folder(std::wstring& folder, std::wstring_view socket_name,
                                      std::vector<passed_over_folder>& passed_over) {
  runtime_folder_problem problem = runtime_folder_problem::none;
  auto pass_over = [&] { passed_over.push_back({folder, problem}); };

  // The session's runtime folder, when it is sound itself.
  if (const std::wstring base = from_env("XDG_RUNTIME_DIR"); !base.empty()) {
    folder = base;
    problem = base.front() == L'/' ? private_folder(base, false) : runtime_folder_problem::not_a_folder;
    if (problem == runtime_folder_problem::none) {
      folder = join_path(base, L"velqo");
      problem = usable(folder, socket_name, true);
      if (problem == runtime_folder_problem::none) return problem;
    }
    pass_over();
  }

  // The launcher's own folder, when nobody else can write to it.
  const std::wstring home = velqo_home();
  folder = home;
  problem = own_folder(home);
  if (problem != runtime_folder_problem::none) return problem;
  folder = join_path(home, L"runtime");
  problem = usable(folder, socket_name, true);
  if (problem == runtime_folder_problem::none) return problem;
  pass_over();

  return recorded_folder(home, socket_name, folder, passed_over);
}

namespace {

// The folders of VELQO_HOME that hold what the launcher runs, down to the version folders
// ("Program Files/Velqo/<application>/<version>"): deeper ones are the programs' own.
constexpr int checked_depth = 4;

// The runtime folders' candidates are judged by their own rules when they are chosen (passed
// over, never used), wherever they are.
bool runtime_candidate(const std::wstring& home, const std::wstring& folder) {
  return folder == join_path(home, L"runtime") || folder == from_env("XDG_RUNTIME_DIR");
}

runtime_folder_problem check_inside(const std::wstring& home, const std::wstring& folder, int depth,
                                    std::wstring& failed) {
  if (depth > 0 && runtime_candidate(home, folder)) return runtime_folder_problem::none;
  const runtime_folder_problem problem = own_folder(folder);
  if (problem != runtime_folder_problem::none) {
    failed = folder;
    return problem;
  }
  if (depth == checked_depth) return runtime_folder_problem::none;
  DIR* dir = ::opendir(to_native(folder).c_str());
  if (dir == nullptr) return runtime_folder_problem::none;
  std::vector<std::wstring> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    const std::wstring path = join_path(folder, from_native(name));
    // A link is followed only as far as judging it: its target is not walked.
    if (::lstat(to_native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(path);
  }
  ::closedir(dir);
  for (const std::wstring& inner : folders) {
    const runtime_folder_problem inner_problem = check_inside(home, inner, depth + 1, failed);
    if (inner_problem != runtime_folder_problem::none) return inner_problem;
  }
  return runtime_folder_problem::none;
}

}  // namespace

runtime_folder_problem check_home_folders(std::wstring& folder) {
  const std::wstring home = velqo_home();
  folder = home;
  if (home.empty()) return runtime_folder_problem::cannot_create;
  if (home.front() == L'/') {
    const runtime_folder_problem problem = safe_parents(home, folder);
    if (problem != runtime_folder_problem::none) return problem;
  }
  return check_inside(home, home, 0, folder);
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
