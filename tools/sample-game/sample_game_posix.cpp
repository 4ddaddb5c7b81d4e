#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sample_game.h"

namespace {

// The open descriptors as a JSON array of {"fd": N, "target": "..."}, read before the program
// opens anything of its own; of this process or of another (the parent) by its pid.
std::string descriptors_json(const std::string& process = "self") {
  std::string json = "[";
  const std::string fd_folder = "/proc/" + process + "/fd";
  DIR* folder = ::opendir(fd_folder.c_str());
  if (folder == nullptr) return json + "]";
  const int own = ::dirfd(folder);
  bool first = true;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (process == "self" && fd == own) continue;
    char target[4096] = {0};
    const std::string link = fd_folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    json += std::string(first ? "" : ",") + "{\"fd\":" + std::to_string(fd) + ",\"target\":\"" + json_escape(target) + "\"}";
    first = false;
  }
  ::closedir(folder);
  return json + "]";
}

}  // namespace

std::string start_facts(int argc, char** argv) {
  const std::string descriptors = descriptors_json();
  const std::string parent_descriptors = descriptors_json(std::to_string(::getppid()));
  char cwd[4096] = {0};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  std::string json = "\"program\":\"" + json_escape(argv[0]) + "\",\"arguments\":[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) json += ",";
    json += "\"" + json_escape(argv[i]) + "\"";
  }
  json += "],\"working_folder\":\"" + json_escape(cwd) + "\",\"pid\":" + std::to_string(::getpid()) +
          ",\"parent_pid\":" + std::to_string(::getppid()) + ",\"descriptors\":" + descriptors +
          ",\"parent_descriptors\":" + parent_descriptors;
  // What the launcher sets for its own toolkit, or the desktop for the launcher, must not reach the game.
  for (const char* name : {"GDK_GL", "G_FILENAME_ENCODING", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    json += ",\"" + std::string(name) + "\":" + (value != nullptr ? "\"" + json_escape(value) + "\"" : std::string("null"));
  }
  return json;
}
