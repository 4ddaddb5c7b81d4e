// The launcher's self-update state.
#pragma once

namespace launcher {

class launcher_update {
 public:
  virtual ~launcher_update() = default;
  // The current download is a new launcher build.
  bool in_progress = false;
};

}  // namespace launcher
