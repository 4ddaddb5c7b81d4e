#include "hardware/hardware_report.h"

#include "app/application_core.h"

namespace launcher {

Json::Value build_hardware_report(application_core&) {
  Json::Value report(Json::objectValue);
  // The processor, memory and adapter probes fill their members once they exist; an adapter
  // query that finds nothing leaves "directx9" null.
  report["directx9"] = Json::Value();
  return report;
}

bool check_hardware(application_core& app) {
  const Json::Value report = build_hardware_report(app);
  (void)report;
  return true;
}

}  // namespace launcher
