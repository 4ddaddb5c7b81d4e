// What the hardware survey reads on Windows: the identification instruction and two facts of this
// process. The system has no proc/ or sys/ trees: the machine's own instance finds no files, and
// an instance with a root reads a recorded tree below that folder.
#include "platform/hardware.h"

#include <windows.h>

#include <algorithm>
#include <cpuid.h>
#include <filesystem>
#include <system_error>

#include "platform/utf8.h"

namespace launcher::platform {

namespace {

class view_of_file final : public mapped_file {
 public:
  view_of_file(const void* address, std::size_t size) : address_(address), size_(size) {}
  ~view_of_file() override {
    if (address_ != nullptr) ::UnmapViewOfFile(address_);
  }
  view_of_file(const view_of_file&) = delete;
  view_of_file& operator=(const view_of_file&) = delete;
  std::string_view bytes() const override { return {static_cast<const char*>(address_), size_}; }

 private:
  const void* address_;
  std::size_t size_;
};

class win32_hardware final : public hardware {
 public:
  explicit win32_hardware(std::wstring root) : root_(std::move(root)) {}

  bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_registers& out) const override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    out = {a, b, c, d};
    return true;
  }

  bool read_file(std::string_view path, std::size_t limit, std::string& out) const override {
    out.clear();
    const auto view = map_file(path, limit);
    if (!view) return false;
    out.assign(view->bytes());
    return true;
  }

  std::unique_ptr<mapped_file> map_file(std::string_view path, std::size_t limit) const override {
    if (root_.empty()) return nullptr;
    const HANDLE file = ::CreateFileW(full_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<mapped_file> result;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit) {
      if (size.QuadPart == 0) {
        result = std::make_unique<view_of_file>(nullptr, 0);
      } else if (const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
        if (const void* address = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
          result = std::make_unique<view_of_file>(address, static_cast<std::size_t>(size.QuadPart));
        }
        ::CloseHandle(mapping);
      }
    }
    ::CloseHandle(file);
    return result;
  }

  std::vector<std::string> list_folder(std::string_view path) const override {
    std::vector<std::string> names;
    if (root_.empty()) return names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(full_path(path), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(to_utf8(it->path().filename().wstring()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string resolve(std::string_view path) const override {
    if (root_.empty()) return {};
    std::error_code ec;
    const auto root = std::filesystem::canonical(root_, ec);
    if (ec) return {};
    const auto resolved = std::filesystem::canonical(full_path(path), ec);
    if (ec) return {};
    const auto relative = resolved.lexically_relative(root);
    if (relative.empty() || *relative.begin() == L"..") return {};
    return to_utf8(relative.generic_wstring());
  }

  process_architecture architecture() const override {
    return sizeof(void*) == 8 ? process_architecture::x64 : process_architecture::x86;
  }

  std::uint64_t address_space_bytes() const override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalVirtual : 0;
  }

 private:
  std::wstring full_path(std::string_view path) const {
    std::wstring full = root_;
    if (full.back() != L'\\' && full.back() != L'/') full.push_back(L'\\');
    for (wchar_t c : from_utf8(path)) full.push_back(c == L'/' ? L'\\' : c);
    return full;
  }

  std::wstring root_;
};

}  // namespace

const hardware& system_hardware() {
  static const win32_hardware instance{std::wstring()};
  return instance;
}

std::unique_ptr<hardware> hardware_with_root(std::string root) {
  return std::make_unique<win32_hardware>(from_utf8(root));
}

}  // namespace launcher::platform
