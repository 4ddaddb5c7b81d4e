// The hardware survey, report and summary on recorded machines: a folder of the test's own holds
// the proc/, sys/ and PCI ID files of one machine shape, and a table answers the identification
// instruction. One test reads this machine for real and checks its values for sanity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/application_core.h"
#include "app/seams.h"
#include "fake_window.h"
#include "hardware/adapter_probe.h"
#include "hardware/hardware_report.h"
#include "hardware/hardware_survey.h"
#include "hardware/machine_reader.h"
#include "hardware/processor_probes.h"
#include "platform/hardware.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::cpuid_registers;

constexpr std::uint32_t ext = 0x80000000u;

// A recorded machine: files below a folder, identification results from a table.
class recorded_machine final : public platform::hardware {
 public:
  explicit recorded_machine(fs::path root) : root_(std::move(root)), files_(platform::hardware_with_root(root_)) {}

  void file(const std::string& path, const std::string& text) const {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path, std::ios::binary) << text;
  }
  void folder(const std::string& path) const { fs::create_directories(root_ / path); }
  // A symbolic link at `path` to `target` (both below the root), written relative as /sys does.
  void link(const std::string& path, const std::string& target) const {
    fs::create_directories((root_ / path).parent_path());
    fs::create_symlink(fs::path(target).lexically_relative(fs::path(path).parent_path()), root_ / path);
  }

  bool cpuid(std::uint32_t leaf, std::uint32_t, cpuid_registers& out) const override {
    if (leaves.empty()) return false;
    const auto found = leaves.find(leaf);
    out = found == leaves.end() ? cpuid_registers{} : found->second;
    return true;
  }
  bool read_file(std::string_view path, std::size_t limit, std::string& out) const override {
    return files_->read_file(path, limit, out);
  }
  std::unique_ptr<platform::mapped_file> map_file(std::string_view path, std::size_t limit) const override {
    return files_->map_file(path, limit);
  }
  std::vector<std::string> list_folder(std::string_view path) const override { return files_->list_folder(path); }
  std::string resolve(std::string_view path) const override { return files_->resolve(path); }
  platform::process_architecture architecture() const override { return process; }
  std::uint64_t address_space_bytes() const override { return address_space; }
  std::optional<platform::system_version> version() const override { return system.version; }
  std::optional<platform::memory_status> memory() const override { return system.memory; }
  std::optional<std::uint32_t> rated_mhz() const override { return system.rated_mhz; }
  std::optional<std::string> processor_name() const override { return system.processor_name; }
  std::vector<std::uint32_t> max_clocks_mhz() const override { return system.max_clocks_mhz; }
  std::optional<platform::processor_topology> topology() const override { return system.topology; }
  std::optional<platform::processor_features> features() const override { return system.features; }
  std::optional<std::vector<platform::graphics_adapter>> graphics_adapters() const override { return system.adapters; }

  // What a system that answers its own queries (Windows) says; nothing by default.
  struct system_answers {
    std::optional<platform::system_version> version;
    std::optional<platform::memory_status> memory;
    std::optional<std::uint32_t> rated_mhz;
    std::optional<std::string> processor_name;
    std::vector<std::uint32_t> max_clocks_mhz;
    std::optional<platform::processor_topology> topology;
    std::optional<platform::processor_features> features;
    std::optional<std::vector<platform::graphics_adapter>> adapters;
  } system;

  std::map<std::uint32_t, cpuid_registers> leaves;  // empty: the processor has no identification instruction
  platform::process_architecture process = platform::process_architecture::x64;
  std::uint64_t address_space = 140737488351232;

 private:
  fs::path root_;
  std::unique_ptr<platform::hardware> files_;
};

// Identification leaves: highest basic leaf 1 with the three extensions' bits, extended leaves up
// to `highest_extended`, the name string and the level-2 cache line where they exist.
void record_leaves(recorded_machine& m, std::uint32_t highest_extended, const std::string& name, std::uint32_t l2_ecx) {
  m.leaves[0] = {1, 0x756e6547, 0x6c65746e, 0x49656e69};  // "GenuineIntel"
  m.leaves[1] = {0x906ea, 0, 0x1, (1u << 25) | (1u << 26)};
  m.leaves[ext] = {highest_extended, 0, 0, 0};
  if (highest_extended >= ext + 4) {
    std::string bytes = name;
    bytes.resize(48, '\0');
    for (std::uint32_t i = 0; i < 3; ++i) {
      std::uint32_t r[4];
      for (int k = 0; k < 4; ++k) {
        r[k] = 0;
        for (int b = 0; b < 4; ++b)
          r[k] |= std::uint32_t(static_cast<unsigned char>(bytes[i * 16 + k * 4 + b])) << (8 * b);
      }
      m.leaves[ext + 2 + i] = {r[0], r[1], r[2], r[3]};
    }
  }
  if (highest_extended >= ext + 6) m.leaves[ext + 6] = {0, 0, l2_ecx, 0};
}

std::string cpuinfo(int processors, const std::string& mhz_line, const std::string& flags) {
  std::string text;
  for (int n = 0; n < processors; ++n) {
    text += "processor\t: " + std::to_string(n) + "\nvendor_id\t: GenuineIntel\nmodel name\t: Recorded CPU\n";
    text += mhz_line;
    text += "flags\t\t: fpu " + flags + " ht\n\n";
  }
  return text;
}

void cpu_topology(const recorded_machine& m, unsigned cpu, const std::string& core_list, const std::string& package) {
  m.file(cpu_path(cpu, "topology/core_cpus_list"), core_list + "\n");
  m.file(cpu_path(cpu, "topology/physical_package_id"), package + "\n");
}

void cpu_cache(const recorded_machine& m, unsigned cpu, int index, int level, const std::string& type,
               const std::string& size, const std::string& shared) {
  const std::string folder = "cache/index" + std::to_string(index) + "/";
  m.file(cpu_path(cpu, folder + "level"), std::to_string(level) + "\n");
  m.file(cpu_path(cpu, folder + "type"), type + "\n");
  m.file(cpu_path(cpu, folder + "size"), size + "\n");
  m.file(cpu_path(cpu, folder + "shared_cpu_list"), shared + "\n");
}

struct pci_display {
  std::string address;
  std::string vendor, device, subsystem_vendor, subsystem_device, revision;
  std::string driver;
  bool boot = false;
  std::string card;         // empty: no graphics card entry
  std::string card_bus;     // a bus device between the controller and its card (a virtual GPU)
  std::string card_driver;  // that bus device's driver
  std::string vram_total;   // empty: the driver does not tell
};

// A display controller laid out as /sys lays it out: the device below sys/devices, links from
// the PCI bus's list, to its driver, and from the graphics class to its card.
void add_display(const recorded_machine& m, const pci_display& d) {
  const std::string device = "sys/devices/pci0000:00/" + d.address;
  m.file(device + "/class", "0x030000\n");
  m.file(device + "/vendor", d.vendor + "\n");
  m.file(device + "/device", d.device + "\n");
  m.file(device + "/subsystem_vendor", d.subsystem_vendor + "\n");
  m.file(device + "/subsystem_device", d.subsystem_device + "\n");
  m.file(device + "/revision", d.revision + "\n");
  m.file(device + "/boot_vga", d.boot ? "1\n" : "0\n");
  if (!d.vram_total.empty()) m.file(device + "/mem_info_vram_total", d.vram_total + "\n");
  m.folder("sys/bus/pci/drivers/" + d.driver);
  m.link(device + "/driver", "sys/bus/pci/drivers/" + d.driver);
  m.link("sys/bus/pci/devices/" + d.address, device);
  if (d.card.empty()) return;
  std::string card_parent = device;
  if (!d.card_bus.empty()) {
    card_parent = device + "/" + d.card_bus;
    m.folder("sys/bus/virtio/drivers/" + d.card_driver);
    m.link(card_parent + "/driver", "sys/bus/virtio/drivers/" + d.card_driver);
  }
  m.folder(card_parent + "/drm/" + d.card);
  m.link(card_parent + "/drm/" + d.card + "/device", card_parent);
  m.link("sys/class/drm/" + d.card, card_parent + "/drm/" + d.card);
  m.link("sys/class/drm/" + d.card + "-HDMI-A-1", card_parent + "/drm/" + d.card);
}

// Other PCI devices that are not display controllers.
void add_pci_device(const recorded_machine& m, const std::string& address, const std::string& device_class) {
  const std::string device = "sys/devices/pci0000:00/" + address;
  m.file(device + "/class", device_class + "\n");
  m.file(device + "/vendor", "0x8086\n");
  m.link("sys/bus/pci/devices/" + address, device);
}

const char* const pci_ids_text =
    "#\tList of PCI ID's\n"
    "#\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t\t1002 0e3a  Radeon RX 6900 XT\n"
    "1af4  Red Hat, Inc.\n"
    "\t1050  Virtio GPU\n"
    "# a comment among vendors\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "# a comment inside a vendor\n"
    "\t\t1028 0869  Vostro 3470\n"
    "\t9bc5  CometLake-S GT2 [UHD Graphics 630]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// A desktop: 2 cores in one package, 32 KiB level-1 data and instruction caches per core, one
// 4 MiB level-2 cache shared, a 4.5 GHz top clock, 8 GiB of memory and 2 GiB of swap, a
// built-in adapter and a 512 MiB card that the firmware starts the display on.
void desktop(recorded_machine& m) {
  record_leaves(m, ext + 8, "  Recorded(R) Core(TM) i5 CPU @ 2.40GHz", (4096u << 16) | (6u << 12) | 64);
  m.file("proc/cpuinfo", cpuinfo(2, "cpu MHz\t\t: 2400.000\n", "sse sse2 pni ssse3"));
  m.file("proc/meminfo", "MemTotal:        8388608 kB\nMemFree:         1000000 kB\nSwapTotal:       2097152 kB\n");
  m.file("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  m.file("sys/devices/system/cpu/online", "0-1\n");
  for (unsigned cpu = 0; cpu < 2; ++cpu) {
    const std::string self = std::to_string(cpu);
    cpu_topology(m, cpu, self, "0");
    cpu_cache(m, cpu, 0, 1, "Data", "32K", self);
    cpu_cache(m, cpu, 1, 1, "Instruction", "32K", self);
    cpu_cache(m, cpu, 2, 2, "Unified", "4096K", "0-1");
    m.file(cpu_path(cpu, "cpufreq/cpuinfo_max_freq"), "4500000\n");
  }
  m.file("usr/share/misc/pci.ids", pci_ids_text);
  add_pci_device(m, "0000:00:00.0", "0x060000");
  add_display(m, {"0000:00:02.0", "0x8086", "0x3e92", "0x1028", "0x0869", "0x02", "i915", false, "card0", "", "", ""});
  add_display(m, {"0000:01:00.0", "0x1002", "0x73bf", "0x1002", "0x0e3a", "0xc0", "amdgpu", true, "card1", "", "",
                  "536870912"});
}

class hardware_test : public testing::sandbox_test {
 protected:
  recorded_machine machine{home.path() / "machine"};
};

Json::Value uint_value(std::uint64_t v) { return Json::Value(Json::UInt64(v)); }

TEST_F(hardware_test, desktop_report_holds_every_member_this_platform_fills) {
  desktop(machine);
  const Json::Value report = build_hardware_report(machine);

  const Json::Value& os = report["OS"];
  EXPECT_EQ(os.getMemberNames(), (std::vector<std::string>{"Build", "MajorVersion", "MinorVersion"}));
  EXPECT_EQ(os["MajorVersion"].asUInt(), 6u);
  EXPECT_EQ(os["MinorVersion"].asUInt(), 1u);
  EXPECT_EQ(os["Build"].asUInt(), 0u);

  const Json::Value& cpu = report["CPU"];
  EXPECT_EQ(cpu["CoreCount"], uint_value(2));
  EXPECT_EQ(cpu["PackageCount"], uint_value(1));
  EXPECT_EQ(cpu["LogicalCount"], uint_value(2));
  EXPECT_EQ(cpu["Cache"]["Level"]["1"]["Total"], uint_value(131072));
  EXPECT_EQ(cpu["Cache"]["Level"]["2"]["Total"], uint_value(4194304));
  EXPECT_EQ(cpu["Cache"]["Level"].size(), 2u);
  EXPECT_EQ(cpu["Core"]["0"]["MaxClock"], "4500000000");
  EXPECT_EQ(cpu["Core"]["1"]["MaxClock"], "4500000000");
  EXPECT_EQ(cpu["Architecture"], "x64");
  EXPECT_EQ(cpu["Features"]["SSE"], "yes");
  EXPECT_EQ(cpu["Features"]["SSE2"], "yes");
  EXPECT_EQ(cpu["Features"]["SSE3"], "yes");

  // Every leaf of both ranges, registers by number; the vendor text in leaf 0.
  const Json::Value& leaves = cpu["Core"]["0"]["CPUID"];
  EXPECT_EQ(leaves.getMemberNames(),
            (std::vector<std::string>{"0", "1", "2147483648", "2147483649", "2147483650", "2147483651", "2147483652",
                                      "2147483653", "2147483654", "2147483655", "2147483656"}));
  EXPECT_EQ(leaves["0"]["1"].asUInt(), 0x756e6547u);
  EXPECT_EQ(leaves["2147483648"]["0"].asUInt(), ext + 8);
  EXPECT_EQ(leaves["2147483654"]["2"].asUInt(), (4096u << 16) | (6u << 12) | 64);

  EXPECT_EQ(report["Memory"]["TotalPhysical"], "8589934592");
  EXPECT_EQ(report["Memory"]["TotalVirtual"], "140737488351232");
  EXPECT_EQ(report["Memory"]["TotalPageFile"], "10737418240");

  // The card the display starts on is adapter 0; names come from the database.
  const Json::Value& adapters = report["directx9"]["adapter"];
  ASSERT_EQ(adapters.size(), 2u);
  const Json::Value& first = adapters["0"]["ID"];
  EXPECT_EQ(first["driver"], "amdgpu");
  EXPECT_EQ(first["description"], "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
  EXPECT_EQ(first["deviceName"], "card1");
  EXPECT_EQ(first["vendorID"].asUInt(), 0x1002u);
  EXPECT_EQ(first["deviceID"].asUInt(), 0x73bfu);
  EXPECT_EQ(first["subSystemID"].asUInt(), 0x0e3a1002u);
  EXPECT_EQ(first["revision"].asUInt(), 0xc0u);
  EXPECT_FALSE(adapters["0"].isMember("Caps"));
  const Json::Value& second = adapters["1"]["ID"];
  EXPECT_EQ(second["driver"], "i915");
  EXPECT_EQ(second["description"], "Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]");
  EXPECT_EQ(second["deviceName"], "card0");
  EXPECT_EQ(second["subSystemID"].asUInt(), 0x08691028u);
}

// Two adapters, the second with 512 MiB: the summary shows the second one's texts and memory.
TEST_F(hardware_test, desktop_summary_shows_the_last_adapter_in_the_machine_description_box) {
  desktop(machine);
  // The firmware starts the display on the built-in adapter, so the card comes second.
  machine.file("sys/devices/pci0000:00/0000:00:02.0/boot_vga", "1\n");
  machine.file("sys/devices/pci0000:00/0000:01:00.0/boot_vga", "0\n");
  application_core app;
  testing::fake_window window;
  app.main_frame = &window;
  app.hardware_survey = std::make_unique<hardware_survey>(machine);
  const hardware_survey& survey = *app.hardware_survey;
  EXPECT_EQ(survey.memory_mb, 8192u);
  EXPECT_EQ(survey.memory_status.total_physical, 8589934592u);

  app.on_command(command_id::show_hardware);

  ASSERT_EQ(window.boxes.size(), 1u);
  const message_box_request& box = window.boxes[0];
  EXPECT_EQ(box.caption, L"Machine Description");
  EXPECT_EQ(box.icon, box_icon::information);
  EXPECT_EQ(box.buttons, box_buttons::ok);
  EXPECT_EQ(box.text,
            L"CPU\n"
            L"speed:\t\t2400 MHz\n"
            L"description:\tRecorded(R) Core(TM) i5 CPU @ 2.40GHz\n"
            L"details:\t\t\t\tL2 Associativity = 6\n\t\tCache Size = 4096K\n\n\n"
            L"System Memory:\t8192 Mb\n\n"
            L"Video Card\n"
            L"description:\tAdvanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
            L"memory:\t\t512 Mb\n"
            L"driver:\t\tamdgpu\n\n");
}

// The summary's clock is the processor's rated one, whatever the momentary clock of core 0 is
// when the survey reads it; the report's maximum clocks are keyed 0 to N-1.
TEST_F(hardware_test, the_summary_shows_the_rated_clock_and_max_clocks_are_keyed_from_0) {
  struct row {
    const char* what;
    const char* base_frequency;  // kHz, empty: no such file
    std::uint32_t frequency_leaf;  // MHz, 0: the leaf is not there
    const char* name;
    std::int32_t mhz;
  };
  const row rows[] = {
      {"the frequency driver's base", "2900000", 0, "Recorded CPU @ 2.40GHz", 2900},
      {"the identification leaf", "", 3100, "Recorded CPU", 3100},
      {"the name string in GHz", "", 0, "Recorded(R) Core(TM) i5 CPU @ 2.40GHz", 2400},
      {"the name string in MHz", "", 0, "Recorded CPU @ 1800MHz", 1800},
      {"the momentary clock where nothing else tells", "", 0, "Recorded CPU", 1397},
  };
  for (const row& r : rows) {
    recorded_machine m(home.path() / "clock" / r.what);
    record_leaves(m, ext + 8, r.name, 0);
    if (r.frequency_leaf != 0) {
      m.leaves[0].eax = 0x16;
      m.leaves[0x16] = {r.frequency_leaf, 4500, 100, 0};
    }
    // Core 0 idles at a low clock while the survey reads it.
    m.file("proc/cpuinfo", cpuinfo(3, "cpu MHz\t\t: 1397.312\n", "sse sse2"));
    if (*r.base_frequency != '\0') m.file(cpu_path(0, "cpufreq/base_frequency"), std::string(r.base_frequency) + "\n");
    EXPECT_EQ(hardware_survey(m).cpu_mhz, r.mhz) << r.what;
  }

  // Processor 1 is offline: the remaining three are 0, 1 and 2 in the report.
  desktop(machine);
  machine.file("proc/cpuinfo", cpuinfo(3, "cpu MHz\t\t: 2400.000\n", "sse sse2 pni"));
  machine.file("sys/devices/system/cpu/online", "0,2-3\n");
  for (const unsigned cpu : {2u, 3u}) machine.file(cpu_path(cpu, "cpufreq/cpuinfo_max_freq"), "4500000\n");
  const Json::Value cores = build_hardware_report(machine)["CPU"]["Core"];
  for (const char* key : {"0", "1", "2"}) EXPECT_EQ(cores[key]["MaxClock"], "4500000000") << key;
  EXPECT_FALSE(cores.isMember("3"));
}

// A system that answers its own queries (the registry's processor description, the power,
// memory, version and logical-processor queries, the graphics infrastructure): its answers come
// before the identification instruction and any files, in the summary and in the report.
TEST_F(hardware_test, the_system_s_own_answers_come_first) {
  desktop(machine);
  auto& system = machine.system;
  system.version = platform::system_version{10, 0, 19045, 2, "", 0, 0, 0x100, 1};
  system.memory = platform::memory_status{17179869184u, 140737488224256u, 19327352832u};
  system.rated_mhz = 3600;
  system.processor_name = "  Described(R) CPU 3600  ";
  system.max_clocks_mhz = {4500, 4400};
  platform::processor_topology topology;
  topology.cores = 4;
  topology.packages = 1;
  topology.logical = 8;
  topology.cache_totals[1] = 262144;
  topology.cache_totals[3] = 16777216;
  system.topology = topology;
  system.features = platform::processor_features{true, true, false};
  system.adapters = std::vector<platform::graphics_adapter>{
      {"Basic Display", "", "\\\\.\\DISPLAY1", 0, 0, 0, 0, 0},
      {"Radeon RX 6800", "aticfx64.dll", "\\\\.\\DISPLAY2", 0x1002, 0x73bf, 0x0e3a1002, 0xc0, 17163091968u}};

  const hardware_survey survey(machine);
  EXPECT_EQ(survey.summary(),
            L"CPU\n"
            L"speed:\t\t3600 MHz\n"
            L"description:\tDescribed(R) CPU 3600\n"
            L"details:\t\t\t\tL2 Associativity = 6\n\t\tCache Size = 4096K\n\n\n"
            L"System Memory:\t16384 Mb\n\n"
            L"Video Card\n"
            L"description:\tRadeon RX 6800\n"
            L"memory:\t\t16368 Mb\n"
            L"driver:\t\taticfx64.dll\n\n");

  const Json::Value report = build_hardware_report(machine);
  const Json::Value& os = report["OS"];
  EXPECT_EQ(os["MajorVersion"].asUInt(), 10u);
  EXPECT_EQ(os["MinorVersion"].asUInt(), 0u);
  EXPECT_EQ(os["Build"].asUInt(), 19045u);
  EXPECT_EQ(os["PlatformID"].asUInt(), 2u);
  EXPECT_EQ(os["ServicePack"], "");
  EXPECT_EQ(os["SuiteMask"].asUInt(), 0x100u);
  EXPECT_EQ(os["ProductType"].asUInt(), 1u);
  EXPECT_EQ(os.size(), 9u);
  const Json::Value& cpu = report["CPU"];
  EXPECT_EQ(cpu["CoreCount"], uint_value(4));
  EXPECT_EQ(cpu["LogicalCount"], uint_value(8));
  EXPECT_EQ(cpu["Cache"]["Level"]["1"]["Total"], uint_value(262144));
  EXPECT_EQ(cpu["Cache"]["Level"]["3"]["Total"], uint_value(16777216));
  EXPECT_FALSE(cpu["Cache"]["Level"].isMember("2"));
  EXPECT_EQ(cpu["Core"]["0"]["MaxClock"], "4500000000");
  EXPECT_EQ(cpu["Core"]["1"]["MaxClock"], "4400000000");
  EXPECT_FALSE(cpu["Core"].isMember("2"));
  EXPECT_EQ(cpu["Features"]["SSE2"], "yes");
  EXPECT_FALSE(cpu["Features"].isMember("SSE3"));
  EXPECT_EQ(report["Memory"]["TotalPhysical"], "17179869184");
  EXPECT_EQ(report["Memory"]["TotalPageFile"], "19327352832");
  const Json::Value& adapters = report["directx9"]["adapter"];
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters["0"]["ID"]["deviceName"], "\\\\.\\DISPLAY1");
  EXPECT_FALSE(adapters["0"]["ID"].isMember("vendorID"));
  EXPECT_EQ(adapters["1"]["ID"]["vendorID"].asUInt(), 0x1002u);

  // A system with the query that finds no adapter: no files stand in for it.
  system.adapters = std::vector<platform::graphics_adapter>{};
  EXPECT_TRUE(build_hardware_report(machine)["directx9"].isNull());
  EXPECT_EQ(hardware_survey(machine).video_memory_mb, 0u);
}

// Machine shapes that lack something: each leaves its members out or shows its fallback.
TEST_F(hardware_test, missing_clock_name_and_adapter_show_their_fallbacks) {
  // A processor without a clock line in /proc and without the name string, no frequency driver,
  // no swap line and no display controller (only a bridge and a network card).
  record_leaves(machine, ext + 1, "", 0);
  machine.file("proc/cpuinfo", cpuinfo(1, "", "sse sse2"));
  machine.file("proc/meminfo", "MemTotal:        2097152 kB\n");
  machine.file("sys/devices/system/cpu/online", "0\n");
  cpu_topology(machine, 0, "0", "0");
  add_pci_device(machine, "0000:00:00.0", "0x060000");
  add_pci_device(machine, "0000:00:03.0", "0x020000");

  const hardware_survey survey(machine);
  EXPECT_EQ(survey.cpu_mhz, -1);
  EXPECT_EQ(survey.processor_name, L"could not read processor description");
  EXPECT_EQ(survey.cpu_details, L"");
  EXPECT_EQ(survey.memory_mb, 2048u);
  EXPECT_EQ(survey.video_memory_mb, 0u);
  EXPECT_EQ(survey.summary(),
            L"CPU\nspeed:\t\t-1 MHz\ndescription:\tcould not read processor description\ndetails:\t\t\n\n"
            L"System Memory:\t2048 Mb\n\nVideo Card\ndescription:\t\nmemory:\t\t0 Mb\ndriver:\t\t\n\n");

  const Json::Value report = build_hardware_report(machine);
  EXPECT_TRUE(report.isMember("directx9"));
  EXPECT_TRUE(report["directx9"].isNull());
  EXPECT_FALSE(report["CPU"].isMember("Core") && report["CPU"]["Core"]["0"].isMember("MaxClock"));
  EXPECT_TRUE(report["CPU"]["Cache"].isNull());  // the topology holds no cache
  EXPECT_FALSE(report["CPU"]["Features"].isMember("SSE3"));
  EXPECT_EQ(report["Memory"]["TotalPageFile"], "2147483648");
  EXPECT_FALSE(report.isMember("OS"));  // no kernel release to read
}

TEST_F(hardware_test, name_string_without_the_cache_leaf_and_no_identification_instruction) {
  // The name string's leaves but not the level-2 one: the name is read, the details stay empty.
  record_leaves(machine, ext + 4, "Recorded CPU 1.0GHz   ", 0);
  EXPECT_EQ(hardware_survey(machine).processor_name, L"Recorded CPU 1.0GHz");
  EXPECT_EQ(hardware_survey(machine).cpu_details, L"");

  machine.leaves.clear();
  const hardware_survey survey(machine);
  EXPECT_EQ(survey.processor_name, L"could not read processor description");
  const Json::Value report = build_hardware_report(machine);
  EXPECT_FALSE(report.isMember("CPU") && report["CPU"].isMember("Core"));
  EXPECT_FALSE(report.isMember("Memory"));  // no /proc/meminfo recorded
}

// A virtual machine: no frequency driver (the rated clock of /proc stands in), no topology
// (the processor count stands in for the cores), a 32-bit process, a virtual GPU whose card
// sits on a bus device of its own below the controller, and no PCI ID database.
TEST_F(hardware_test, virtual_machine_falls_back_on_proc_and_describes_by_numbers) {
  record_leaves(machine, ext + 8, "Virtual CPU", (1024u << 16) | (8u << 12));
  machine.file("proc/cpuinfo", cpuinfo(4, "cpu MHz\t\t: 2599.999\n", "sse sse2 pni hypervisor"));
  machine.file("proc/meminfo", "MemTotal:        4194304 kB\nSwapTotal:             0 kB\n");
  machine.file("proc/sys/kernel/osrelease", "5.10\n");
  machine.process = platform::process_architecture::x86;
  machine.address_space = 4294959104;
  add_display(machine, {"0000:00:02.0", "0x1af4", "0x1050", "0x1af4", "0x1100", "0x01", "virtio-pci", false, "card0",
                        "virtio0", "virtio_gpu", ""});

  const Json::Value report = build_hardware_report(machine);
  EXPECT_EQ(report["OS"]["MajorVersion"].asUInt(), 5u);
  EXPECT_EQ(report["OS"]["MinorVersion"].asUInt(), 10u);
  EXPECT_EQ(report["OS"]["Build"].asUInt(), 0u);
  EXPECT_EQ(report["CPU"]["CoreCount"], uint_value(4));
  EXPECT_FALSE(report["CPU"].isMember("PackageCount"));
  EXPECT_FALSE(report["CPU"].isMember("LogicalCount"));
  EXPECT_TRUE(report["CPU"].isMember("Cache"));
  EXPECT_TRUE(report["CPU"]["Cache"].isNull());
  EXPECT_EQ(report["CPU"]["Core"]["3"]["MaxClock"], "2600000000");
  EXPECT_EQ(report["CPU"]["Architecture"], "x86");
  EXPECT_EQ(report["Memory"]["TotalVirtual"], "4294959104");
  EXPECT_EQ(report["Memory"]["TotalPageFile"], "4294967296");

  const Json::Value& adapters = report["directx9"]["adapter"];
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters["0"]["ID"]["driver"], "virtio_gpu");
  EXPECT_EQ(adapters["0"]["ID"]["deviceName"], "card0");
  EXPECT_EQ(adapters["0"]["ID"]["description"], "Vendor 1af4 Device 1050");

  const hardware_survey survey(machine);
  EXPECT_EQ(survey.cpu_mhz, 2600);
  EXPECT_EQ(survey.adapter_driver, L"virtio_gpu");
  EXPECT_EQ(survey.video_memory_mb, 0u);
  EXPECT_EQ(survey.cpu_details, L"\t\tL2 Associativity = 8\n\t\tCache Size = 1024K\n");
}

TEST(hardware_pci_ids, names_come_from_the_vendor_block_and_numbers_stand_in) {
  const struct {
    std::uint32_t vendor, device;
    const char* description;
  } cases[] = {
      {0x1002, 0x73bf, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"},
      {0x8086, 0x9bc5, "Intel Corporation CometLake-S GT2 [UHD Graphics 630]"},  // after a comment and a subsystem
      {0x8086, 0x1050, "Intel Corporation Device 1050"},                         // another vendor's device number
      {0x1af4, 0x3e92, "Red Hat, Inc. Device 3e92"},  // the next vendor's device is not this one's
      {0x10de, 0x1c82, "Vendor 10de Device 1c82"},
      {0x0300, 0x0000, "Vendor 0300 Device 0000"},  // class lines are not vendors
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_pci_device(pci_ids_text, c.vendor, c.device), c.description) << std::hex << c.vendor;
  }
  EXPECT_EQ(describe_pci_device("1002  First Line Vendor\n\t0001  Device One\n", 0x1002, 1),
            "First Line Vendor Device One");
  EXPECT_EQ(describe_pci_device("", 0x8086, 0x3e92), "Vendor 8086 Device 3e92");
}

TEST(hardware_parsing, kernel_values_are_read_whole_and_bounded) {
  EXPECT_EQ(parse_cpu_list("0-3,8,10-11\n"), (std::vector<unsigned>{0, 1, 2, 3, 8, 10, 11}));
  EXPECT_EQ(parse_cpu_list(""), std::vector<unsigned>{});
  for (const char* bad : {"3-1", "0-", "a", "0,,1", "0-70000", "1 2"}) EXPECT_FALSE(parse_cpu_list(bad)) << bad;
  EXPECT_EQ(parse_cache_size("32K"), 32768u);
  EXPECT_EQ(parse_cache_size("1M"), 1048576u);
  EXPECT_EQ(parse_cache_size("512"), 512u);
  EXPECT_FALSE(parse_cache_size("K"));
  EXPECT_FALSE(parse_cache_size("-1K"));
  EXPECT_EQ(parse_mhz("2399.998"), 2400u);
  for (const char* bad : {"", "nan", "inf", "-5", "2400 MHz", "1e9"}) EXPECT_FALSE(parse_mhz(bad)) << bad;
  EXPECT_EQ(parse_unsigned("0x10de\n", 16), 0x10deu);
  EXPECT_FALSE(parse_unsigned("18446744073709551616"));
  EXPECT_EQ(meminfo_bytes("MemTotalX:  1 kB\nMemTotal:  16 kB\n", "MemTotal"), 16384u);
  EXPECT_FALSE(meminfo_bytes("MemTotal:  99999999999999999999 kB\n", "MemTotal"));
}

TEST_F(hardware_test, a_probe_that_meets_an_exception_ends_with_false) {
  desktop(machine);
  machine_reader reader(machine);
  Json::Value root(Json::objectValue);
  root["CPU"] = "not an object";  // indexing it throws inside the probes
  EXPECT_FALSE(probe_logical_processors(root, reader));
  EXPECT_FALSE(probe_features(root, reader));
  EXPECT_TRUE(probe_memory(root, reader));
  EXPECT_EQ(root["CPU"], "not an object");
}

TEST_F(hardware_test, files_are_read_within_their_limit_and_below_the_root) {
  machine.file("proc/small", "12345");
  machine.file("outside-target", "x");
  std::string text;
  EXPECT_TRUE(machine.read_file("proc/small", 5, text));
  EXPECT_EQ(text, "12345");
  EXPECT_FALSE(machine.read_file("proc/small", 4, text));
  EXPECT_FALSE(machine.read_file("proc/missing", 100, text));
  EXPECT_EQ(machine.resolve("proc/small"), "proc/small");
  fs::create_symlink("/etc", home.path() / "machine" / "proc" / "escape");
  EXPECT_EQ(machine.resolve("proc/escape"), "");
  EXPECT_EQ(machine.list_folder("proc"), (std::vector<std::string>{"escape", "small"}));
}

// This machine, read for real: the values must be plausible, whatever they are.
TEST(hardware_real_machine, report_and_survey_are_sane) {
  const auto& source = platform::system_hardware();
  const Json::Value report = build_hardware_report(source);
  const hardware_survey survey(source);

  ASSERT_TRUE(report.isMember("Memory"));
  const std::uint64_t physical = std::stoull(report["Memory"]["TotalPhysical"].asString());
  EXPECT_GT(physical, 64u << 20);
  EXPECT_GE(std::stoull(report["Memory"]["TotalPageFile"].asString()), physical);
  EXPECT_EQ(survey.memory_mb, physical >> 20);

  EXPECT_GE(report["OS"]["MajorVersion"].asUInt(), 3u);
  const unsigned processors = std::thread::hardware_concurrency();
  ASSERT_TRUE(report["CPU"].isMember("CoreCount"));
  EXPECT_GE(report["CPU"]["CoreCount"].asUInt(), 1u);
  EXPECT_LE(report["CPU"]["CoreCount"].asUInt(), processors);
  if (report["CPU"].isMember("LogicalCount")) {
    EXPECT_EQ(report["CPU"]["LogicalCount"].asUInt(), processors);
  }
  EXPECT_TRUE(report["CPU"].isMember("Cache"));
  EXPECT_TRUE(report["CPU"].isMember("Features"));
  EXPECT_TRUE(report.isMember("directx9"));
  EXPECT_TRUE(report["directx9"].isNull() || report["directx9"]["adapter"].size() >= 1);
  EXPECT_TRUE(survey.cpu_mhz == -1 || (survey.cpu_mhz > 100 && survey.cpu_mhz < 20000)) << survey.cpu_mhz;
  EXPECT_FALSE(survey.processor_name.empty());

  if (source.architecture() == platform::process_architecture::x64) {
    EXPECT_EQ(report["CPU"]["Architecture"], "x64");
    EXPECT_EQ(report["CPU"]["Features"]["SSE2"], "yes");  // every 64-bit x86 processor has it
    const Json::Value& leaf0 = report["CPU"]["Core"]["0"]["CPUID"]["0"];
    std::string vendor;
    for (const char* r : {"1", "3", "2"}) {
      for (int b = 0; b < 4; ++b) vendor += static_cast<char>((leaf0[r].asUInt() >> (8 * b)) & 0xFF);
    }
    EXPECT_TRUE(vendor == "GenuineIntel" || vendor == "AuthenticAMD" || vendor.size() == 12) << vendor;
    EXPECT_EQ(std::stoull(report["Memory"]["TotalVirtual"].asString()) % 4096, 0u);
  }
  // Every processor has a clock where the machine tells one.
  if (report["CPU"].isMember("Core") && report["CPU"]["Core"].isMember("0") &&
      report["CPU"]["Core"]["0"].isMember("MaxClock")) {
    EXPECT_GT(std::stoull(report["CPU"]["Core"]["0"]["MaxClock"].asString()), 100000000u);
  }
}

}  // namespace
}  // namespace launcher
