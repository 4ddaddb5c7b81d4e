// What the launcher's process arranges with its system around the GUI library: the C library's
// character type, the toolkit's start-up costs, and a polite request to stop from outside. One
// file per system, chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// The program's arguments as the system handed them over, in UTF-8 where the system's own are
// wide (the C runtime's narrow ones there are in the user's code page, which cannot hold every
// character); elsewhere `argv`'s bytes as they are.
[[nodiscard]] std::vector<std::string> system_arguments(int argc, char** argv);

// First in main, before any thread starts. The environment is set up once for the whole run:
// changing it while another thread reads it (libcurl does, on the early connection's thread) can
// crash the process. What the launcher sets for its toolkit is left out of the programs it
// starts; what the toolkit would take out of the environment itself is taken aside here.
void prepare_process_environment();
// Once the toolkit has opened its display: the desktop's start-up notification, taken aside by
// prepare_process_environment, goes to the toolkit, so that the desktop still learns when the
// window is up.
void hand_over_startup_notification();

// Wide texts and the launch URL are converted through the C library's multibyte functions:
// they need a UTF-8 character type whatever the user's locale says.
void ensure_utf8_ctype();

// Starts, ahead of the frame, what the toolkit would otherwise make the frame wait for.
void start_font_configuration();

// A polite request to stop (a test, the session ending) only sets a flag; the event loop asks
// take_terminate_request and closes the frame as Exit does.
void install_terminate_request_handler();
[[nodiscard]] bool take_terminate_request();

}  // namespace launcher
