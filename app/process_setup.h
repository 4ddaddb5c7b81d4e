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

// Before the GUI library starts: settings for the toolkit that the programs the launcher starts
// must not inherit. True when something was set that restore_child_environment undoes.
[[nodiscard]] bool prepare_toolkit_environment();
// Once start-up has run, before the game can be started.
void restore_child_environment(bool prepared);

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
