/*
 * Reads the machine once, in the constructor, and keeps the results as fields. One machine_reader
 * serves all the readings, so the lists it caches are shared between them; summary() formats the
 * stored fields and does not touch the machine again.
 */
#include "hardware/hardware_survey.h"

#include "hardware/adapter_probe.h"
#include "hardware/processor_probes.h"
#include "util/text.h"

namespace launcher {

hardware_survey::hardware_survey(const platform::hardware& source) {
  machine_reader machine(source);
  cpu_mhz = read_cpu_mhz(machine);
  const auto name = read_processor_name(machine);
  processor_name = name ? widen(*name) : tr(L"could not read processor description");
  cpu_details = read_cpu_details(machine);
  // Unknown memory becomes zero totals, so memory_mb is 0 too.
  memory_status = machine.memory().value_or(memory_totals{});
  // Bytes to whole MiB, rounded down: 8589934592 >> 20 is 8192.
  memory_mb = static_cast<std::uint32_t>(memory_status.total_physical >> 20);

  const auto adapters = list_display_adapters(machine);
  // Each adapter in ordinal order fills the fields in turn: the last one's values remain.
  for (const display_adapter& adapter : adapters) {
    adapter_driver = widen(adapter.driver);
    adapter_description = widen(adapter.description);
    video_memory_mb = static_cast<std::uint32_t>(adapter.video_memory >> 20);
  }
}

std::wstring hardware_survey::summary() const {
  std::wstring text = L"CPU\n";
  text += L"speed:\t\t" + wformat(tr(L"%1d MHz\n").c_str(), cpu_mhz);
  text += L"description:\t" + processor_name + L"\n";
  text += L"details:\t\t" + cpu_details + L"\n\n";
  // The cast matches the %d in the format, which takes an int and not the field's unsigned type.
  text += L"System Memory:\t" + wformat(tr(L"%1d Mb\n\n").c_str(), static_cast<int>(memory_mb));
  text += L"Video Card\n";
  text += L"description:\t" + adapter_description + L"\n";
  text += L"memory:\t\t" + wformat(tr(L"%1d Mb\n").c_str(), static_cast<int>(video_memory_mb));
  text += L"driver:\t\t" + adapter_driver + L"\n\n";
  return text;
}

}  // namespace launcher
