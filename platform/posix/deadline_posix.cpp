#include "platform/deadline.h"
#include "platform/fault_handler.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace launcher::platform {

namespace {

// The signal only interrupts: a handler that does nothing, installed without SA_RESTART, makes
// the interrupted system call return with EINTR.
constexpr int interrupt_signal = SIGALRM;

extern "C" void on_interrupt_signal(int) {}

}  // namespace

bool run_with_deadline(int timeout_ms, const std::function<void()>& call) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = on_interrupt_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(interrupt_signal, &action, &previous);
  sigset_t unblocked;
  sigset_t previous_mask;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, interrupt_signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblocked, &previous_mask);

  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool expired = false;
  const pthread_t caller = ::pthread_self();
  std::thread watchdog([&] {
    const thread_fault_stack fault_stack;
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done; })) return;
    expired = true;
    // Repeated: a signal that arrives between two waits of the call interrupts nothing.
    while (!done) {
      ::pthread_kill(caller, interrupt_signal);
      changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; });
    }
  });
  call();
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(interrupt_signal, &previous, nullptr);
  return expired;
}

}  // namespace launcher::platform
