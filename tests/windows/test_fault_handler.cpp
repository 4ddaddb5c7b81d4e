// The fault handler on Windows: a child (this program, started with a word) installs it as the
// launcher does and faults; its crash report lands in the temporary folder with the exception,
// the faulting thread's stack and the loaded modules, and the process ends with the exception's
// code. The report written outside a fault carries the calling stack.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/fatal_errors.h"
#include "flows/single_instance.h"
#include "platform/fault_handler.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// --- the child's faults ---

int* volatile nowhere = nullptr;

__attribute__((noinline)) void write_through_null() { *nowhere = 1; }

volatile bool keep_going = true;

__attribute__((noinline)) int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  return keep_going ? recurse(depth + 1) + frame[0] : 0;
}

int run_child(const char* word) {
  prepare_fatal_exception_record(nullptr);
  if (!platform::install_fault_handler(record_fatal_exception)) return 2;
  if (std::strcmp(word, "null-write") == 0) write_through_null();
  if (std::strcmp(word, "stack-overflow") == 0) return recurse(0);
  return 3;
}

// --- the tests ---

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

class fault_handler_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system's temporary folder for this process and its children: shared on a real machine,
    // so no report may go there.
    temporary = home.path() / "tmp";
    fs::create_directories(temporary);
    for (const char* name : {"TMP", "TEMP"}) {
      ASSERT_EQ(::setenv(name, platform::to_native(temporary.wstring()).c_str(), 1), 0);
    }
    // Reports go to the user's private folder, which outlives the sandbox: start without any.
    reports = fs::path(private_runtime_folder());
    ASSERT_FALSE(reports.empty());
    for (const auto& file : report_files()) fs::remove(file);
  }
  void TearDown() override {
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
  }
  std::vector<fs::path> report_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(reports)) {
      if (entry.path().filename().string().rfind("launcher-crash-", 0) == 0) files.push_back(entry.path());
    }
    return files;
  }
  // Runs this program as a child that faults with `word`; its exit code, within a time budget.
  std::uint32_t run_faulting_child(const std::wstring& word) {
    platform::process_info info;
    long error = 0;
    EXPECT_TRUE(platform::start_process(platform::executable_path(), {L"--fault-child", word},
                                        home.path().wstring(), info, error))
        << error;
    std::uint32_t code = 0xDEAD;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::process_status status = platform::process_status::running;
    while ((status = platform::poll_process(info, code, error)) == platform::process_status::running &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status == platform::process_status::running) {
      ::TerminateProcess(reinterpret_cast<HANDLE>(info.process_handle), 1);
      ADD_FAILURE() << "the faulting child did not end in time";
    }
    platform::close_process(info);
    return code;
  }
  testing::sandbox_home home;
  fs::path temporary;
  fs::path reports;
};

TEST_F(fault_handler_test, a_null_write_leaves_a_report_with_the_exception_stack_and_modules) {
  EXPECT_EQ(run_faulting_child(L"null-write"), static_cast<std::uint32_t>(EXCEPTION_ACCESS_VIOLATION));
  const auto files = report_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_EQ(files[0].filename().string().rfind("launcher-crash-", 0), 0u) << files[0];
  const std::string report = testing::read_file(files[0]);
  const std::string folded = lower(report);
  EXPECT_NE(report.find("Fault: EXCEPTION_ACCESS_VIOLATION (access violation) 0xc0000005, writing at address 0x0\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Faulting instruction: 0x"), std::string::npos) << report;
  // The walk starts where the thread was: the faulting function, then its callers in this program.
  const auto stack = report.find("Stack of the faulting thread (innermost first):\n");
  const auto modules = report.find("Loaded modules");
  ASSERT_NE(stack, std::string::npos) << report;
  ASSERT_NE(modules, std::string::npos) << report;
  const std::string frames = lower(report.substr(stack, modules - stack));
  std::size_t own_frames = 0;
  for (std::size_t at = 0; (at = frames.find("test_fault_handler.exe+", at)) != std::string::npos; ++at) ++own_frames;
  EXPECT_GE(own_frames, 3u) << report;
  const std::string module_list = folded.substr(modules);
  EXPECT_NE(module_list.find("test_fault_handler.exe"), std::string::npos) << report;
  EXPECT_NE(module_list.find("ntdll.dll"), std::string::npos) << report;
  EXPECT_NE(module_list.find("kernel32.dll"), std::string::npos) << report;
}

TEST_F(fault_handler_test, a_stack_overflow_is_reported_by_the_handler_thread) {
  EXPECT_EQ(run_faulting_child(L"stack-overflow"), static_cast<std::uint32_t>(EXCEPTION_STACK_OVERFLOW));
  const auto files = report_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(fs::is_empty(temporary));
  const std::string report = testing::read_file(files[0]);
  EXPECT_NE(report.find("Fault: EXCEPTION_STACK_OVERFLOW (stack overflow) 0xc00000fd"), std::string::npos) << report;
  EXPECT_NE(report.find("Loaded modules"), std::string::npos) << report;
}

TEST_F(fault_handler_test, a_report_outside_a_fault_carries_the_calling_stack) {
  platform::fault_info fault;
  fault.signal_number = static_cast<int>(EXCEPTION_INT_DIVIDE_BY_ZERO);
  fault.address = reinterpret_cast<const void*>(0x10);
  char path[4096];
  const std::string folder = platform::native_path(reports.wstring());
  ASSERT_TRUE(platform::write_crash_report(folder.c_str(), fault, path, sizeof path));
  const auto files = report_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(fs::equivalent(files[0], platform::from_native(path))) << path;
  const std::string report = testing::read_file(files[0]);
  EXPECT_NE(report.find("EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero) 0xc0000094 at address 0x10\n"),
            std::string::npos)
      << report;
  EXPECT_NE(lower(report).find("test_fault_handler.exe+"), std::string::npos) << report;
  // A second report in the same second gets a name of its own.
  char second[4096];
  ASSERT_TRUE(platform::write_crash_report(folder.c_str(), fault, second, sizeof second));
  EXPECT_STRNE(path, second);
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fault-child") == 0) return launcher::run_child(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
