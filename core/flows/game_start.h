// The game's start as the launcher runs it: command 2 starts the installed current version, the
// window hides and transfers pause; and the two questions about the installed version that
// depend on the application's state (its record, the verify menu item).
#pragma once

#include <string>

namespace launcher {

class application_core;

// Command 2: starts the installed current version with the application's launch settings; the
// arguments are kept in the application's game_arguments.
void launch_game(application_core& app);
// True when the version's record says "downloaded"; loads the launch settings into the
// application whenever the record's key opens.
[[nodiscard]] bool version_ready_to_launch(application_core& app, const std::string& application, int version);

// is_server_version_installed is declared with the dispatcher's operations, in app/seams.h.

}  // namespace launcher
