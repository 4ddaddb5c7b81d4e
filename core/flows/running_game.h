// The running game, owned by the game's start (flows/game_start): the process it started and
// watches, the launch settings read with the server's record, and the arguments it built.
#pragma once

#include <string>

#include "launch/game_launch.h"

namespace launcher {

struct running_game {
  game_process_info game_process;
  launch_settings launch;
  std::wstring game_arguments;
};

}  // namespace launcher
