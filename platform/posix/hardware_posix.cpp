/*
 * Answers questions about the machine: processor identification, files and folders below a root,
 * and the architecture and address space of the running process. Every path a caller passes is
 * appended to the root fixed at construction, so the same reads can run against a copied tree. The
 * CPUID, architecture and address space answers ignore that root. Instances keep nothing between
 * calls except the root, and each file call opens and closes its own descriptor.
 */
#include "platform/hardware.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace launcher::platform {

namespace {

bool run_cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_registers& out) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // The leaf is not compared with the highest one the processor supports, so true means only that
  // the instruction ran.
  __cpuid_count(leaf, subleaf, a, b, c, d);
  out = {a, b, c, d};
  return true;
#else
  (void)leaf;
  (void)subleaf;
  out = {};
  return false;
#endif
}

process_architecture this_architecture() {
#if defined(__x86_64__)
  return process_architecture::x64;
#elif defined(__i386__)
  return process_architecture::x86;
#else
  return process_architecture::other;
#endif
}

// The user part of the address space the kernel gives a process of this build by default.
std::uint64_t default_address_space() {
#if defined(__x86_64__)
  // 47 bits less the guard page at the top; kernels with a wider address space hand out the
  // upper part only to a process that asks for it.
  return (std::uint64_t{1} << 47) - 4096;
#elif defined(__i386__)
  utsname name{};
  // A 32-bit process on a 64-bit kernel gets nearly the full 4 GiB; on a 32-bit kernel the usual
  // split leaves it 3 GiB.
  if (::uname(&name) == 0 && std::strcmp(name.machine, "x86_64") == 0) return (std::uint64_t{1} << 32) - 8192;
  return std::uint64_t{3} << 30;
#else
  return 0;
#endif
}

class posix_mapped_file final : public mapped_file {
 public:
  posix_mapped_file(const void* address, std::size_t size) : address_(address), size_(size) {}
  ~posix_mapped_file() override {
    // An empty file has a null address and no mapping, so there is nothing to unmap.
    if (size_ != 0) ::munmap(const_cast<void*>(address_), size_);
  }
  posix_mapped_file(const posix_mapped_file&) = delete;
  posix_mapped_file& operator=(const posix_mapped_file&) = delete;
  std::string_view bytes() const override { return {static_cast<const char*>(address_), size_}; }

 private:
  const void* address_;
  std::size_t size_;
};

class posix_hardware final : public hardware {
 public:
  explicit posix_hardware(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // The root is never empty, which full_path relies on when it calls back(). "/data/" becomes
    // "/data", and "///" stays "/".
    if (root_.empty()) root_.push_back('/');
  }

  bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_registers& out) const override {
    return run_cpuid(leaf, subleaf, out);
  }

  bool read_file(std::string_view path, std::size_t limit, std::string& out) const override {
    out.clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
    const int fd = ::open(full_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool ok = true;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      // Checked before appending, so out never grows past the limit: with a limit of 10, a file of
      // 10 bytes succeeds and one of 11 fails with out cleared.
      if (out.size() + static_cast<std::size_t>(n) > limit) {
        ok = false;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
  }

  std::unique_ptr<mapped_file> map_file(std::string_view path, std::size_t limit) const override {
    const int fd = ::open(full_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat status {};
    std::unique_ptr<mapped_file> result;
    // The size comes from the open descriptor, so the check and the mapping concern the same file
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) <= limit) {
      const auto size = static_cast<std::size_t>(status.st_size);
      // mmap rejects a length of zero, so an empty file gets an object with no bytes, distinct
      // from the null that means failure.
      if (size == 0) {
        result = std::make_unique<posix_mapped_file>(nullptr, 0);
      } else if (void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); address != MAP_FAILED) {
        result = std::make_unique<posix_mapped_file>(address, size);
      }
    }
    ::close(fd);
    // A mapping stays valid after its descriptor is closed.
    return result;
  }

  std::vector<std::string> list_folder(std::string_view path) const override {
    std::vector<std::string> names;
    DIR* folder = ::opendir(full_path(path).c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(folder);
    // readdir promises no order. Sorting is by bytes, so "cpu10" comes before "cpu2".
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string resolve(std::string_view path) const override {
    // The root is resolved too, since a symbolic link within it would otherwise make the prefix
    // comparison fail.
    const std::string root = real_path(root_);
    const std::string resolved = real_path(full_path(path));
    if (root.empty() || resolved.empty()) return {};
    if (root == "/") return resolved.substr(1);
    // The separator check stops sibling names from matching: with root "/srv/a", "/srv/ab/c" is
    // rejected and "/srv/a/c" gives "c". The root itself gives an empty string.
    if (resolved.size() <= root.size() + 1 || resolved.compare(0, root.size(), root) != 0 ||
        resolved[root.size()] != '/') {
      return {};
    }
    return resolved.substr(root.size() + 1);
  }

  process_architecture architecture() const override { return this_architecture(); }

  std::uint64_t address_space_bytes() const override {
    std::uint64_t bytes = default_address_space();
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
      // Zero means the default is unknown, so any finite limit replaces it; otherwise the smaller
      // value wins.
      if (bytes == 0 || cap < bytes) bytes = cap;
    }
    return bytes;
  }

 private:
  std::string full_path(std::string_view path) const {
    std::string full = root_;
    if (full.back() != '/') full += '/';
    full += path;
    return full;
  }

  static std::string real_path(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string result = real;
    std::free(real);
    return result;
  }

  std::string root_;
};

}  // namespace

const hardware& system_hardware() {
  static const posix_hardware instance("/");
  return instance;
}

std::unique_ptr<hardware> hardware_with_root(std::string root) {
  return std::make_unique<posix_hardware>(std::move(root));
}

}  // namespace launcher::platform
