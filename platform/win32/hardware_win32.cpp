// What the hardware survey reads on Windows: the identification instruction, two facts of this
// process, and the system's own answers: the registry's description of the processor, the power
// query's clocks, the memory status, the version, the logical-processor query, the processor
// features and the graphics adapters (the graphics infrastructure's list, with the display devices'
// names; the display devices alone where the infrastructure is missing). The system has no proc/
// or sys/ trees: the machine's own instance finds no files, and an instance with a root reads a
// recorded tree below that folder and answers none of the system's queries.
#include "platform/hardware.h"

#include <windows.h>
#include <dxgi.h>

#include <algorithm>
#include <cpuid.h>
#include <filesystem>
#include <system_error>

#include "platform/utf8.h"

namespace launcher::platform {

namespace {

// Owns one mapped view and unmaps it when destroyed, so what bytes() returns is valid only while
// this object lives. Copying is off because two owners would unmap the same address twice. An
// empty file is held as a null address with size 0, which the destructor leaves alone.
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


// The entry of processor 0 stands for the whole machine in rated_mhz and processor_name.
constexpr const wchar_t* processor_key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// A function of a system library looked up at run time (older systems lack some of them).
template <class function_type>
function_type system_function(const wchar_t* library, const char* name) {
  // A library already loaded is reused; otherwise it is loaded from the system folder only, so a
  // file of the same name beside the program is not picked up. The module is not freed here, since
  // the returned pointer must stay callable. Null means that the library or the function is
  // missing, and callers test for it before the call.
  HMODULE module = ::GetModuleHandleW(library);
  if (module == nullptr) module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  // Nothing checks function_type against the real function: signature and calling convention must
  // match what the library exports.
  return reinterpret_cast<function_type>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Reads a text value below HKEY_LOCAL_MACHINE. The buffer holds 512 wide characters, and a longer
// value makes the call fail and gives nullopt rather than a cut string. Of a multi-string value
// only the first string is returned, because the result is built up to the first null character.
std::optional<std::wstring> machine_string(const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[512] = {};
  DWORD size = sizeof buffer;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | RRF_RT_REG_MULTI_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  buffer[511] = L'\0';
  return std::wstring(buffer);
}

// One processor's record of the power query (its processor information level).
struct power_record {
  // The system fills an array of these records, so the order and width of the fields are fixed:
  // six ULONGs, 24 bytes for each processor.
  ULONG number;
  ULONG max_mhz;
  ULONG current_mhz;
  ULONG mhz_limit;
  ULONG max_idle_state;
  ULONG current_idle_state;
};
constexpr int power_processor_information = 11;
using power_query = LONG(WINAPI*)(int, void*, ULONG, void*, ULONG);

std::uint32_t processor_count() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// The driver a display device's key names (its user-mode driver, else the installed one).
std::string display_driver(const wchar_t* device_key) {
  std::wstring key = device_key;
  const std::wstring machine = L"\\Registry\\Machine\\";
  // The prefix is compared without regard to case. A key that is only the prefix, with nothing
  // after it, is refused as well.
  if (key.size() <= machine.size() || _wcsnicmp(key.c_str(), machine.c_str(), machine.size()) != 0) return {};
  // machine_string takes a path relative to HKEY_LOCAL_MACHINE, so
  // \Registry\Machine\System\Example becomes System\Example.
  key.erase(0, machine.size());
  // The order is the preference: the second value is read only when the first is missing or empty.
  for (const wchar_t* value : {L"UserModeDriverName", L"InstalledDisplayDrivers"}) {
    if (const auto driver = machine_string(key.c_str(), value); driver && !driver->empty()) return to_utf8(*driver);
  }
  return {};
}

// The display devices attached to the desktop (not mirroring), by their name.
struct display_device {
  // infrastructure_adapters matches this name against the device name of an adapter's output to
  // find the driver.
  std::wstring name;
  std::wstring description;
  std::string driver;
};
std::vector<display_device> display_devices() {
  std::vector<display_device> devices;
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (DWORD index = 0; index < 64 && ::EnumDisplayDevicesW(nullptr, index, &device, 0); ++index) {
    if ((device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) != 0 &&
        (device.StateFlags & DISPLAY_DEVICE_MIRRORING_DRIVER) == 0) {
      devices.push_back({device.DeviceName, device.DeviceString, display_driver(device.DeviceKey)});
    }
    // The structure is cleared and its size set again before the next call, which needs cb filled
    // in and must not see the flags or strings of the previous device.
    device = DISPLAY_DEVICEW{};
    device.cb = sizeof device;
  }
  return devices;
}

using factory_maker = HRESULT(WINAPI*)(REFIID, void**);

// The graphics infrastructure's adapters (the software renderer left out); nullopt without it.
std::optional<std::vector<graphics_adapter>> infrastructure_adapters(const std::vector<display_device>& displays) {
  const auto make_factory = system_function<factory_maker>(L"dxgi.dll", "CreateDXGIFactory1");
  // Here nullopt means that the infrastructure cannot be used, and list_adapters then falls back
  // to the display devices. An empty list is a real answer and causes no fallback.
  if (make_factory == nullptr) return std::nullopt;
  IDXGIFactory1* factory = nullptr;
  if (FAILED(make_factory(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || factory == nullptr) {
    return std::nullopt;
  }
  std::vector<graphics_adapter> adapters;
  IDXGIAdapter1* adapter = nullptr;
  // Only DXGI_ERROR_NOT_FOUND ends the list early. After another failure the adapter is still
  // null, so that index is skipped and the next one tried; the bound of 64 ends the loop if the
  // failures go on.
  for (UINT index = 0; index < 64 && factory->EnumAdapters1(index, &adapter) != DXGI_ERROR_NOT_FOUND; ++index) {
    DXGI_ADAPTER_DESC1 description{};
    if (adapter != nullptr && SUCCEEDED(adapter->GetDesc1(&description)) &&
        (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0) {
      graphics_adapter a;
      // The field has 128 characters; ending it by force keeps the conversion from reading past
      // the array.
      description.Description[127] = L'\0';
      a.description = to_utf8(description.Description);
      a.vendor_id = description.VendorId;
      a.device_id = description.DeviceId;
      a.subsystem_id = description.SubSysId;
      a.revision = description.Revision;
      a.video_memory = description.DedicatedVideoMemory;
      // The display its first output drives names the device and its driver.
      IDXGIOutput* output = nullptr;
      // An adapter that drives no display has no output 0. It is still listed, with its device
      // name and driver left unset.
      if (SUCCEEDED(adapter->EnumOutputs(0, &output)) && output != nullptr) {
        DXGI_OUTPUT_DESC output_description{};
        if (SUCCEEDED(output->GetDesc(&output_description))) {
          a.device_name = to_utf8(output_description.DeviceName);
          for (const display_device& d : displays) {
            if (_wcsicmp(d.name.c_str(), output_description.DeviceName) == 0) a.driver = d.driver;
          }
        }
        output->Release();
      }
      adapters.push_back(std::move(a));
    }
    // Each adapter handed out carries a reference that must be released, also when the adapter was
    // left out. Resetting the pointer afterwards keeps a failed call in the next round from
    // releasing the same adapter again.
    if (adapter != nullptr) adapter->Release();
    adapter = nullptr;
  }
  factory->Release();
  return adapters;
}

// The root, fixed at construction, is the only state of an instance: empty for the machine itself,
// otherwise the folder of a recorded tree. The methods for files need a root and the system
// queries need none. cpuid, architecture and address_space_bytes do not look at it, so even with a
// recorded tree they describe the running process and its processor.
class win32_hardware final : public hardware {
 public:
  explicit win32_hardware(std::wstring root) : root_(std::move(root)) {}

  bool cpuid(std::uint32_t leaf, std::uint32_t subleaf, cpuid_registers& out) const override {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    out = {a, b, c, d};
    // True says only that the instruction ran, not that the processor knows the leaf.
    return true;
  }

  // A failure leaves out empty, never with old content. The bytes are copied because the view is
  // unmapped on return.
  bool read_file(std::string_view path, std::size_t limit, std::string& out) const override {
    out.clear();
    const auto view = map_file(path, limit);
    if (!view) return false;
    out.assign(view->bytes());
    return true;
  }

  // The limit refuses a file rather than cutting it: with a limit of 4096, a file of 4096 bytes is
  // mapped whole and one of 4097 gives null.
  std::unique_ptr<mapped_file> map_file(std::string_view path, std::size_t limit) const override {
    if (root_.empty()) return nullptr;
    const HANDLE file = ::CreateFileW(full_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    std::unique_ptr<mapped_file> result;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && static_cast<std::uint64_t>(size.QuadPart) <= limit) {
      // Windows refuses to map a file of length zero, so an empty file gets a view without a
      // mapping and stays distinct from a failure, which is null.
      if (size.QuadPart == 0) {
        result = std::make_unique<view_of_file>(nullptr, 0);
      } else if (const HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr)) {
        // The view keeps the mapping alive by itself, so both handles can be closed below while
        // the view stays in use.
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
    // Both the constructor and increment report through ec instead of throwing. An error ends the
    // walk, and the names found so far are returned.
    for (std::filesystem::directory_iterator it(full_path(path), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(to_utf8(it->path().filename().wstring()));
    }
    // The directory iterator promises no order; sorting gives the same list on each run.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Follows links on both sides and gives the target relative to the root, with forward slashes.
  // With sys/a linking to sys/b below the root, sys/a gives sys/b. Both paths must exist, or the
  // result is empty.
  std::string resolve(std::string_view path) const override {
    if (root_.empty()) return {};
    std::error_code ec;
    const auto root = std::filesystem::canonical(root_, ec);
    if (ec) return {};
    const auto resolved = std::filesystem::canonical(full_path(path), ec);
    if (ec) return {};
    const auto relative = resolved.lexically_relative(root);
    // A target outside the root starts with .. when made relative, and one on another drive has no
    // relative form. Both give an empty string.
    if (relative.empty() || *relative.begin() == L"..") return {};
    return to_utf8(relative.generic_wstring());
  }

  process_architecture architecture() const override {
    // This is the architecture of the program, not of Windows: a 32-bit build on 64-bit Windows
    // answers x86.
    return sizeof(void*) == 8 ? process_architecture::x64 : process_architecture::x86;
  }

  std::uint64_t address_space_bytes() const override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    // The total is the address space of this process, not the memory installed; 0 stands for a
    // failed query.
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalVirtual : 0;
  }


  // The system's own answers belong to the machine's instance; a recorded tree has none.
  std::optional<system_version> version() const override {
    if (!root_.empty()) return std::nullopt;
    using version_query = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    // RtlGetVersion is used because GetVersionEx reports an older Windows to programs whose
    // manifest does not name the newer one.
    const auto query = system_function<version_query>(L"ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (query == nullptr || query(&info) != 0) return std::nullopt;
    info.szCSDVersion[127] = L'\0';
    return system_version{info.dwMajorVersion,     info.dwMinorVersion,     info.dwBuildNumber,
                          info.dwPlatformId,       to_utf8(info.szCSDVersion), info.wServicePackMajor,
                          info.wServicePackMinor,  info.wSuiteMask,         info.wProductType};
  }

  std::optional<memory_status> memory() const override {
    if (!root_.empty()) return std::nullopt;
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
    // The third figure is the commit limit, which includes physical memory, and not the size of
    // the page file alone.
    return memory_status{status.ullTotalPhys, status.ullTotalVirtual, status.ullTotalPageFile};
  }

  // The registry's figure comes first. If it is missing or zero, the highest clock of the first
  // processor serves instead, so a returned value is never 0.
  std::optional<std::uint32_t> rated_mhz() const override {
    if (!root_.empty()) return std::nullopt;
    DWORD mhz = 0;
    DWORD size = sizeof mhz;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, processor_key, L"~MHz", RRF_RT_REG_DWORD, nullptr, &mhz, &size) ==
            ERROR_SUCCESS &&
        mhz != 0) {
      return mhz;
    }
    const auto clocks = max_clocks_mhz();
    if (!clocks.empty() && clocks.front() != 0) return clocks.front();
    return std::nullopt;
  }

  std::optional<std::string> processor_name() const override {
    if (!root_.empty()) return std::nullopt;
    const auto name = machine_string(processor_key, L"ProcessorNameString");
    if (!name) return std::nullopt;
    return to_utf8(*name);
  }

  std::vector<std::uint32_t> max_clocks_mhz() const override {
    if (!root_.empty()) return {};
    const auto query = system_function<power_query>(L"powrprof.dll", "CallNtPowerInformation");
    const std::uint32_t count = processor_count();
    // The upper bound keeps an absurd count from asking for a huge buffer.
    if (query == nullptr || count == 0 || count > 4096) return {};
    std::vector<power_record> records(count);
    // The buffer must hold a record for each processor: with 16 processors, 16 times 24 makes 384
    // bytes. Any status other than zero gives an empty list, not a partial one.
    if (query(power_processor_information, nullptr, 0, records.data(),
              static_cast<ULONG>(records.size() * sizeof(power_record))) != 0) {
      return {};
    }
    std::vector<std::uint32_t> clocks;
    for (const power_record& r : records) clocks.push_back(r.max_mhz);
    return clocks;
  }

  std::optional<processor_topology> topology() const override {
    if (!root_.empty()) return std::nullopt;
    using topology_query = BOOL(WINAPI*)(SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, DWORD*);
    const auto query = system_function<topology_query>(L"kernel32.dll", "GetLogicalProcessorInformation");
    if (query == nullptr) return std::nullopt;
    DWORD size = 0;
    // The first call has no buffer and is meant to fail, leaving the needed size in bytes.
    // Success, another error or a size of zero means there is nothing to read.
    if (query(nullptr, &size) || ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    // The extra record covers a size that does not divide evenly. In a 64-bit build a record takes
    // 32 bytes, so 320 bytes give 10 + 1 records and 352 bytes are offered.
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    size = static_cast<DWORD>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    if (!query(records.data(), &size)) return std::nullopt;
    // The second call sets size to the bytes really written, and the unused records must go before
    // counting: they are all zero, and zero is the value of RelationProcessorCore, so each would
    // count as a core.
    records.resize(size / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    processor_topology t;
    for (const auto& r : records) {
      switch (r.Relationship) {
        case RelationProcessorCore:
          ++t.cores;
          // Each set bit of the mask is one logical processor: a core with two threads and mask
          // 0x3 adds 2.
          t.logical += static_cast<std::uint64_t>(__builtin_popcountll(static_cast<unsigned long long>(r.ProcessorMask)));
          break;
        case RelationCache:
          // Sizes are summed by level whatever the kind of cache. Two cores with 32 KB for data
          // and 32 KB for instructions each add 128 KB to level 1. A level beyond the array is
          // passed over, not written outside it.
          if (r.Cache.Level < t.cache_totals.size()) t.cache_totals[r.Cache.Level] += r.Cache.Size;
          break;
        case RelationProcessorPackage:
          ++t.packages;
          break;
        default:
          break;
      }
    }
    return t;
  }

  std::optional<processor_features> features() const override {
    if (!root_.empty()) return std::nullopt;
    // The values are given by position: SSE, SSE2, then SSE3.
    return processor_features{::IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0,
                              ::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0,
                              ::IsProcessorFeaturePresent(PF_SSE3_INSTRUCTIONS_AVAILABLE) != 0};
  }

  std::optional<std::vector<graphics_adapter>> graphics_adapters() const override {
    if (!root_.empty()) return std::nullopt;
    // Asked once per process: the graphics infrastructure may take seconds to start (under Wine it
    // makes a drawing context first), and the adapters do not change while the launcher runs.
    static const std::optional<std::vector<graphics_adapter>> adapters = list_adapters();
    // The caller gets a copy of the stored list. Threads that arrive during the first call wait
    // until the list is complete. As list_adapters returns a list in every case, nullopt here
    // comes only from an instance with a root.
    return adapters;
  }

  static std::optional<std::vector<graphics_adapter>> list_adapters() {
    const std::vector<display_device> displays = display_devices();
    if (auto listed = infrastructure_adapters(displays)) return listed;
    // Without the infrastructure: the display devices, whose memory the system does not tell.
    std::vector<graphics_adapter> adapters;
    // Only the description, name and driver are known on this path; identifiers and video memory
    // keep the defaults of graphics_adapter.
    for (const display_device& d : displays) {
      graphics_adapter a;
      a.description = to_utf8(d.description);
      a.device_name = to_utf8(d.name);
      a.driver = d.driver;
      adapters.push_back(std::move(a));
    }
    return adapters;
  }
 private:
  // The root must not be empty, since back() has no meaning on an empty string; map_file,
  // list_folder and resolve check that first. With the root D:\rec, the path proc/cpuinfo becomes
  // D:\rec\proc\cpuinfo.
  std::wstring full_path(std::string_view path) const {
    std::wstring full = root_;
    if (full.back() != L'\\' && full.back() != L'/') full.push_back(L'\\');
    for (wchar_t c : from_utf8(path)) full.push_back(c == L'/' ? L'\\' : c);
    return full;
  }

  std::wstring root_;
};

}  // namespace

// The instance is made on the first call, shared by all callers and kept until the program ends,
// so the reference may be stored.
const hardware& system_hardware() {
  static const win32_hardware instance{std::wstring()};
  return instance;
}

// An empty root gives an instance that behaves like the machine's own: it finds no files and
// answers the system queries.
std::unique_ptr<hardware> hardware_with_root(std::string root) {
  return std::make_unique<win32_hardware>(from_utf8(root));
}

}  // namespace launcher::platform
