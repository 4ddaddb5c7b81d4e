// The launcher's calls on the game server.
#pragma once

namespace launcher {

class launcher_rpc_client {
 public:
  virtual ~launcher_rpc_client() = default;
};

}  // namespace launcher
