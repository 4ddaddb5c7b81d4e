/*
 * Collects facts about the operating system, processor and memory, as members of one JSON root or
 * as single values for a caller. Where the machine's source has a ready answer it is preferred,
 * and otherwise the facts come from kernel text files or the cpuid instruction. The probes share
 * the root's "CPU" object: clocks and raw leaves meet under "Core", and two probes write
 * "CoreCount" in a way that gives the same result in either order. The cpuid readers go through
 * highest_leaf, so that no leaf is asked for beyond what the processor reports.
 */
#include "hardware/processor_probes.h"

#include <algorithm>
#include <array>
#include <set>

#include "util/text.h"

namespace launcher {

namespace {

constexpr std::uint32_t extended_base = 0x80000000u;
// A processor answers a few dozen leaves; a bound keeps a strange answer from running away.
constexpr std::uint32_t max_leaves_per_range = 256;

// The highest leaf of the range starting at `base`, bounded; nullopt without the instruction.
std::optional<std::uint32_t> highest_leaf(const machine_reader& machine, std::uint32_t base) {
  // The first leaf of a range reports the range's highest leaf in eax.
  const auto registers = machine.cpuid(base);
  if (!registers) return std::nullopt;
  // A processor without the extended range may answer with unrelated data; a value below the base
  // shows that the range is absent.
  if (registers->eax < base) return std::nullopt;
  // The bound also keeps a caller's `leaf <= highest` loop from wrapping round: the extended range
  // ends at 0x800000FF at the latest.
  return std::min(registers->eax, base + (max_leaves_per_range - 1));
}

// Leading decimal numbers of a kernel release separated by dots ("6.1.0-18-amd64" gives 6, 1, 0).
std::vector<std::uint32_t> release_numbers(std::string_view release) {
  std::vector<std::uint32_t> numbers;
  while (numbers.size() < 3) {
    std::size_t digits = 0;
    while (digits < release.size() && release[digits] >= '0' && release[digits] <= '9') ++digits;
    const auto number = parse_unsigned(release.substr(0, digits));
    // A number too large for 32 bits ends the list instead of being cut down to a wrong value.
    if (digits == 0 || !number || *number > 0xFFFFFFFFu) break;
    numbers.push_back(static_cast<std::uint32_t>(*number));
    // Only a dot leads on to another number, so "6.1-rc2" gives 6 and 1 and the 2 is not taken for
    // a build.
    if (digits >= release.size() || release[digits] != '.') break;
    release.remove_prefix(digits + 1);
  }
  return numbers;
}

// A processor list as one text, the same for every way of writing the same set.
std::optional<std::string> cpu_set_key(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto cpus = parse_cpu_list(*text);
  // An empty list counts as no answer, which lets the caller try another file or key.
  if (!cpus || cpus->empty()) return std::nullopt;
  std::string key;
  // The set sorts the numbers and drops duplicates. Each number, the last included, is followed by
  // a comma ("0,4,"), and probe_logical_processors counts those commas to get the number of
  // processors.
  for (const unsigned cpu : std::set<unsigned>(cpus->begin(), cpus->end())) key += std::to_string(cpu) + ",";
  return key;
}

// Matches the block's own "processor" number and not its position, because the two differ once a
// processor is offline. The result points into the machine's list and is null when no block
// matches.
const cpuinfo_block* processor_block(machine_reader& machine, unsigned cpu) {
  for (const auto& block : machine.processors()) {
    const std::string* number = cpuinfo_value(block, "processor");
    if (number && parse_unsigned(*number) == cpu) return &block;
  }
  return nullptr;
}

void write_topology(Json::Value& processor, std::uint64_t cores, std::uint64_t packages, std::uint64_t logical,
                    const std::array<std::uint64_t, 10>& cache_totals) {
  processor["CoreCount"] = Json::UInt64(cores);
  processor["PackageCount"] = Json::UInt64(packages);
  processor["LogicalCount"] = Json::UInt64(logical);
  for (std::size_t level = 0; level < cache_totals.size(); ++level) {
    // A level without any cache gets no member at all, not a total of 0.
    if (cache_totals[level] == 0) continue;
    processor["Cache"]["Level"][std::to_string(level)]["Total"] = Json::UInt64(cache_totals[level]);
  }
}

}  // namespace

bool probe_os(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    // A version from the system fills all nine members; the kernel release below can fill just
    // three of them.
    if (const auto version = machine.source.version()) {
      Json::Value& os = root["OS"];
      os["MajorVersion"] = Json::UInt(version->major);
      os["MinorVersion"] = Json::UInt(version->minor);
      os["Build"] = Json::UInt(version->build);
      os["PlatformID"] = Json::UInt(version->platform_id);
      os["ServicePack"] = version->service_pack;
      os["MajorServicePack"] = Json::UInt(version->service_pack_major);
      os["MinorServicePack"] = Json::UInt(version->service_pack_minor);
      os["SuiteMask"] = Json::UInt(version->suite_mask);
      os["ProductType"] = Json::UInt(version->product_type);
      return true;
    }
    const auto release = machine.value("proc/sys/kernel/osrelease");
    if (!release) return false;
    const auto numbers = release_numbers(*release);
    // Major and minor are required, while a missing third number becomes build 0. The check comes
    // before root["OS"] is touched, since that access alone would create the member.
    if (numbers.size() < 2) return false;
    Json::Value& os = root["OS"];
    os["MajorVersion"] = Json::UInt(numbers[0]);
    os["MinorVersion"] = Json::UInt(numbers[1]);
    os["Build"] = Json::UInt(numbers.size() > 2 ? numbers[2] : 0);
    return true;
  });
}

bool probe_logical_processors(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    // Set to null first, so the member exists even when the probe fails or finds no cache; writing
    // a level later turns it into an object.
    root["CPU"]["Cache"] = Json::Value();
    if (const auto topology = machine.source.topology()) {
      // A topology that reports no cores ends the probe; the per-processor files are not tried
      // after it.
      if (topology->cores == 0) return false;
      write_topology(root["CPU"], topology->cores, topology->packages, topology->logical, topology->cache_totals);
      return true;
    }
    // These sets hold what has been counted already, since processors that share a core, package
    // or cache each describe it again.
    std::set<std::string> cores;
    std::set<std::string> packages;
    std::set<std::string> caches;
    std::uint64_t logical = 0;
    std::array<std::uint64_t, 10> cache_totals{};
    for (const unsigned cpu : machine.online_processors()) {
      auto core = cpu_set_key(machine.value(cpu_path(cpu, "topology/core_cpus_list")));
      // The older kernel name for the same list, for systems without the first file.
      if (!core) core = cpu_set_key(machine.value(cpu_path(cpu, "topology/thread_siblings_list")));
      if (!core) continue;
      // With two threads per core, processors 0 and 4 both give "0,4,". The first adds one core
      // and two logical processors; the second is already in the set and adds nothing.
      if (cores.insert(*core).second) {
        logical += static_cast<std::uint64_t>(std::count(core->begin(), core->end(), ','));
      }
      if (const auto package = machine.value(cpu_path(cpu, "topology/physical_package_id"))) packages.insert(*package);

      // Each cache once, however many processors share it.
      for (const auto& index : machine.source.list_folder(cpu_path(cpu, "cache"))) {
        // The folder can also hold entries that describe no cache.
        if (index.rfind("index", 0) != 0) continue;
        const std::string folder = "cache/" + index + "/";
        // An unreadable level becomes 10, one past the last valid index, so the range check below
        // drops it.
        const std::uint64_t level =
            parse_unsigned(machine.value(cpu_path(cpu, folder + "level")).value_or("")).value_or(cache_totals.size());
        const std::uint64_t size =
            parse_cache_size(machine.value(cpu_path(cpu, folder + "size")).value_or("")).value_or(0);
        if (level >= cache_totals.size() || size == 0) continue;
        const auto shared = cpu_set_key(machine.value(cpu_path(cpu, folder + "shared_cpu_list")));
        // The type is part of the key because a core's level 1 data and instruction caches have
        // the same level and the same processors, yet both must count. Without a readable list of
        // sharers the cache is taken as the processor's own.
        const std::string key = std::to_string(level) + "/" +
                                machine.value(cpu_path(cpu, folder + "type")).value_or("") + "/" +
                                shared.value_or("cpu" + std::to_string(cpu));
        // An 8 MB cache listed by four processors is therefore added once, not as 32 MB.
        if (caches.insert(key).second) cache_totals[level] += size;
      }
    }
    if (cores.empty()) return false;
    write_topology(root["CPU"], cores.size(), packages.size(), logical, cache_totals);
    return true;
  });
}

bool probe_cpuid(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    const auto basic = highest_leaf(machine, 0);
    if (!basic) return false;
    // Gathered apart from the root and attached in one step after both ranges are read.
    Json::Value leaves(Json::objectValue);
    const auto store = [&](std::uint32_t leaf) {
      const auto registers = machine.cpuid(leaf);
      if (!registers) return;
      // The key is the leaf in decimal, so leaf 0x80000000 is stored as "2147483648"; "0" to "3"
      // stand for eax, ebx, ecx and edx.
      Json::Value& entry = leaves[std::to_string(leaf)];
      entry["0"] = Json::UInt(registers->eax);
      entry["1"] = Json::UInt(registers->ebx);
      entry["2"] = Json::UInt(registers->ecx);
      entry["3"] = Json::UInt(registers->edx);
    };
    for (std::uint32_t leaf = 0; leaf <= *basic; ++leaf) store(leaf);
    // The extended range is optional: without it the basic leaves alone still make the probe
    // succeed.
    if (const auto extended = highest_leaf(machine, extended_base)) {
      for (std::uint32_t leaf = extended_base; leaf <= *extended; ++leaf) store(leaf);
    }
    root["CPU"]["Core"]["0"]["CPUID"] = std::move(leaves);
    return true;
  });
}

bool probe_max_clock(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    bool written = false;
    const std::vector<std::uint32_t> system_clocks = machine.source.max_clocks_mhz();
    for (std::size_t index = 0; index < system_clocks.size(); ++index) {
      // A zero is skipped but keeps its place, so later clocks stay under their own index.
      if (system_clocks[index] == 0) continue;
      // Widened before multiplying: 5000 MHz is 5000000000 Hz, more than 32 bits can hold.
      root["CPU"]["Core"][std::to_string(index)]["MaxClock"] = std::to_string(std::uint64_t{system_clocks[index]} * 1000000u);
      written = true;
    }
    // A list from the system settles the result even when all its entries were zero; the files
    // below serve only an empty list.
    if (!system_clocks.empty()) return written;
    // Keyed by the processor's place among the N processors, 0 to N-1, whatever numbers the
    // system gives them (an offline processor leaves a gap in those).
    unsigned index = 0;
    for (const unsigned cpu : machine.online_processors()) {
      // Advanced before any `continue`, so a processor without a known clock still uses up its
      // place. Online processors 0, 2 and 3 get the keys "0", "1" and "2".
      const std::string key = std::to_string(index++);
      std::optional<std::uint64_t> hertz;
      // The frequency driver knows the highest clock; without one (a virtual machine) the
      // processor's reported clock is its rated one.
      const auto khz_text = machine.value(cpu_path(cpu, "cpufreq/cpuinfo_max_freq"));
      const auto khz = khz_text ? parse_unsigned(*khz_text) : std::nullopt;
      // The driver's figure is in kHz, so 3600000 becomes 3600000000 Hz. Zero or 1 THz and above
      // is treated as unreadable, and the processor's cpuinfo block is asked instead.
      if (khz && *khz > 0 && *khz < 1000000000u) {
        hertz = *khz * 1000;
      } else if (const cpuinfo_block* block = processor_block(machine, cpu)) {
        const std::string* mhz_text = cpuinfo_value(*block, "cpu MHz");
        if (const auto mhz = mhz_text ? parse_mhz(*mhz_text) : std::nullopt) hertz = std::uint64_t{*mhz} * 1000000u;
      }
      if (!hertz) continue;
      root["CPU"]["Core"][key]["MaxClock"] = std::to_string(*hertz);
      written = true;
    }
    return written;
  });
}

bool probe_architecture(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    switch (machine.source.architecture()) {
      case platform::process_architecture::x86:
        root["CPU"]["Architecture"] = "x86";
        break;
      case platform::process_architecture::x64:
        root["CPU"]["Architecture"] = "x64";
        break;
      // The member is left out, but the processor count below can still make the probe succeed.
      case platform::process_architecture::other:
        break;
    }
    auto processors = machine.online_processors().size();
    if (processors == 0) {
      if (const auto topology = machine.source.topology()) processors = topology->logical;
    }
    if (processors == 0) return false;
    // Fills the count only where none is present, so a core count from probe_logical_processors is
    // kept. The isMember tests come first because operator[] on a missing name would create it.
    if (!root.isMember("CPU") || !root["CPU"].isMember("CoreCount") || root["CPU"]["CoreCount"].isNull()) {
      root["CPU"]["CoreCount"] = Json::UInt64(processors);
    }
    return true;
  });
}

bool probe_features(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    // Stays null when none of the three extensions is found, which still counts as success.
    root["CPU"]["Features"] = Json::Value();
    if (const auto features = machine.source.features()) {
      for (const auto& [present, member] : {std::pair<bool, const char*>{features->sse, "SSE"},
                                            std::pair<bool, const char*>{features->sse2, "SSE2"},
                                            std::pair<bool, const char*>{features->sse3, "SSE3"}}) {
        // An extension the processor lacks gets no member; "no" is not written.
        if (present) root["CPU"]["Features"][member] = "yes";
      }
      return true;
    }
    const auto& processors = machine.processors();
    if (processors.empty()) return false;
    const std::string* flags = cpuinfo_value(processors.front(), "flags");
    // A processor description without this line is a valid answer with no features, unlike having
    // no description at all.
    if (flags == nullptr) return true;
    std::set<std::string_view> present;
    std::string_view rest = *flags;
    while (!rest.empty()) {
      const auto blank = rest.find(' ');
      // A blank at position 0 comes from doubled spaces and holds no word. Whole words are stored,
      // so "sse" is not found inside "ssse3" or "sse4_1". The views point into the flags text,
      // which outlives the set.
      if (blank != 0) present.insert(rest.substr(0, blank));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // The kernel calls the third extension by its first name, "pni".
    static const std::array<std::pair<const char*, const char*>, 3> features{
        {{"sse", "SSE"}, {"sse2", "SSE2"}, {"pni", "SSE3"}}};
    for (const auto& [flag, member] : features) {
      if (present.count(flag) != 0) root["CPU"]["Features"][member] = "yes";
    }
    return true;
  });
}

bool probe_memory(Json::Value& root, machine_reader& machine) {
  return run_probe([&] {
    const auto memory = machine.memory();
    if (!memory) return false;
    Json::Value& members = root["Memory"];
    members["TotalPhysical"] = std::to_string(memory->total_physical);
    // A zero here means no figure, so the member is left out; the other two are written whatever
    // their value.
    if (memory->total_virtual != 0) members["TotalVirtual"] = std::to_string(memory->total_virtual);
    members["TotalPageFile"] = std::to_string(memory->total_page_file);
    return true;
  });
}

namespace {

// A clock in kHz of a frequency driver's file, in whole MHz.
std::optional<std::uint32_t> driver_mhz(const machine_reader& machine, std::string_view file) {
  const auto text = machine.value(cpu_path(0, file));
  const auto khz = text ? parse_unsigned(*text) : std::nullopt;
  // At least 1000 kHz, so the result is never 0 MHz; the upper bound keeps it well within 32 bits.
  if (!khz || *khz < 1000 || *khz >= 1000000000u) return std::nullopt;
  // Adding half a MHz rounds to the nearest one: 2399999 kHz gives 2400, where plain division
  // would give 2399.
  return static_cast<std::uint32_t>((*khz + 500) / 1000);
}

// The base frequency leaf of the identification instruction (0 where the processor leaves it out).
std::optional<std::uint32_t> frequency_leaf_mhz(const machine_reader& machine) {
  constexpr std::uint32_t frequency_leaf = 0x16;
  const auto basic = highest_leaf(machine, 0);
  // Some processors answer a leaf above their highest with the data of another leaf, which would
  // pass for a clock here.
  if (!basic || *basic < frequency_leaf) return std::nullopt;
  const auto registers = machine.cpuid(frequency_leaf);
  // The base clock in MHz is in the low 16 bits of eax; the rest is masked off.
  const std::uint32_t mhz = registers ? (registers->eax & 0xFFFFu) : 0;
  return mhz != 0 ? std::optional<std::uint32_t>(mhz) : std::nullopt;
}

// The clock a name string states after its "@" ("... CPU @ 2.40GHz").
std::optional<std::uint32_t> name_string_mhz(const machine_reader& machine) {
  const auto name = read_processor_name(machine);
  // The last "@" is used, and a missing name is treated like a name without one.
  const auto at = name ? name->rfind('@') : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*name).substr(at + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && ((rest[digits] >= '0' && rest[digits] <= '9') || rest[digits] == '.')) ++digits;
  const std::string figure(rest.substr(0, digits));
  const std::string_view unit = rest.substr(digits);
  // "2.40GHz" splits into "2.40" and "GHz"; the added exponent makes it "2.40e3", which is 2400
  // MHz.
  if (unit.rfind("GHz", 0) == 0) return parse_mhz(figure + "e3");
  if (unit.rfind("MHz", 0) == 0) return parse_mhz(figure);
  return std::nullopt;
}

}  // namespace

// Tries the sources in order of trust and returns the first usable clock, or -1 when none has one.
std::int32_t read_cpu_mhz(machine_reader& machine) {
  // The system's own description of the processor, where it has one.
  if (const auto mhz = machine.source.rated_mhz(); mhz && *mhz > 0 && *mhz < 1000000u) {
    return static_cast<std::int32_t>(*mhz);
  }
  // The processor's rated clock. The momentary clock of /proc/cpuinfo changes from one reading
  // to the next where the system scales the frequency, so it comes last: where nothing else
  // tells (a virtual machine) it holds the rated clock anyway.
  const std::optional<std::uint32_t> rated[] = {
      driver_mhz(machine, "cpufreq/base_frequency"), driver_mhz(machine, "cpufreq/amd_pstate_nominal_freq"),
      frequency_leaf_mhz(machine), name_string_mhz(machine)};
  // The array's order is the order of preference. A figure of 1000000 MHz or more is passed over
  // and the next one is tried.
  for (const auto& mhz : rated) {
    if (mhz && *mhz < 1000000u) return static_cast<std::int32_t>(*mhz);
  }
  const auto& processors = machine.processors();
  if (processors.empty()) return -1;
  const std::string* text = cpuinfo_value(processors.front(), "cpu MHz");
  const auto mhz = text ? parse_mhz(*text) : std::nullopt;
  return mhz ? static_cast<std::int32_t>(*mhz) : -1;
}

std::optional<std::string> read_processor_name(const machine_reader& machine) {
  if (auto described = machine.source.processor_name()) {
    const auto first = described->find_first_not_of(' ');
    // Trims spaces at both ends; a description of nothing but spaces falls through to the cpuid
    // name.
    if (first != std::string::npos) return described->substr(first, described->find_last_not_of(' ') - first + 1);
  }
  const auto extended = highest_leaf(machine, extended_base);
  // The name is spread over leaves 0x80000002 to 0x80000004, so all three must exist.
  if (!extended || *extended < extended_base + 4) return std::nullopt;
  std::string name;
  for (std::uint32_t leaf = extended_base + 2; leaf <= extended_base + 4; ++leaf) {
    const auto registers = machine.cpuid(leaf);
    if (!registers) return std::nullopt;
    for (const std::uint32_t value : {registers->eax, registers->ebx, registers->ecx, registers->edx}) {
      // Characters are packed lowest byte first: 0x44434241 gives "ABCD". Three leaves of four
      // registers make 48 characters.
      for (int byte = 0; byte < 4; ++byte) name += static_cast<char>((value >> (8 * byte)) & 0xFF);
    }
  }
  // A shorter name is padded with zero bytes and is cut at the first; a name that fills all 48
  // characters has none.
  name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

std::wstring read_cpu_details(const machine_reader& machine) {
  const auto extended = highest_leaf(machine, extended_base);
  if (!extended || *extended < extended_base + 6) return {};
  const auto registers = machine.cpuid(extended_base + 6);
  if (!registers) return {};
  // In this leaf ecx holds the level 2 size in KB in its top 16 bits and the associativity field
  // in bits 12 to 15: 0x01006040 gives 256 and 6.
  const int size_kib = static_cast<int>(registers->ecx >> 16);
  const int associativity = static_cast<int>((registers->ecx >> 12) & 0xF);
  std::wstring details = L"\t\t" + wformat(tr(L"L2 Associativity = %d\n").c_str(), associativity);
  details += L"\t\t" + wformat(tr(L"Cache Size = %dK\n").c_str(), size_kib);
  return details;
}

}  // namespace launcher
