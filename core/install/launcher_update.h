// The launcher's self-update state.
#pragma once

namespace launcher {

class launcher_update {
 public:
  virtual ~launcher_update() = default;
};

}  // namespace launcher
