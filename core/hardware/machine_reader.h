// The machine's information trees as the probes read them: /proc/cpuinfo split by processor, the
// online processors, small /sys values and the memory totals, each read once per survey or report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hardware.h"

namespace launcher {

// One processor's block of /proc/cpuinfo: its "key : value" lines in order.
using cpuinfo_block = std::vector<std::pair<std::string, std::string>>;

// The value of the first line with this key; nullptr when there is none.
[[nodiscard]] const std::string* cpuinfo_value(const cpuinfo_block& block, std::string_view key);
[[nodiscard]] std::vector<cpuinfo_block> parse_cpuinfo(std::string_view text);

// A whole unsigned number in the base (16 accepts a "0x" prefix), surrounding blanks allowed.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text, int base = 10);
// A processor list such as "0-3,8,10-11"; nullopt when malformed or beyond the largest machines.
[[nodiscard]] std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text);
// A cache size as the kernel writes it ("32K", "4096K", "1M") in bytes.
[[nodiscard]] std::optional<std::uint64_t> parse_cache_size(std::string_view text);
// A clock in MHz as /proc/cpuinfo writes it ("2600.000"), rounded to whole MHz.
[[nodiscard]] std::optional<std::uint32_t> parse_mhz(std::string_view text);
// A "Key: N kB" line of /proc/meminfo in bytes.
[[nodiscard]] std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key);

// The memory totals of the machine and this process, in bytes (0 when unknown).
struct memory_totals {
  std::uint64_t total_physical = 0;
  std::uint64_t total_virtual = 0;
  // Physical memory plus swap: everything that can hold committed memory.
  std::uint64_t total_page_file = 0;
};

class machine_reader {
 public:
  explicit machine_reader(const platform::hardware& source) : source(source) {}

  // The processors of /proc/cpuinfo; empty when it cannot be read.
  const std::vector<cpuinfo_block>& processors();
  // The numbers of the online processors, or else of the processors in /proc/cpuinfo.
  const std::vector<unsigned>& online_processors();
  // A small file (a /sys value) without its surrounding blanks and line break.
  [[nodiscard]] std::optional<std::string> value(const std::string& path) const;
  // Physical memory is required; nullopt without it.
  [[nodiscard]] std::optional<memory_totals> memory() const;
  // The identification instruction's results; nullopt where there is none.
  [[nodiscard]] std::optional<platform::cpuid_registers> cpuid(std::uint32_t leaf) const;

  const platform::hardware& source;

 private:
  std::optional<std::vector<cpuinfo_block>> processors_;
  std::optional<std::vector<unsigned>> online_;
};

// "sys/devices/system/cpu/cpu<n>/" + rest.
[[nodiscard]] std::string cpu_path(unsigned cpu, std::string_view rest);

// Runs a probe's body; an exception (an allocation failure, a misused JSON value) ends it with false.
template <class body_type>
bool run_probe(body_type&& body) {
  try {
    return body();
  } catch (...) {
    return false;
  }
}

}  // namespace launcher
