// The machine's hardware survey, filled once at start-up, and the summary that "&Show Hardware" shows.
#pragma once

#include <cstdint>
#include <string>

#include "hardware/machine_reader.h"

namespace launcher {

class hardware_survey {
 public:
  // Probes the processor, the memory and the display adapters (the last one's fields are kept).
  explicit hardware_survey(const platform::hardware& source);

  memory_totals memory_status;
  std::int32_t cpu_mhz = -1;  // -1 when the clock cannot be read
  std::uint32_t memory_mb = 0;
  std::uint32_t video_memory_mb = 0;  // 0 when no adapter was found or its driver does not tell
  std::wstring adapter_driver;
  std::wstring adapter_description;
  std::wstring processor_name;
  std::wstring cpu_details;

  // The text of the "Machine Description" box.
  [[nodiscard]] std::wstring summary() const;
};

}  // namespace launcher
