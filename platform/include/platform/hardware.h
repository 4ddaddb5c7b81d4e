// What the hardware survey reads of the machine: the processor's identification instruction, the
// system's information trees (proc/, sys/) and the PCI ID database, and two facts of this process.
// Paths are relative to the system's root ("proc/cpuinfo"), so that a recorded tree can stand in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
};

// The machine the launcher runs on.
[[nodiscard]] const hardware& system_hardware();
// This machine's processor and process, with the files read below `root` instead of "/".
[[nodiscard]] std::unique_ptr<hardware> hardware_with_root(std::string root);

}  // namespace launcher::platform
