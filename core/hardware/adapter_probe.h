// The machine's display adapters: every display controller on the PCI bus and every display
// device of the kernel's graphics layer, named from the PCI ID database, and the report's
// "directx9" member built from them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "hardware/machine_reader.h"

namespace launcher {

struct display_adapter {
  std::string driver;
  std::string description;
  std::string device_name;  // the graphics layer's card ("card0"); empty when no driver made one
  bool on_pci = false;      // the numbers below are known
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t subsystem_id = 0;  // subsystem device in the high 16 bits, its vendor in the low
  std::uint32_t revision = 0;
  std::uint64_t video_memory = 0;  // bytes, where the driver tells; 0 otherwise
};

// Where Debian's PCI ID database lives, below the system's root.
inline constexpr std::string_view pci_ids_path = "usr/share/misc/pci.ids";

// The adapters in ordinal order: the one the firmware started the display on first, then the
// other PCI display controllers by bus address, then display devices that are not on PCI.
[[nodiscard]] std::vector<display_adapter> list_display_adapters(machine_reader& machine);
// "Vendor Device" from the database's text; numbers stand in for names it does not hold.
[[nodiscard]] std::string describe_pci_device(std::string_view pci_ids, std::uint32_t vendor, std::uint32_t device);
// Adds "directx9": null when no adapter is found.
bool probe_directx9(Json::Value& root, machine_reader& machine);

}  // namespace launcher
