#include "test_hooks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <json/json.h>

#include "hardware/hardware_report.h"
#include "platform/fault_handler.h"
#include "platform/files.h"
#include "platform/hardware.h"
#include "platform/utf8.h"

// Named in the crash report's stack: exported (the launcher links with -rdynamic), not inlined.
extern "C" __attribute__((noinline)) void velqo_test_forced_fault() {
  static volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Recurses until the thread's stack is used up (the bound is never reached).
extern "C" __attribute__((noinline)) int velqo_test_stack_overflow(long depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth == std::numeric_limits<long>::max()) return frame[0];
  return velqo_test_stack_overflow(depth + 1) + frame[0];
}

namespace launcher {

namespace {

// Throws from its timer's event handler, as a fault in the launcher's own handlers would.
class throwing_handler final : public wxEvtHandler {
 public:
  throwing_handler() : timer_(this) {
    Bind(wxEVT_TIMER, [](wxTimerEvent&) { throw std::runtime_error("thrown by a test from an event handler"); });
    timer_.StartOnce(300);
  }

 private:
  wxTimer timer_;
};

}  // namespace

void arm_test_hooks() {
  // The hardware report as the application check builds it, for a test to compare with the
  // machine (the check itself keeps it to itself).
  if (const char* report_path = std::getenv("VELQO_TEST_HARDWARE_REPORT")) {
    Json::StreamWriterBuilder writer;
    if (std::FILE* out = platform::open_file(platform::from_utf8(report_path), "wb")) {
      const std::string text = Json::writeString(writer, build_hardware_report(platform::system_hardware()));
      (void)std::fwrite(text.data(), 1, text.size(), out);
      (void)std::fclose(out);
    }
  }
  const char* what = std::getenv("VELQO_TEST_FAULT");
  if (what == nullptr) return;
  if (std::strcmp(what, "fault") == 0) {
    wxTheApp->CallAfter([] { velqo_test_forced_fault(); });
  } else if (std::strcmp(what, "thread_fault") == 0) {
    wxTheApp->CallAfter([] { std::thread(velqo_test_forced_fault).join(); });
  } else if (std::strcmp(what, "stack_overflow") == 0) {
    wxTheApp->CallAfter([] { (void)velqo_test_stack_overflow(0); });
  } else if (std::strcmp(what, "thread_stack_overflow") == 0) {
    wxTheApp->CallAfter([] {
      std::thread([] {
        const platform::thread_fault_stack fault_stack;
        (void)velqo_test_stack_overflow(0);
      }).join();
    });
  } else if (std::strcmp(what, "on_request") == 0) {
    // Faults on a thread of its own as soon as the file VELQO_TEST_FAULT_REQUEST exists: at any
    // moment the test chooses, also while the GUI thread waits for a program it started.
    const char* request = std::getenv("VELQO_TEST_FAULT_REQUEST");
    if (request == nullptr || *request == '\0') return;
    std::thread([path = std::filesystem::path(request)] {
      const platform::thread_fault_stack fault_stack;
      std::error_code ec;
      while (!std::filesystem::exists(path, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      velqo_test_forced_fault();
    }).detach();
  } else if (std::strcmp(what, "throw") == 0) {
    new throwing_handler;  // kept until the process ends; its timer fires once
  }
}

}  // namespace launcher
