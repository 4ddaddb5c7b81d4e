// Loaded into the launcher with LD_PRELOAD by an end-to-end case: records every change to the
// process's environment (a name added or removed, which makes the C library move the environment's
// table while another thread may be reading it, and a value replaced under a name that stays),
// with the number of threads the process had at that moment, one line each, to the file named by
// VELQO_ENVIRONMENT_GUARD:
//   add GDK_GL threads=3
//   change G_FILENAME_ENCODING threads=1
// The same value set again is no change. The guard takes itself and its setting out of the
// environment when it loads, so the programs the launcher starts are not guarded.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char record_path[4096];

using setenv_fn = int (*)(const char*, const char*, int);
using unsetenv_fn = int (*)(const char*);
using putenv_fn = int (*)(char*);
using clearenv_fn = int (*)();

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

int thread_count() {
  char text[4096];
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nThreads:");
  return line != nullptr ? std::atoi(line + 9) : -1;
}

void record(const char* change, const char* name, std::size_t length) {
  if (record_path[0] == '\0') return;
  char line[512];
  const int n = std::snprintf(line, sizeof line, "%s %.*s threads=%d\n", change, static_cast<int>(length < 200 ? length : 200),
                              name, thread_count());
  const int fd = ::open(record_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (n > 0) (void)!::write(fd, line, static_cast<std::size_t>(n));
  ::close(fd);
}

bool present(const char* name, std::size_t length) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
  }
  return false;
}

__attribute__((constructor)) void take_setting() {
  if (const char* path = std::getenv("VELQO_ENVIRONMENT_GUARD")) std::snprintf(record_path, sizeof record_path, "%s", path);
  real<unsetenv_fn>("unsetenv")("VELQO_ENVIRONMENT_GUARD");
  real<unsetenv_fn>("unsetenv")("LD_PRELOAD");
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
  const bool added = name != nullptr && !present(name, std::strlen(name));
  const char* before = added || name == nullptr ? nullptr : std::getenv(name);
  const bool changed = before != nullptr && overwrite != 0 && value != nullptr && std::strcmp(before, value) != 0;
  const int rc = real<setenv_fn>("setenv")(name, value, overwrite);
  if (rc == 0 && added) record("add", name, std::strlen(name));
  if (rc == 0 && changed) record("change", name, std::strlen(name));
  return rc;
}

int unsetenv(const char* name) {
  const bool removed = name != nullptr && present(name, std::strlen(name));
  const int rc = real<unsetenv_fn>("unsetenv")(name);
  if (rc == 0 && removed) record("remove", name, std::strlen(name));
  return rc;
}

int putenv(char* text) {
  const char* equals = text != nullptr ? std::strchr(text, '=') : nullptr;
  const std::size_t length = text == nullptr ? 0 : equals != nullptr ? static_cast<std::size_t>(equals - text) : std::strlen(text);
  const bool was = text != nullptr && present(text, length);
  bool changed = false;
  if (was && equals != nullptr) {
    const std::string name(text, length);
    const char* before = std::getenv(name.c_str());
    changed = before != nullptr && std::strcmp(before, equals + 1) != 0;
  }
  const int rc = real<putenv_fn>("putenv")(text);
  if (rc == 0 && was != (equals != nullptr)) record(equals != nullptr ? "add" : "remove", text, length);
  if (rc == 0 && changed) record("change", text, length);
  return rc;
}

int clearenv() {
  const bool any = environ != nullptr && *environ != nullptr;
  const int rc = real<clearenv_fn>("clearenv")();
  if (rc == 0 && any) record("remove", "*", 1);
  return rc;
}

}  // extern "C"
