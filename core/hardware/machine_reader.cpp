/*
 * Turns the kernel's text files into numbers and lists for the probes. The number parsers accept a
 * text as a whole or return nullopt, so a damaged value is never half read. On top of them
 * machine_reader gets its data through platform::hardware and keeps two results, the processor
 * blocks and the online processor numbers; the second falls back on the first. Its other methods
 * ask the source again on each call.
 */
#include "hardware/machine_reader.h"

#include <charconv>
#include <cmath>
#include <set>

namespace launcher {

namespace {

// Bounds on what the kernel hands over: far above the largest machine, far below trouble.
constexpr std::size_t cpuinfo_limit = 16u << 20;
constexpr std::size_t value_limit = 64u << 10;
constexpr std::size_t meminfo_limit = 64u << 10;
constexpr unsigned max_cpu_number = 65535;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

// The pointer leads into the block and is valid only while the block lives unchanged.
const std::string* cpuinfo_value(const cpuinfo_block& block, std::string_view key) {
  for (const auto& [name, value] : block) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::vector<cpuinfo_block> parse_cpuinfo(std::string_view text) {
  std::vector<cpuinfo_block> blocks(1);
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The text moves on before the line is examined, so the skips below cannot stall the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (trim(line).empty()) {
      // A new block opens only after one with content, so several blank lines in a row add no
      // empty blocks; the one a final blank line leaves is removed after the loop.
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The split is at the first colon, so a value may hold further colons.
    blocks.back().emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base) {
  text = trim(text);
  // from_chars does not take a "0x" prefix itself: "0x1f" is read as "1f" and gives 31. A bare
  // "0x" keeps its prefix and fails at the 'x'.
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Empty text, a sign, trailing characters and a value beyond 64 bits all end here.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0-3,8" gives 0, 1, 2, 3, 8. Overlapping items are not merged, and empty text gives an empty
// list rather than nullopt.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text) {
  text = trim(text);
  std::vector<unsigned> cpus;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto dash = item.find('-');
    const auto first = parse_unsigned(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_unsigned(item.substr(dash + 1));
    if (!first || !last || *first > *last || *last > max_cpu_number) return std::nullopt;
    // Checked before the numbers are added: repeated ranges, each valid alone, could otherwise
    // grow the list without bound. It holds at most 65536 entries.
    if (cpus.size() + (*last - *first) > max_cpu_number) return std::nullopt;
    for (auto cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<unsigned>(cpu));
  }
  return cpus;
}

std::optional<std::uint64_t> parse_cache_size(std::string_view text) {
  text = trim(text);
  std::uint64_t scale = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
        scale = std::uint64_t{1} << 10;
        break;
      case 'M':
        scale = std::uint64_t{1} << 20;
        break;
      case 'G':
        scale = std::uint64_t{1} << 30;
        break;
      default:
        break;
    }
    // "32K" becomes 32 * 1024 = 32768. An unknown suffix stays in the text and makes the parse
    // fail.
    if (scale != 1) text.remove_suffix(1);
  }
  const auto value = parse_unsigned(text);
  if (!value || *value > (std::uint64_t{1} << 40)) return std::nullopt;
  return *value * scale;
}

std::optional<std::uint32_t> parse_mhz(std::string_view text) {
  text = trim(text);
  double mhz = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mhz);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which must not reach lround. The lower bound keeps the
  // result from rounding to 0.
  if (!std::isfinite(mhz) || mhz < 0.5 || mhz >= 1e6) return std::nullopt;
  return static_cast<std::uint32_t>(std::lround(mhz));
}

std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
  while (!meminfo.empty()) {
    const auto end = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, end);
    meminfo = end == std::string_view::npos ? std::string_view() : meminfo.substr(end + 1);
    // The colon must follow the key directly, so a longer name that starts with the key does not
    // match; the length test guards that access.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    line = trim(line.substr(key.size() + 1));
    std::uint64_t scale = 1;
    if (line.size() > 2 && line.substr(line.size() - 2) == "kB") {
      scale = 1024;
      line.remove_suffix(2);
    }
    const auto value = parse_unsigned(line);
    // The bound keeps the product within 64 bits: 2^53 * 1024 is 2^63.
    if (!value || *value > (std::uint64_t{1} << 53)) return std::nullopt;
    return *value * scale;
  }
  return std::nullopt;
}

const std::vector<cpuinfo_block>& machine_reader::processors() {
  if (!processors_) {
    std::string text;
    // A failed read is stored as an empty list, so it is not tried again for this reader.
    processors_ =
        source.read_file("proc/cpuinfo", cpuinfo_limit, text) ? parse_cpuinfo(text) : std::vector<cpuinfo_block>();
  }
  return *processors_;
}

const std::vector<unsigned>& machine_reader::online_processors() {
  if (!online_) {
    std::optional<std::vector<unsigned>> cpus;
    if (const auto online = value("sys/devices/system/cpu/online")) cpus = parse_cpu_list(*online);
    if (!cpus || cpus->empty()) {
      // The set sorts the numbers and drops duplicates, whatever the order of the blocks.
      std::set<unsigned> numbers;
      for (const auto& block : processors()) {
        const std::string* number = cpuinfo_value(block, "processor");
        const auto parsed = number ? parse_unsigned(*number) : std::nullopt;
        if (parsed && *parsed <= max_cpu_number) numbers.insert(static_cast<unsigned>(*parsed));
      }
      cpus.emplace(numbers.begin(), numbers.end());
    }
    online_ = std::move(cpus);
  }
  return *online_;
}

// A blank file gives an empty string, which differs from nullopt for one that cannot be read.
std::optional<std::string> machine_reader::value(const std::string& path) const {
  std::string text;
  if (!source.read_file(path, value_limit, text)) return std::nullopt;
  return std::string(trim(text));
}

std::optional<memory_totals> machine_reader::memory() const {
  if (const auto status = source.memory()) {
    // When the source answers with no physical memory, the result is nullopt; /proc/meminfo is not
    // tried.
    if (status->total_physical == 0) return std::nullopt;
    return memory_totals{status->total_physical, status->total_virtual, status->total_page_file};
  }
  std::string meminfo;
  if (!source.read_file("proc/meminfo", meminfo_limit, meminfo)) return std::nullopt;
  const auto physical = meminfo_bytes(meminfo, "MemTotal");
  if (!physical) return std::nullopt;
  memory_totals totals;
  totals.total_physical = *physical;
  totals.total_virtual = source.address_space_bytes();
  // A missing or malformed swap line counts as no swap, while MemTotal is required.
  totals.total_page_file = *physical + meminfo_bytes(meminfo, "SwapTotal").value_or(0);
  return totals;
}

std::optional<platform::cpuid_registers> machine_reader::cpuid(std::uint32_t leaf) const {
  platform::cpuid_registers registers;
  if (!source.cpuid(leaf, 0, registers)) return std::nullopt;
  return registers;
}

std::string cpu_path(unsigned cpu, std::string_view rest) {
  std::string path = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/";
  path += rest;
  return path;
}

}  // namespace launcher
