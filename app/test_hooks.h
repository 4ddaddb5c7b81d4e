// Triggers for the end-to-end tests of the launcher's error paths: a processor fault and an
// exception thrown from an event handler, chosen by VELQO_TEST_FAULT. Only a build configured
// with VELQO_TEST_HOOKS has them; in any other build this does nothing.
#pragma once

namespace launcher {

#ifdef VELQO_TEST_HOOKS
// Reads VELQO_TEST_FAULT once start-up has shown the frame: "fault" faults on the GUI thread,
// "thread_fault" on a thread of its own, "stack_overflow" uses up the GUI thread's stack,
// "thread_stack_overflow" that of a thread of its own, "on_request" faults on a thread of its own
// once the file VELQO_TEST_FAULT_REQUEST exists, "throw" throws from a timer's event handler.
// VELQO_TEST_HARDWARE_REPORT names a file that receives the hardware report as JSON.
void arm_test_hooks();
#else
inline void arm_test_hooks() {}
#endif

}  // namespace launcher
