#include "sandbox.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
// The Windows build's tests use the system registry (tests/windows).
#include <windows.h>

#include "platform/folders.h"
#include "registry_sandbox.h"
#endif

namespace launcher::testing {

#ifdef _WIN32
namespace {

void clear_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(folder, ec);
}

// The system's folders cannot be moved for one process. Under Wine the prefix belongs to the
// test run, so each test starts without the launcher's folder of common application data (its
// locks) and without its log; on a real system those folders are left alone.
void clear_common_launcher_folder() {
  if (!running_under_wine()) return;
  std::wstring folder;
  // Under Wine the log's rights for its owner alone read as the read-only attribute.
  if (platform::common_appdata_folder(folder)) clear_folder(std::filesystem::path(folder) / L"Velqo");
  if (platform::log_root_folder(folder)) clear_folder(std::filesystem::path(folder) / L"Velqo" / L"Launcher");
}

}  // namespace
#endif

sandbox_home::sandbox_home() {
  if (const char* prev = std::getenv("VELQO_HOME")) {
    previous_ = prev;
    had_previous_ = true;
  }
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("velqo-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(path_, ec)) break;
  }
  ::setenv("VELQO_HOME", path_.string().c_str(), 1);
#ifdef _WIN32
  // Asked before the roots move: the shell reads its folders from the machine's registry.
  clear_common_launcher_folder();
  enter_registry_sandbox();
#endif
  if (const char* prev = std::getenv("XDG_RUNTIME_DIR")) {
    previous_runtime_ = prev;
    had_previous_runtime_ = true;
  }
  const auto runtime = path_ / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.string().c_str(), 1);
}

sandbox_home::~sandbox_home() {
#ifdef _WIN32
  leave_registry_sandbox();
  clear_common_launcher_folder();
#endif
  std::error_code ec;
  // Read-only folders left by a test must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                        std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
  if (had_previous_) {
    ::setenv("VELQO_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("VELQO_HOME");
  }
  if (had_previous_runtime_) {
    ::setenv("XDG_RUNTIME_DIR", previous_runtime_.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path binary_dir() { return VELQO_BINARY_DIR; }
std::filesystem::path source_dir() { return VELQO_SOURCE_DIR; }

}  // namespace launcher::testing
