// The hardware report the application check builds, and its judgement.
#pragma once

#include <json/value.h>

#include "platform/hardware.h"

namespace launcher {

// The report: "OS", "CPU", "Memory" and "directx9" (null when no adapter is found), each with
// the members this machine can fill.
[[nodiscard]] Json::Value build_hardware_report(const platform::hardware& source);
// True when the machine is accepted. Nothing applies a rule to the report, so it always is.
[[nodiscard]] bool check_hardware();

}  // namespace launcher
