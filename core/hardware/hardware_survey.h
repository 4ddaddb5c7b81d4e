// The machine's hardware survey, filled once at start-up.
#pragma once

namespace launcher {

class hardware_survey {
 public:
  virtual ~hardware_survey() = default;
};

}  // namespace launcher
