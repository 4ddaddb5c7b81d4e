#include "platform/fault_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "descriptors.h"
#include "platform/fixed_text.h"

namespace launcher::platform {

namespace {

constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

fault_callback installed_callback = nullptr;
std::atomic<bool> fault_taken{false};
long utc_offset_seconds = 0;
// The handler's own stack on the installing thread (the GUI thread): large enough for the
// callback and the stack walk.
constexpr std::size_t alternate_stack_size = 256 * 1024;
alignas(16) char alternate_stack[alternate_stack_size];

// --- async-signal-safe writing (text is built in a fixed_text) ---

using posix::write_all;

bool write_text(int fd, const char* text) { return write_all(fd, text, std::strlen(text)); }

const char* signal_name(int number) {
  switch (number) {
    case SIGSEGV:
      return "SIGSEGV (invalid memory access)";
    case SIGBUS:
      return "SIGBUS (bus error)";
    case SIGILL:
      return "SIGILL (illegal instruction)";
    case SIGFPE:
      return "SIGFPE (arithmetic fault)";
    default:
      return "signal";
  }
}

// Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
void civil_from_days(long days, int& year, int& month, int& day) {
  days += 719468;
  const long era = (days >= 0 ? days : days - 146096) / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

thread_local bool handling_here = false;

const void* faulting_instruction(const void* context) {
  if (context == nullptr) return nullptr;
  const auto* state = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(state->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(state->uc_mcontext.pc);
#else
  (void)state;
  return nullptr;
#endif
}

extern "C" void on_fault_signal(int number, siginfo_t* info, void* context) {
  if (handling_here) {
    // The handler itself faulted: end now, as the fault would have.
    ::signal(number, SIG_DFL);
    ::raise(number);
    return;
  }
  if (fault_taken.exchange(true)) {
    // Another thread faulted first: it ends the process.
    for (;;) ::pause();
  }
  handling_here = true;
  fault_info fault;
  fault.signal_number = number;
  fault.address = info != nullptr ? info->si_addr : nullptr;
  fault.instruction = faulting_instruction(context);
  if (installed_callback != nullptr) installed_callback(fault);
  // SA_RESETHAND restored the default action: returning runs the faulting instruction again,
  // which now ends the process as the fault would have. A fault raised by kill() is re-raised.
  if (info == nullptr || info->si_code <= 0) ::raise(number);
}

}  // namespace

bool install_fault_handler(fault_callback callback) {
  installed_callback = callback;
  // backtrace() loads the unwinder on its first call, which is not safe in a signal handler.
  void* warm[2];
  (void)::backtrace(warm, 2);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) != nullptr) utc_offset_seconds = local.tm_gmtoff;

  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = alternate_stack_size;
  stack.ss_flags = 0;
  bool ok = ::sigaltstack(&stack, nullptr) == 0;
  struct sigaction action {};
  action.sa_sigaction = on_fault_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
  for (const int number : fault_signals) ok = ::sigaction(number, &action, nullptr) == 0 && ok;
  return ok;
}

// Another thread's stack for the handler: mapped (pages are taken only as they are used), with a
// guard page below it so that a handler that overflows it faults instead of writing elsewhere.
constexpr std::size_t guard_size = 4096;

thread_fault_stack::thread_fault_stack() {
  void* memory = ::mmap(nullptr, guard_size + alternate_stack_size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  (void)::mprotect(memory, guard_size, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + guard_size;
  stack.ss_size = alternate_stack_size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(memory, guard_size + alternate_stack_size);
    return;
  }
  memory_ = memory;
}

thread_fault_stack::~thread_fault_stack() {
  if (memory_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  (void)::sigaltstack(&off, nullptr);
  ::munmap(memory_, guard_size + alternate_stack_size);
}

void keep_thread_fault_stack() { static thread_local const thread_fault_stack stack; }

bool write_crash_report(const char* folder, const fault_info& fault, char* path, std::size_t capacity) {
  if (folder == nullptr || *folder == '\0' || path == nullptr || capacity == 0) return false;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  int fd = -1;
  for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    fixed_text name{path, capacity};
    name.add(folder);
    if (name.size > 0 && path[name.size - 1] != '/') name.add("/");
    name.add("launcher-crash-");
    name.add_unsigned(static_cast<std::uint64_t>(::getpid()));
    name.add("-");
    name.add_unsigned(static_cast<std::uint64_t>(now.tv_sec));
    // A random part: a name taken in advance by any process cannot keep the report out.
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
      random = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull + attempt;
    }
    name.add("-");
    name.add_unsigned(random, 16, 16);
    name.add(".txt");
    if (name.size + 1 >= capacity) return false;  // cut short: not the name asked for
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    path[0] = '\0';
    return false;
  }

  char line_memory[256];
  fixed_text line{line_memory, sizeof line_memory};
  line.add("Crash report of process ");
  line.add_unsigned(static_cast<std::uint64_t>(::getpid()));
  line.add("\nFault: ");
  line.add(signal_name(fault.signal_number));
  line.add(" at address 0x");
  line.add_unsigned(reinterpret_cast<std::uintptr_t>(fault.address), 16);
  line.add("\n");
  bool ok = write_text(fd, line_memory);
  if (fault.instruction != nullptr) {
    // The frames below start in the handler; this is where the thread was.
    ok = write_text(fd, "Faulting instruction: ") && ok;
    void* instruction = const_cast<void*>(fault.instruction);
    ::backtrace_symbols_fd(&instruction, 1, fd);
  }
  ok = write_text(fd, "\nStack of the faulting thread (innermost first):\n") && ok;

  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, fd);

  // The modules and where they are loaded: with them, `addr2line -e MODULE ADDRESS-START`
  // names the source line of any frame above.
  ok = write_text(fd, "\nLoaded modules (/proc/self/maps):\n") && ok;
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(maps, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      ok = write_all(fd, chunk, static_cast<std::size_t>(n)) && ok;
    }
    ::close(maps);
  }
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool append_file_in_signal(const char* path, const char* bytes, std::size_t size, const char* header_when_created) {
  if (path == nullptr || *path == '\0') return false;
  bool created = true;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return false;
  bool ok = true;
  if (created && header_when_created != nullptr) ok = write_text(fd, header_when_created);
  ok = write_all(fd, bytes, size) && ok;
  ::close(fd);
  return ok;
}

local_time local_time_in_signal() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long seconds = static_cast<long long>(now.tv_sec) + utc_offset_seconds;
  long long days = seconds / 86400;
  long long rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  local_time t;
  civil_from_days(static_cast<long>(days), t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

}  // namespace launcher::platform
