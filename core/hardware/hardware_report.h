// The hardware report the application check builds, and its judgement.
#pragma once

#include <json/value.h>

namespace launcher {

class application_core;

// The report from the probes that exist: "OS", "CPU", "Memory" and "directx9" (null when no
// adapter could be queried).
[[nodiscard]] Json::Value build_hardware_report(application_core& app);
// True when the machine is accepted. Nothing applies a rule to the report, so it always is.
[[nodiscard]] bool check_hardware(application_core& app);

}  // namespace launcher
