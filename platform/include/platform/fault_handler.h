// Processor faults (a bad memory access, an illegal instruction, a division by zero) of any
// thread: a handler of the process's own, and the few things it may do in that state.
//
// The handler runs in signal context, possibly while the faulting thread holds the allocator's
// or another library's lock: everything it calls must be async-signal-safe. The functions below
// marked so are; nothing else of this layer is.
#pragma once

#include <cstddef>

#include "platform/clock.h"

namespace launcher::platform {

struct fault_info {
  int signal_number = 0;
  const void* address = nullptr;      // the address the fault concerns, where the system names one
  const void* instruction = nullptr;  // the faulting instruction, where the processor's state tells it
};

using fault_callback = void (*)(const fault_info& fault);

// Installs `callback` for processor faults. It runs once, on the faulting thread (on a stack of
// its own on the thread that installed it and on threads holding a thread_fault_stack, so that a
// stack overflow there is caught too); a
// second fault while it runs is not handled again. When it returns, the fault's default action
// ends the process. False when the handlers could not be installed.
bool install_fault_handler(fault_callback callback);

// The handler's own stack for the calling thread while this object lives, so that a stack
// overflow on that thread is reported too (the installing thread has one for good). Every thread
// the launcher starts makes one first; threads that libraries start have none.
class thread_fault_stack {
 public:
  thread_fault_stack();
  ~thread_fault_stack();
  thread_fault_stack(const thread_fault_stack&) = delete;
  thread_fault_stack& operator=(const thread_fault_stack&) = delete;

 private:
  void* memory_ = nullptr;
};

// Gives the calling thread a thread_fault_stack until the thread ends: for a thread a library
// started, on which the launcher gets to run code (a task posted to its event loop).
void keep_thread_fault_stack();

// Async-signal-safe. Writes a crash report into a new file in `folder`: the fault, the stack of
// the calling thread (function names where the program exports them) and the process's loaded
// modules, for resolving the addresses afterwards. The file's path goes to `path`
// (NUL-terminated). False when no report was written.
bool write_crash_report(const char* folder, const fault_info& fault, char* path, std::size_t capacity);

// Async-signal-safe. Appends the bytes to the private file at `path` (created 0600 with
// `header_when_created` first; a link at the path is not followed).
bool append_file_in_signal(const char* path, const char* bytes, std::size_t size, const char* header_when_created);

// Async-signal-safe. The local time now, on the offset from UTC that the machine had when the
// handlers were installed.
[[nodiscard]] local_time local_time_in_signal();

}  // namespace launcher::platform
