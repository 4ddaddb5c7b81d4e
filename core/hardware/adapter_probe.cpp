/*
 * Lists the machine's display adapters and writes them into the report. When the platform names
 * its adapters itself, its answer is copied and nothing else is read. Otherwise the PCI folder
 * yields the display controllers, the graphics layer's cards are matched to them by resolved path,
 * and cards without a controller are kept in a second list. Sorting and naming come after the
 * matching, and the second list is appended last. Names come from the PCI ID text: a binary search
 * over byte offsets finds the vendor, then a walk through its block finds the device.
 */
#include "hardware/adapter_probe.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "util/text.h"

namespace launcher {

namespace {

constexpr std::string_view pci_devices = "sys/bus/pci/devices/";
constexpr std::string_view drm_cards = "sys/class/drm/";
constexpr std::size_t pci_ids_limit = 16u << 20;
constexpr std::uint64_t display_controller_class = 0x03;

std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives 0 for a file that is absent, malformed or wider than 32 bits, so callers cannot tell these
// from a real 0.
std::uint32_t hex_value(const machine_reader& machine, const std::string& path) {
  const auto text = machine.value(path);
  const auto value = text ? parse_unsigned(*text, 16) : std::nullopt;
  return value && *value <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*value) : 0;
}

// The number of a graphics card entry ("card0"); connectors ("card0-HDMI-A-1") and render
// nodes are not cards.
std::optional<std::uint64_t> card_number(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return std::nullopt;
  // Checked before parsing because parse_unsigned trims blanks and would accept a name such as
  // "card 1".
  if (name.find_first_not_of("0123456789", 4) != std::string::npos) return std::nullopt;
  return parse_unsigned(std::string_view(name).substr(4));
}

// The start of the line after the one holding `at`; npos at the end.
std::size_t next_line(std::string_view text, std::size_t at) {
  const void* end = std::memchr(text.data() + at, '\n', text.size() - at);
  if (end == nullptr) return std::string_view::npos;
  const auto next = static_cast<std::size_t>(static_cast<const char*>(end) - text.data()) + 1;
  // A line break on the last byte also gives npos, so callers may read text[at] without a further
  // bounds check.
  return next < text.size() ? next : std::string_view::npos;
}

// The rest of the line from `at`, without its line break.
std::string rest_of_line(std::string_view text, std::size_t at) {
  // Without a line break find gives npos; npos - at is still no less than the remaining length,
  // and substr stops at the end of the text.
  std::string_view line = text.substr(at, text.find('\n', at) - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Upper case is left out on purpose of the match: the IDs searched for are printed with %04x, and
// the "C" that opens a device class line must not pass as a digit.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Four lower-case hexadecimal digits and two blanks: a vendor line at the start of a line, a
// device line after one tab (its subsystems follow indented by two tabs).
bool is_id_at(std::string_view text, std::size_t at) {
  // The length test comes first and guards the six reads after it; `at` may lie at the end of the
  // text, as it can when a caller passes the offset after a tab.
  return at + 6 <= text.size() && is_hex_digit(text[at]) && is_hex_digit(text[at + 1]) && is_hex_digit(text[at + 2]) &&
         is_hex_digit(text[at + 3]) && text[at + 4] == ' ' && text[at + 5] == ' ';
}

// The first vendor line that starts in [from, limit); npos when there is none before the limit
// or before the device classes at the end of the database.
std::size_t vendor_line_between(std::string_view ids, std::size_t from, std::size_t limit) {
  // Starting from - 1 keeps a line that begins exactly at `from`: the break just before it is
  // found and the result is `from` itself. Any other offset moves on to the next line start.
  for (std::size_t at = from == 0 ? 0 : next_line(ids, from - 1); at != std::string_view::npos && at < limit;
       at = next_line(ids, at)) {
    if (ids[at] == '\t' || ids[at] == '#') continue;
    if (is_id_at(ids, at)) return at;
    if (ids[at] == 'C' && at + 1 < ids.size() && ids[at + 1] == ' ') break;
  }
  return std::string_view::npos;
}

// The database lists vendors in ascending order: a binary search reads a few pages of it only.
std::size_t find_vendor_line(std::string_view ids, std::string_view vendor_hex) {
  // Offsets are bytes, not lines. If the vendor is listed, its line starts in [low, high) at each
  // step.
  std::size_t low = 0;
  std::size_t high = ids.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const std::size_t at = vendor_line_between(ids, middle, high);
    if (at == std::string_view::npos) {
      // No vendor line starts in [middle, high), so the upper half is dropped; middle is below
      // high, so the range shrinks.
      high = middle;
      continue;
    }
    // Text order equals numeric order here, as both sides have four lower-case digits and '0'-'9'
    // sort before 'a'-'f'. Seeking "10de" and meeting "1002" gives a negative order, and the
    // search moves up.
    const int order = ids.substr(at, 4).compare(vendor_hex);
    if (order == 0) return at;
    if (order < 0) {
      low = at + 1;
    } else {
      // The line at `at` is the first one from middle on, so a smaller vendor must start before
      // middle.
      high = middle;
    }
  }
  return std::string_view::npos;
}

// The device's line in the vendor's block that starts at `vendor_at`.
std::size_t find_device_line(std::string_view ids, std::size_t vendor_at, std::string_view device_hex) {
  for (std::size_t at = next_line(ids, vendor_at); at != std::string_view::npos; at = next_line(ids, at)) {
    if (ids[at] == '#' || ids[at] == '\n' || ids[at] == '\r') continue;
    // A line without a tab opens the next vendor or the device classes, so this vendor's block is
    // over.
    if (ids[at] != '\t') break;
    // On a subsystem line the character at at + 1 is a second tab, which fails the digit test. The
    // result points at the digits, not the tab, so the name starts six characters on, as it does
    // for a vendor line.
    if (is_id_at(ids, at + 1) && ids.compare(at + 1, 4, device_hex) == 0) return at + 1;
  }
  return std::string_view::npos;
}

// The path and the boot flag serve matching and sorting; only the adapter is moved into the
// result.
struct pci_candidate {
  display_adapter adapter;
  std::string real_path;
  bool boot_display = false;
};

}  // namespace

std::string describe_pci_device(std::string_view pci_ids, std::uint32_t vendor, std::uint32_t device) {
  std::optional<std::string> vendor_name;
  std::optional<std::string> device_name;
  // A larger number would print as more than four digits and could equal no ID in the text, so it
  // goes straight to the numeric names.
  if (vendor <= 0xFFFF && device <= 0xFFFF) {
    const std::size_t vendor_at = find_vendor_line(pci_ids, nformat("%04x", vendor));
    if (vendor_at != std::string_view::npos) {
      vendor_name = rest_of_line(pci_ids, vendor_at + 6);
      // Device numbers have meaning within one vendor only, so an unknown vendor leaves the device
      // unnamed too.
      const std::size_t device_at = find_device_line(pci_ids, vendor_at, nformat("%04x", device));
      if (device_at != std::string_view::npos) device_name = rest_of_line(pci_ids, device_at + 6);
    }
  }
  if (!vendor_name) vendor_name = nformat(tr_narrow("Vendor %04x").c_str(), vendor);
  if (!device_name) device_name = nformat(tr_narrow("Device %04x").c_str(), device);
  return *vendor_name + " " + *device_name;
}

std::vector<display_adapter> list_display_adapters(machine_reader& machine) {
  // The system's graphics infrastructure, where it has one, names the adapters itself.
  if (const auto listed = machine.source.graphics_adapters()) {
    // An answer with no entries is final as well: the PCI folder is not scanned then.
    std::vector<display_adapter> adapters;
    for (const platform::graphics_adapter& a : *listed) {
      display_adapter adapter;
      adapter.driver = a.driver;
      adapter.description = a.description;
      adapter.device_name = a.device_name;
      // A vendor number of 0 marks an adapter without PCI numbers, and probe_directx9 then leaves
      // the four ID members out.
      adapter.on_pci = a.vendor_id != 0;
      adapter.vendor_id = a.vendor_id;
      adapter.device_id = a.device_id;
      adapter.subsystem_id = a.subsystem_id;
      adapter.revision = a.revision;
      adapter.video_memory = a.video_memory;
      adapters.push_back(std::move(adapter));
    }
    return adapters;
  }
  std::vector<pci_candidate> pci;
  for (const auto& address : machine.source.list_folder(pci_devices)) {
    const std::string folder = std::string(pci_devices) + address + "/";
    const auto class_text = machine.value(folder + "class");
    const auto device_class = class_text ? parse_unsigned(*class_text, 16) : std::nullopt;
    // The class value has the base class above two lower bytes: 0x030000 >> 16 is 0x03 and is
    // kept, 0x020000 gives 0x02 and is skipped.
    if (!device_class || (*device_class >> 16) != display_controller_class) continue;
    pci_candidate candidate;
    // Entries here are links; the resolved path is what a card's own resolved device path can be
    // compared with.
    candidate.real_path = machine.source.resolve(std::string(pci_devices) + address);
    candidate.boot_display = machine.value(folder + "boot_vga") == "1";
    display_adapter& adapter = candidate.adapter;
    adapter.on_pci = true;
    adapter.vendor_id = hex_value(machine, folder + "vendor");
    adapter.device_id = hex_value(machine, folder + "device");
    // A subsystem device of 0x1234 and a subsystem vendor of 0x1043 give 0x12341043.
    adapter.subsystem_id = (hex_value(machine, folder + "subsystem_device") << 16) |
                           (hex_value(machine, folder + "subsystem_vendor") & 0xFFFF);
    adapter.revision = hex_value(machine, folder + "revision");
    adapter.driver = last_component(machine.source.resolve(folder + "driver"));
    if (const auto memory = machine.value(folder + "mem_info_vram_total")) {
      adapter.video_memory = parse_unsigned(*memory).value_or(0);
    }
    pci.push_back(std::move(candidate));
  }

  std::vector<std::pair<std::uint64_t, std::string>> cards;
  for (const auto& name : machine.source.list_folder(drm_cards)) {
    if (const auto number = card_number(name)) cards.emplace_back(*number, name);
  }
  // The number leads each pair, so card2 comes before card10, which sorting by name would reverse.
  // The order decides which card a controller takes below.
  std::sort(cards.begin(), cards.end());

  std::vector<display_adapter> other;
  for (const auto& [number, card] : cards) {
    const std::string device = std::string(drm_cards) + card + "/device";
    const std::string device_path = machine.source.resolve(device);
    if (device_path.empty()) continue;
    const std::string card_driver = last_component(machine.source.resolve(device + "/driver"));
    // A card belongs to the PCI controller it sits on or below (a virtual GPU's card sits on a
    // bus device of its own under the controller); the card's driver is the one that draws.
    pci_candidate* owner = nullptr;
    for (auto& candidate : pci) {
      const std::string& base = candidate.real_path;
      // The added slash keeps a base ending in "/1" from owning a path ending in "/10". An empty
      // base is passed over because it would leave a bare "/" as the prefix.
      if (!base.empty() && (device_path == base || device_path.rfind(base + "/", 0) == 0)) owner = &candidate;
    }
    if (owner != nullptr) {
      // A controller keeps its first card, the one with the lowest number; later ones are dropped
      // and not listed as separate adapters.
      if (!owner->adapter.device_name.empty()) continue;
      owner->adapter.device_name = card;
      if (!card_driver.empty()) owner->adapter.driver = card_driver;
      continue;
    }
    display_adapter adapter;
    adapter.driver = card_driver;
    // No ID numbers are known for this device, so the last part of its path serves as description
    // and on_pci stays false.
    adapter.description = last_component(device_path);
    adapter.device_name = card;
    other.push_back(std::move(adapter));
  }

  // Being stable, the sort moves the boot display ahead and leaves the others in the order
  // list_folder gave. It must follow the matching loop, whose owner pointers refer to elements in
  // place.
  std::stable_sort(pci.begin(), pci.end(),
                   [](const pci_candidate& a, const pci_candidate& b) { return a.boot_display && !b.boot_display; });
  std::vector<display_adapter> adapters;
  if (!pci.empty()) {
    const auto pci_ids = machine.source.map_file(pci_ids_path, pci_ids_limit);
    // The view refers to the mapping, so pci_ids has to outlive the loop. Without the file the
    // view is empty and each name falls back to its numbers.
    const std::string_view names = pci_ids ? pci_ids->bytes() : std::string_view();
    for (auto& candidate : pci) {
      candidate.adapter.description =
          describe_pci_device(names, candidate.adapter.vendor_id, candidate.adapter.device_id);
      adapters.push_back(std::move(candidate.adapter));
    }
  }
  for (auto& adapter : other) adapters.push_back(std::move(adapter));
  return adapters;
}

bool probe_directx9(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    // Set before the listing, so the member stays null when there are no adapters or the listing
    // throws; the first adapter's entry turns it into an object.
    root["directx9"] = Json::Value();
    const auto adapters = list_display_adapters(machine);
    for (std::size_t n = 0; n < adapters.size(); ++n) {
      const display_adapter& adapter = adapters[n];
      // Adapters are members keyed "0", "1" and so on, not elements of a JSON array.
      Json::Value& id = root["directx9"]["adapter"][std::to_string(n)]["ID"];
      id["driver"] = adapter.driver;
      id["description"] = adapter.description;
      id["deviceName"] = adapter.device_name;
      if (adapter.on_pci) {
        id["vendorID"] = Json::UInt(adapter.vendor_id);
        id["deviceID"] = Json::UInt(adapter.device_id);
        id["subSystemID"] = Json::UInt(adapter.subsystem_id);
        id["revision"] = Json::UInt(adapter.revision);
      }
    }
    return true;
  });
}

}  // namespace launcher
