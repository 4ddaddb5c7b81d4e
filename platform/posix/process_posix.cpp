#include "platform/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"

extern char** environ;

namespace launcher::platform {

namespace {

// A variable whose player's value the children get: its name, and its whole entry ("NAME=value")
// as the player gave it, empty when the player had none.
struct players_value {
  std::string name;
  std::string entry;
};

// Set before any thread starts, read only after.
std::vector<players_value>& players_values() {
  static std::vector<players_value> values;
  return values;
}

// The launcher's environment, with the player's own values where the launcher or its toolkit
// changed one for itself. The environment does not change once threads run, so reading it here
// is safe.
std::vector<char*> child_environment() {
  std::vector<char*> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const players_value& value : players_values()) {
      replaced = replaced || (std::strncmp(*entry, value.name.c_str(), value.name.size()) == 0 &&
                              (*entry)[value.name.size()] == '=');
    }
    if (!replaced) result.push_back(*entry);
  }
  for (players_value& value : players_values()) {
    if (!value.entry.empty()) result.push_back(value.entry.data());
  }
  result.push_back(nullptr);
  return result;
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 0xFFFFFFFFu;
}

}  // namespace

bool start_process(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::wstring& working_folder, process_info& info, long& error) {
  const std::string path = native_path(program);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) == 0) {
    ::chmod(path.c_str(), st.st_mode | S_IXUSR);
  }
  std::vector<std::string> args;
  args.push_back(path);
  for (const auto& a : arguments) args.push_back(to_native(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string folder = native_path(working_folder);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // The child gets standard input, output and error and nothing else of the launcher: the
  // libraries' sockets, pipes and files are not all close-on-exec, and a game that outlives the
  // launcher would hold them.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Nor its signal state: what the libraries ignore (a broken pipe) or block is the default again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> environment = child_environment();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environment.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = rc;
    return false;
  }
  info.process_handle = pid;
  info.thread_handle = pid;
  info.process_id = static_cast<std::uint32_t>(pid);
  info.thread_id = static_cast<std::uint32_t>(pid);
  return true;
}

bool start_process_command_line(const std::wstring& program, const std::wstring& command_line,
                                const std::wstring& working_folder, process_info& info, long& error) {
  std::vector<std::wstring> arguments = split_command_line(command_line);
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return start_process(program, arguments, working_folder, info, error);
}

void keep_players_value_for_children(std::string name) {
  for (const players_value& value : players_values()) {
    if (value.name == name) return;
  }
  const char* current = std::getenv(name.c_str());
  std::string entry = current != nullptr ? name + "=" + current : std::string();
  players_values().push_back({std::move(name), std::move(entry)});
}

bool start_process_elevated(const std::wstring& program, const std::vector<std::wstring>& arguments,
                            const std::wstring& working_folder, process_info& info, long& error) {
  return start_process(program, arguments, working_folder, info, error);
}

process_status poll_process(const process_info& info, std::uint32_t& exit_code, long& error) {
  int status = 0;
  const pid_t r = ::waitpid(static_cast<pid_t>(info.process_handle), &status, WNOHANG);
  if (r == 0) return process_status::running;
  if (r < 0) {
    error = errno;
    return process_status::failed;
  }
  exit_code = exit_code_of(status);
  return process_status::ended;
}

bool wait_process(const process_info& info, std::uint32_t& exit_code) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(info.process_handle), &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  exit_code = exit_code_of(status);
  return true;
}

void close_process(process_info& info) {
  info.process_handle = 0;
  info.thread_handle = 0;
}

int system_major_version() { return 6; }

std::vector<std::wstring> split_command_line(std::wstring_view text) {
  std::vector<std::wstring> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && (text[i] == L' ' || text[i] == L'\t')) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || (text[i] != L' ' && text[i] != L'\t'))) {
      if (text[i] == L'\\') {
        std::size_t slashes = 0;
        while (i < n && text[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && text[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg.push_back(L'"');
            ++i;
          }
        } else {
          arg.append(slashes, L'\\');
        }
      } else if (text[i] == L'"') {
        if (quoted && i + 1 < n && text[i + 1] == L'"') {
          // Two quotes inside a quoted part: one quote, and the quoted part ends.
          arg.push_back(L'"');
          i += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(text[i]);
        ++i;
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace launcher::platform
