// Where the launcher and the game live on this machine: the launcher's registered command and its
// folder (read when the frame is built, application_core::read_launcher_location) and the game's
// install folder and program (found by the application check). The other flows only read them.
#pragma once

#include <string>

namespace launcher {

struct machine_paths {
  std::wstring launcher_command_path;
  std::wstring launcher_directory;
  std::wstring application_path;
  std::wstring executable_name;
};

}  // namespace launcher
