// The processor, memory and operating-system parts of the hardware survey and report. Each probe
// adds its members to the report's root and returns false when its query is missing or fails; the
// members it wrote before stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "hardware/machine_reader.h"

namespace launcher {

bool probe_os(Json::Value& root, machine_reader& machine);
bool probe_logical_processors(Json::Value& root, machine_reader& machine);
bool probe_cpuid(Json::Value& root, machine_reader& machine);
bool probe_max_clock(Json::Value& root, machine_reader& machine);
bool probe_architecture(Json::Value& root, machine_reader& machine);
bool probe_features(Json::Value& root, machine_reader& machine);
bool probe_memory(Json::Value& root, machine_reader& machine);

// The survey's processor fields: the clock in MHz (-1 when unknown), the name string of the
// identification instruction, and its level-2 cache lines (empty when the processor has none).
[[nodiscard]] std::int32_t read_cpu_mhz(machine_reader& machine);
[[nodiscard]] std::optional<std::string> read_processor_name(const machine_reader& machine);
[[nodiscard]] std::wstring read_cpu_details(const machine_reader& machine);

}  // namespace launcher
