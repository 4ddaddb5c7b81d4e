// On Windows the toolkit is the system's own: it needs no environment, loads no fonts ahead and
// converts texts itself (the core converts through platform/utf8.h). A polite request to stop
// reaches the frame as the system's close message, which the frame handles as Exit.
#include <windows.h>

#include "platform/process.h"
#include "platform/utf8.h"
#include "process_setup.h"

namespace launcher {

std::vector<std::string> system_arguments(int, char**) {
  // The command line as the system passed it, split by the same rules as the C runtime's.
  std::vector<std::string> arguments;
  for (const std::wstring& a : platform::split_command_line(::GetCommandLineW())) arguments.push_back(platform::to_utf8(a));
  return arguments;
}

void prepare_process_environment() {}

void hand_over_startup_notification() {}

void ensure_utf8_ctype() {}

void start_font_configuration() {}

void install_terminate_request_handler() {}

bool take_terminate_request() { return false; }

}  // namespace launcher
