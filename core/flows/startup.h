// The start-up sequence of the launcher (the application's OnInit), run before the main loop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flows/single_instance.h"

namespace launcher {

class application_core;
class window_seam;

// What start-up needs of the GUI application that hosts it.
class startup_host {
 public:
  virtual ~startup_host() = default;
  // Creates the main frame, hidden, with the requested size and no parent.
  virtual window_seam* create_main_frame(int width, int height) = 0;
  // Creates the command channel (ipc_server and ipc_client); none by default.
  virtual std::unique_ptr<ipc_channel> create_ipc_channel() { return nullptr; }
};

// Runs the steps of start-up in order. False ends the program before the main loop.
[[nodiscard]] bool run_startup(application_core& app, const std::vector<std::wstring>& arguments, startup_host& host);

// The application named by the first server call of start-up (the self-update check's, which
// asks for the launcher's own package); the early connection prepares that call.
[[nodiscard]] const char* first_startup_initialise();

}  // namespace launcher
