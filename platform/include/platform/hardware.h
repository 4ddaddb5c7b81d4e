// What the hardware survey reads of the machine: the processor's identification instruction, the
// system's information trees (proc/, sys/) and the PCI ID database, and two facts of this process.
// Paths are relative to the system's root ("proc/cpuinfo"), so that a recorded tree can stand in.
// Where the system answers its own queries instead (Windows: the registry's processor description,
// the power, memory, version and logical-processor queries, the graphics infrastructure), those
// answers come first; a system without them gives none (nullopt, empty).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

struct cpuid_registers {
  std::uint32_t eax = 0;
  std::uint32_t ebx = 0;
  std::uint32_t ecx = 0;
  std::uint32_t edx = 0;
};

// The operating system's version as the system states it.
struct system_version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platform_id = 0;
  std::string service_pack;  // UTF-8; empty when none
  std::uint32_t service_pack_major = 0;
  std::uint32_t service_pack_minor = 0;
  std::uint32_t suite_mask = 0;
  std::uint32_t product_type = 0;
};

// Bytes of physical memory, of this process's address space, and of the commit limit.
struct memory_status {
  std::uint64_t total_physical = 0;
  std::uint64_t total_virtual = 0;
  std::uint64_t total_page_file = 0;
};

// Processor cores, packages and logical processors, and each cache level's total bytes (0 to 9).
struct processor_topology {
  std::uint64_t cores = 0;
  std::uint64_t packages = 0;
  std::uint64_t logical = 0;
  std::array<std::uint64_t, 10> cache_totals{};
};

struct processor_features {
  bool sse = false;
  bool sse2 = false;
  bool sse3 = false;
};

// One graphics adapter as the system's graphics infrastructure lists it.
struct graphics_adapter {
  std::string description;  // UTF-8
  std::string driver;       // the display driver's name, where the system tells it
  std::string device_name;  // the display it drives ("\\.\DISPLAY1"); empty when none
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t subsystem_id = 0;
  std::uint32_t revision = 0;
  std::uint64_t video_memory = 0;  // dedicated bytes; 0 when unknown
};

// The instruction set this process runs with (a 32-bit process on a 64-bit system is x86).
enum class process_architecture { x86, x64, other };

// A file mapped read-only into memory, for large files of which a few pages are read.
class mapped_file {
 public:
  virtual ~mapped_file() = default;
  [[nodiscard]] virtual std::string_view bytes() const = 0;
};

class hardware {
 public:
  virtual ~hardware() = default;

  // Executes the identification instruction for the leaf and sub-leaf; false where the processor has none.
  [[nodiscard]] virtual bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_registers& out) const = 0;
  // The whole file, when it can be read and holds at most `limit` bytes.
  [[nodiscard]] virtual bool read_file(std::string_view path, std::size_t limit, std::string& out) const = 0;
  // A regular file of at most `limit` bytes, mapped; nullptr when it cannot be.
  [[nodiscard]] virtual std::unique_ptr<mapped_file> map_file(std::string_view path, std::size_t limit) const = 0;
  // The names in a folder, sorted; empty when it cannot be read.
  [[nodiscard]] virtual std::vector<std::string> list_folder(std::string_view path) const = 0;
  // The path with every symbolic link resolved, relative to the root; empty when it does not
  // resolve or leads out of the root.
  [[nodiscard]] virtual std::string resolve(std::string_view path) const = 0;

  [[nodiscard]] virtual process_architecture architecture() const = 0;
  // Bytes of address space this process may use; 0 when unknown.
  [[nodiscard]] virtual std::uint64_t address_space_bytes() const = 0;

  // The system's own answers; nullopt or empty where it has none.
  [[nodiscard]] virtual std::optional<system_version> version() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<memory_status> memory() const { return std::nullopt; }
  // The processor's rated clock in MHz and its name, as the system describes processor 0.
  [[nodiscard]] virtual std::optional<std::uint32_t> rated_mhz() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<std::string> processor_name() const { return std::nullopt; }
  // Each processor's highest clock in MHz, in the system's order of processors.
  [[nodiscard]] virtual std::vector<std::uint32_t> max_clocks_mhz() const { return {}; }
  [[nodiscard]] virtual std::optional<processor_topology> topology() const { return std::nullopt; }
  [[nodiscard]] virtual std::optional<processor_features> features() const { return std::nullopt; }
  // The adapters in the system's order; nullopt when the system has no such query (an empty
  // list: it has one and found none).
  [[nodiscard]] virtual std::optional<std::vector<graphics_adapter>> graphics_adapters() const { return std::nullopt; }
};

// The machine the launcher runs on.
[[nodiscard]] const hardware& system_hardware();
// This machine's processor and process, with the files read below `root` instead of "/".
[[nodiscard]] std::unique_ptr<hardware> hardware_with_root(std::string root);

}  // namespace launcher::platform
