// Processor faults through the process's unhandled-exception filter. The filter only acts on the
// processor's fatal codes (a bad memory access, an illegal instruction, an arithmetic fault, a
// stack overflow); anything else goes on to the filter that was there before.
//
// What runs in the filter may find another thread holding the heap's or the loader's lock: it
// allocates nothing and takes no lock of the C runtime. Module lists and names come from the
// process-status functions, which read the loader's records without its lock; files are written
// with the system's own calls into buffers on the stack.
//
// A stack overflow leaves the faulting thread too little stack for a report: a thread of the
// handler's own, started at installation, writes it while the faulting thread waits.
//
// fault_info::signal_number holds the exception code (0xC0000005 for an access violation).
#include "platform/fault_handler.h"
#include "platform/fixed_text.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>

namespace launcher::platform {

namespace {

fault_callback installed_callback = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
// The local time's distance from UTC when the filter was installed, in the system's 100 ns units.
std::atomic<long long> utc_offset_units{0};

// The fault being handled: its thread, and its record, processor state and stack while the
// callback runs (for the report's stack walk from where the thread was).
std::atomic<DWORD> faulting_thread{0};
const EXCEPTION_RECORD* fault_record = nullptr;
const CONTEXT* fault_context = nullptr;
ULONG_PTR fault_stack_low = 0;
ULONG_PTR fault_stack_high = 0;

// The thread that reports a stack overflow in the faulting thread's place, and its signals.
std::atomic<DWORD> reporting_thread{0};
HANDLE report_requested = nullptr;
HANDLE report_done = nullptr;
constexpr SIZE_T reporting_stack = 256 * 1024;
// How long a thread that overflowed its stack waits for the report before it ends the process.
constexpr DWORD report_wait_ms = 30000;

// Room for the system's exception dispatch on the installing thread's stack after an overflow.
constexpr ULONG stack_guarantee = 64 * 1024;

// Paths the handler converts, in UTF-16 code units.
constexpr int path_units = 1024;

// --- writing without allocation (text is built in a fixed_text) ---

// Wide text as UTF-8 (the report's encoding).
void add_wide(fixed_text& text, const wchar_t* wide, int units) {
  if (units <= 0 || text.size + 1 >= text.capacity) return;
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, units, text.data + text.size,
                                      static_cast<int>(text.capacity - text.size - 1), nullptr, nullptr);
  if (n > 0) text.size += static_cast<std::size_t>(n);
  text.data[text.size] = '\0';
}

bool write_all(HANDLE file, const char* bytes, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool write_text(HANDLE file, const fixed_text& text) { return write_all(file, text.data, text.size); }

// The system's bytes of a path (its ANSI code page, as platform::native_path gives them) as UTF-16.
bool wide_path(const char* path, wchar_t* out, int capacity) {
  const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, out, capacity);
  return n > 0;
}

// The processor's fatal codes by name; null for any other code.
const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION (access violation)";
    case EXCEPTION_IN_PAGE_ERROR:
      return "EXCEPTION_IN_PAGE_ERROR (page could not be read in)";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT (misaligned access)";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (array bounds exceeded)";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION (illegal instruction)";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION (privileged instruction)";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer division by zero)";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW (integer overflow)";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
      return "EXCEPTION_FLT (floating-point fault)";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW (stack overflow)";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
      return "EXCEPTION_NONCONTINUABLE_EXCEPTION (continued after a fatal exception)";
    default:
      return nullptr;
  }
}

bool is_fatal(DWORD code) { return exception_name(code) != nullptr; }

// The loaded modules, read once per report.
struct module_range {
  std::uintptr_t base = 0;
  std::uintptr_t end = 0;
  HMODULE handle = nullptr;
};
constexpr int max_modules = 256;

int list_modules(module_range* modules) {
  HMODULE handles[max_modules];
  DWORD bytes = 0;
  const HANDLE self = ::GetCurrentProcess();
  if (!::K32EnumProcessModules(self, handles, sizeof handles, &bytes)) return 0;
  int count = static_cast<int>(bytes / sizeof(HMODULE));
  if (count > max_modules) count = max_modules;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    MODULEINFO info{};
    if (!::K32GetModuleInformation(self, handles[i], &info, sizeof info)) continue;
    modules[kept].base = reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll);
    modules[kept].end = modules[kept].base + info.SizeOfImage;
    modules[kept].handle = handles[i];
    ++kept;
  }
  return kept;
}

// The module's file name without its folder.
void add_module_name(fixed_text& text, HMODULE module, bool whole_path) {
  wchar_t name[MAX_PATH];
  const DWORD n = whole_path ? ::K32GetModuleFileNameExW(::GetCurrentProcess(), module, name, MAX_PATH)
                             : ::K32GetModuleBaseNameW(::GetCurrentProcess(), module, name, MAX_PATH);
  if (n == 0) {
    text.add("?");
    return;
  }
  add_wide(text, name, static_cast<int>(n));
}

// "0x<address> <module>+0x<offset>"
void add_location(fixed_text& text, std::uintptr_t address, const module_range* modules, int count) {
  text.add_hex(address);
  for (int i = 0; i < count; ++i) {
    if (address < modules[i].base || address >= modules[i].end) continue;
    text.add(" ");
    add_module_name(text, modules[i].handle, false);
    text.add("+");
    text.add_hex(address - modules[i].base);
    return;
  }
}

void write_frame(HANDLE file, std::uintptr_t address, const module_range* modules, int count, bool& ok) {
  char memory[512];
  fixed_text line{memory, sizeof memory};
  line.add("  ");
  add_location(line, address, modules, count);
  line.add("\n");
  ok = write_text(file, line) && ok;
}

#if defined(__x86_64__) || defined(_M_X64)
// The faulting thread's stack from the processor's state at the fault, by the unwind records of
// its modules' functions.
int walk_from_context(const CONTEXT& at_fault, std::uintptr_t* frames, int capacity) {
  const ULONG_PTR low = fault_stack_low;
  const ULONG_PTR high = fault_stack_high;
  CONTEXT context = at_fault;
  int count = 0;
  while (count < capacity && context.Rip != 0) {
    frames[count++] = context.Rip;
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = ::RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A function without unwind records (or a call to nowhere): the return address is on top.
      if (context.Rsp < low || context.Rsp + sizeof(DWORD64) > high || context.Rsp % sizeof(DWORD64) != 0) break;
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      const DWORD64 before = context.Rsp;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                         nullptr);
      if (context.Rsp <= before && context.Rip != 0) break;  // no progress: a damaged stack
    }
    if (context.Rsp < low || context.Rsp > high) break;
  }
  return count;
}
#endif

// Takes the fault for the calling thread, or does not return: a second fault of the handler ends
// the process, another thread's fault waits for the first one's end.
void claim_fault(const EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  const DWORD self = ::GetCurrentThreadId();
  DWORD expected = 0;
  if (!faulting_thread.compare_exchange_strong(expected, self)) {
    // The handler itself faulted: end now, as the fault would have.
    if (expected == self || reporting_thread.load() == self) ::TerminateProcess(::GetCurrentProcess(), code);
    for (;;) ::Sleep(INFINITE);
  }
  fault_record = pointers->ExceptionRecord;
  fault_context = pointers->ContextRecord;
  ::GetCurrentThreadStackLimits(&fault_stack_low, &fault_stack_high);
}

void report_fault() {
  const EXCEPTION_RECORD* record = fault_record;
  const DWORD code = record->ExceptionCode;
  fault_info fault;
  fault.signal_number = static_cast<int>(code);
  fault.instruction = record->ExceptionAddress;
  // An access violation names the address it could not reach; other faults the instruction.
  fault.address = (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) &&
                          record->NumberParameters >= 2
                      ? reinterpret_cast<const void*>(record->ExceptionInformation[1])
                      : record->ExceptionAddress;
  if (installed_callback != nullptr) installed_callback(fault);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  if (record == nullptr || !is_fatal(record->ExceptionCode)) {
    return previous_filter != nullptr ? previous_filter(pointers) : EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD code = record->ExceptionCode;
  claim_fault(pointers);
  report_fault();
  // Ends with the exception code as the exit code, as the system ends such a process, without
  // the system's error dialog and without running any library's exit code in this state.
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// First in line for a stack overflow, while the system's dispatch has used the least of what is
// left: the report is written on the reporting thread's stack.
LONG WINAPI on_stack_overflow(EXCEPTION_POINTERS* pointers) {
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr ||
      pointers->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  claim_fault(pointers);
  if (::SetEvent(report_requested)) (void)::WaitForSingleObject(report_done, report_wait_ms);
  ::TerminateProcess(::GetCurrentProcess(), code);
  return EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI reporting_thread_main(void*) {
  reporting_thread = ::GetCurrentThreadId();
  if (::WaitForSingleObject(report_requested, INFINITE) != WAIT_OBJECT_0) return 1;
  report_fault();
  ::SetEvent(report_done);
  return 0;
}

bool start_reporting_thread() {
  if (report_requested != nullptr) return true;  // installed before
  report_requested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (report_requested == nullptr || report_done == nullptr) return false;
  const HANDLE thread =
      ::CreateThread(nullptr, reporting_stack, reporting_thread_main, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  ::CloseHandle(thread);
  return ::AddVectoredExceptionHandler(1, on_stack_overflow) != nullptr;
}

long long now_units() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return static_cast<long long>((static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Seconds from 1601-01-01 to 1970-01-01.
constexpr long long unix_epoch_seconds = 11644473600LL;

}  // namespace

bool install_fault_handler(fault_callback callback) {
  installed_callback = callback;
  const long long utc = now_units();
  FILETIME utc_time{static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
  FILETIME local_time{};
  if (::FileTimeToLocalFileTime(&utc_time, &local_time)) {
    const long long local =
        static_cast<long long>((static_cast<unsigned long long>(local_time.dwHighDateTime) << 32) | local_time.dwLowDateTime);
    utc_offset_units = local - utc;
  }
  // Loads the process-status functions' code now, not in the handler.
  module_range warm[max_modules];
  (void)list_modules(warm);
  // A stack overflow is reported by a thread of its own; the guarantee only leaves the system's
  // dispatch room on this thread, so that it reaches the hand-over.
  ULONG guarantee = stack_guarantee;
  (void)::SetThreadStackGuarantee(&guarantee);
  bool ok = start_reporting_thread();
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = ::SetUnhandledExceptionFilter(on_unhandled_exception);
  if (previous != on_unhandled_exception) previous_filter = previous;
  return ok;
}

bool write_crash_report(const char* folder, const fault_info& fault, char* path, std::size_t capacity) {
  if (folder == nullptr || *folder == '\0' || path == nullptr || capacity == 0) return false;
  const DWORD pid = ::GetCurrentProcessId();
  const long long seconds = now_units() / 10000000 - unix_epoch_seconds;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    fixed_text name{path, capacity};
    name.add(folder);
    if (name.size > 0 && path[name.size - 1] != '\\' && path[name.size - 1] != '/') name.add("\\");
    name.add("launcher-crash-");
    name.add_unsigned(pid);
    name.add("-");
    name.add_unsigned(static_cast<std::uint64_t>(seconds));
    if (attempt > 0) {
      name.add("-");
      name.add_unsigned(attempt);
    }
    name.add(".txt");
    if (name.size + 1 >= capacity) break;  // cut short: not the name asked for
    wchar_t wide[path_units];
    if (!wide_path(path, wide, path_units)) break;
    // A new file of its own (never one that was there); the folder's permissions are the user's.
    file = ::CreateFileW(wide, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    path[0] = '\0';
    return false;
  }

  module_range modules[max_modules];
  const int module_count = list_modules(modules);
  const DWORD self = ::GetCurrentThreadId();
  const bool in_fault = fault_context != nullptr && (faulting_thread.load() == self || reporting_thread.load() == self);
  const auto code = static_cast<DWORD>(fault.signal_number);

  char memory[768];
  fixed_text line{memory, sizeof memory};
  line.add("Crash report of process ");
  line.add_unsigned(pid);
  line.add("\nFault: ");
  const char* name = exception_name(code);
  line.add(name != nullptr ? name : "exception");
  line.add(" ");
  line.add_hex(code);
  if (in_fault && code == EXCEPTION_ACCESS_VIOLATION && fault_record->NumberParameters >= 2) {
    const ULONG_PTR kind = fault_record->ExceptionInformation[0];
    line.add(kind == 0 ? ", reading" : kind == 1 ? ", writing" : kind == 8 ? ", executing" : ",");
  }
  line.add(" at address ");
  line.add_hex(reinterpret_cast<std::uintptr_t>(fault.address));
  line.add("\n");
  if (fault.instruction != nullptr) {
    line.add("Faulting instruction: ");
    add_location(line, reinterpret_cast<std::uintptr_t>(fault.instruction), modules, module_count);
    line.add("\n");
  }
  line.add("\nStack of the faulting thread (innermost first):\n");
  bool ok = write_text(file, line);

  std::uintptr_t frames[128];
  int frame_count = 0;
#if defined(__x86_64__) || defined(_M_X64)
  if (in_fault) frame_count = walk_from_context(*fault_context, frames, 128);
#endif
  if (frame_count == 0) {
    // Not on the faulting thread in its handler: the stack from here.
    void* here[62];  // the system's limit for one capture
    frame_count = ::RtlCaptureStackBackTrace(0, 62, here, nullptr);
    for (int i = 0; i < frame_count; ++i) frames[i] = reinterpret_cast<std::uintptr_t>(here[i]);
  }
  for (int i = 0; i < frame_count; ++i) write_frame(file, frames[i], modules, module_count, ok);

  // The modules and where they are loaded: an address above, less its module's base, is the
  // offset to look up in that module's debugging information.
  line.size = 0;
  line.add("\nLoaded modules (base, size, file):\n");
  ok = write_text(file, line) && ok;
  for (int i = 0; i < module_count; ++i) {
    line.size = 0;
    line.add("  ");
    line.add_hex(modules[i].base);
    line.add(" ");
    line.add_hex(modules[i].end - modules[i].base);
    line.add(" ");
    add_module_name(line, modules[i].handle, true);
    line.add("\n");
    ok = write_text(file, line) && ok;
  }
  ok = ::CloseHandle(file) != 0 && ok;
  return ok;
}

bool append_file_in_signal(const char* path, const char* bytes, std::size_t size, const char* header_when_created) {
  if (path == nullptr || *path == '\0') return false;
  wchar_t wide[path_units];
  if (!wide_path(path, wide, path_units)) return false;
  // A link at the path is opened as itself, and then refused.
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  bool created = true;
  HANDLE file = ::CreateFileW(wide, FILE_APPEND_DATA, share, nullptr, CREATE_NEW, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    file = ::CreateFileW(wide, FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(file);
    return false;
  }
  bool ok = true;
  if (created && header_when_created != nullptr) {
    std::size_t n = 0;
    while (header_when_created[n] != '\0') ++n;
    ok = write_all(file, header_when_created, n);
  }
  ok = write_all(file, bytes, size) && ok;
  ::CloseHandle(file);
  return ok;
}

local_time local_time_in_signal() {
  const long long units = now_units() + utc_offset_units.load();
  const FILETIME local{static_cast<DWORD>(units), static_cast<DWORD>(static_cast<unsigned long long>(units) >> 32)};
  SYSTEMTIME t{};
  local_time out;
  if (!::FileTimeToSystemTime(&local, &t)) return out;
  out.year = t.wYear;
  out.month = t.wMonth;
  out.day = t.wDay;
  out.hour = t.wHour;
  out.minute = t.wMinute;
  out.second = t.wSecond;
  return out;
}

// A stack overflow on any thread is reported by the handler's own thread: nothing to prepare.
thread_fault_stack::thread_fault_stack() = default;
thread_fault_stack::~thread_fault_stack() = default;
void keep_thread_fault_stack() {}

}  // namespace launcher::platform
