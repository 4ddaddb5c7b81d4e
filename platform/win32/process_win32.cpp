// Processes on Windows: a program is started from its path and a command line quoted by the
// platform's rules, an elevation request goes through the shell's "runas" verb, and the
// system's own splitter reads argument texts.
#include "platform/process.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/paths.h"

namespace launcher::platform {

namespace {

// Joins the quoted arguments with single blanks and no program name in front. The elevated start
// passes the result as it is, while start_process puts the quoted program before it.
std::wstring argument_text(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const auto& a : arguments) {
    if (!text.empty()) text.push_back(L' ');
    text += quote_argument(a);
  }
  return text;
}

// Stores the handles as plain integers, with 0 for none. Ownership passes to info, and
// close_process must release it later.
void fill(process_info& info, HANDLE process, HANDLE thread, DWORD process_id, DWORD thread_id) {
  info.process_handle = reinterpret_cast<std::intptr_t>(process);
  info.thread_handle = reinterpret_cast<std::intptr_t>(thread);
  info.process_id = process_id;
  info.thread_id = thread_id;
}

HANDLE handle_of(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// On success info owns both the process and the thread handle. On failure only error is set and
// info keeps its old contents.
bool start_process_command_line(const std::wstring& program, const std::wstring& command_line,
                                const std::wstring& working_folder, process_info& info, long& error) {
  const std::wstring path = resolve_path(program);
  // The system may write into the command line it is given.
  std::wstring line = command_line;
  // An empty folder becomes a null pointer in the call below, which makes the program start in the
  // caller's current folder.
  const std::wstring folder = resolve_path(working_folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
    error = static_cast<long>(::GetLastError());
    return false;
  }
  fill(info, started.hProcess, started.hThread, started.dwProcessId, started.dwThreadId);
  return true;
}

bool start_process(const std::wstring& program, const std::vector<std::wstring>& arguments,
                   const std::wstring& working_folder, process_info& info, long& error) {
  // By convention the first word of a command line is the program itself, so the path is put there
  // too, although CreateProcessW gets it separately. Arguments a and b give the path, a blank,
  // then "a b".
  std::wstring command_line = quote_argument(resolve_path(program));
  if (!arguments.empty()) command_line += L" " + argument_text(arguments);
  return start_process_command_line(program, command_line, working_folder, info, error);
}

// Takes the program and its parameters apart, as the shell wants them. A user who declines the
// elevation prompt makes the call fail, and error then holds the system's code for that.
bool start_process_elevated(const std::wstring& program, const std::vector<std::wstring>& arguments,
                            const std::wstring& working_folder, process_info& info, long& error) {
  const std::wstring path = resolve_path(program);
  const std::wstring parameters = argument_text(arguments);
  const std::wstring folder = resolve_path(working_folder);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // Without NOCLOSEPROCESS no process handle comes back to wait on. NOASYNC keeps the call from
  // returning before the launch is finished, and NO_UI leaves reporting an error to the caller.
  request.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"runas";
  request.lpFile = path.c_str();
  request.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  request.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&request)) {
    error = static_cast<long>(::GetLastError());
    return false;
  }
  // The shell may succeed without handing over a process. Handle and id are then 0, which
  // wait_process answers with false. There is never a thread handle here.
  const DWORD id = request.hProcess != nullptr ? ::GetProcessId(request.hProcess) : 0;
  fill(info, request.hProcess, nullptr, id, 0);
  return true;
}

process_status poll_process(const process_info& info, std::uint32_t& exit_code, long& error) {
  // A timeout of zero only looks at the state and returns at once. Asking the wait first, not the
  // exit code, keeps a program that ended with 259 (STILL_ACTIVE) from passing for a running one.
  const DWORD wait = ::WaitForSingleObject(handle_of(info.process_handle), 0);
  if (wait == WAIT_TIMEOUT) return process_status::running;
  DWORD code = 0;
  if (wait != WAIT_OBJECT_0 || !::GetExitCodeProcess(handle_of(info.process_handle), &code)) {
    error = static_cast<long>(::GetLastError());
    return process_status::failed;
  }
  exit_code = code;
  return process_status::ended;
}

// Blocks without limit until the process ends. exit_code is written only when true is returned.
bool wait_process(const process_info& info, std::uint32_t& exit_code) {
  if (info.process_handle == 0) return false;
  if (::WaitForSingleObject(handle_of(info.process_handle), INFINITE) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_of(info.process_handle), &code)) return false;
  exit_code = code;
  return true;
}

// Releases the handles without ending the process. Zeroing them makes a second call harmless; the
// ids stay readable.
void close_process(process_info& info) {
  if (info.thread_handle != 0) ::CloseHandle(handle_of(info.thread_handle));
  if (info.process_handle != 0) ::CloseHandle(handle_of(info.process_handle));
  info.process_handle = 0;
  info.thread_handle = 0;
}

int system_major_version() {
  OSVERSIONINFOW version{};
  // The system reads this size to tell which structure it was given, so it must be set before the
  // call. A result of 0 means the query failed.
  version.dwOSVersionInfoSize = sizeof version;
  if (!::GetVersionExW(&version)) return 0;
  return static_cast<int>(version.dwMajorVersion);
}

std::vector<std::wstring> split_command_line(std::wstring_view text) {
  // The system reads the first word as the program's name by rules of its own; a stand-in
  // name in front makes every word of the text an argument.
  const std::wstring line = L"x " + std::wstring(text);
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> out;
  if (words == nullptr) return out;
  for (int i = 1; i < count; ++i) out.emplace_back(words[i]);
  ::LocalFree(words);
  return out;
}

}  // namespace launcher::platform
