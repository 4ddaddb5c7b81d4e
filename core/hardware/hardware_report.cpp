#include "hardware/hardware_report.h"

#include "hardware/adapter_probe.h"
#include "hardware/processor_probes.h"

namespace launcher {

Json::Value build_hardware_report(const platform::hardware& source) {
  Json::Value report(Json::objectValue);
  machine_reader machine(source);
  // The order matters once: the logical-processor probe fills "CoreCount" with the cores
  // before the architecture probe would fill it with the processors. Results are not needed:
  // a probe that fails only leaves its members out.
  (void)probe_os(report, machine);
  (void)probe_logical_processors(report, machine);
  (void)probe_cpuid(report, machine);
  (void)probe_max_clock(report, machine);
  (void)probe_architecture(report, machine);
  (void)probe_features(report, machine);
  (void)probe_memory(report, machine);
  (void)probe_directx9(report, machine);
  return report;
}

bool check_hardware() {
  const Json::Value report = build_hardware_report(platform::system_hardware());
  (void)report;
  return true;
}

}  // namespace launcher
