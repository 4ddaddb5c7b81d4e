// On Windows a program gets one command line; it is recorded as the system passed it, and split
// as the C runtime's rules split it. Texts are recorded in UTF-8.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include "sample_game.h"

namespace {

// Collects the start facts from the system instead of main's arguments, which are ignored. Each
// wide text goes through utf8 and then json_escape before it is joined into the members.
std::string utf8(const wchar_t* text) {
  // With length -1 the count includes the terminator, so 1 means empty text and 0 a failure; "é"
  // gives 3 and a string of 2 bytes.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

DWORD parent_process_id() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  // Walks the snapshot for this process's own entry, which holds its parent's id; without one the
  // result stays 0.
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  return parent;
}

}  // namespace

std::string start_facts(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(line, &count);
  std::string json = "\"command_line\":\"" + json_escape(utf8(line)) + "\",\"program\":\"";
  json += count > 0 ? json_escape(utf8(arguments[0])) : std::string();
  json += "\",\"arguments\":[";
  for (int i = 1; i < count; ++i) {
    if (i > 1) json += ",";
    json += "\"" + json_escape(utf8(arguments[i])) + "\"";
  }
  ::LocalFree(arguments);
  wchar_t folder[MAX_PATH + 1] = {};
  (void)::GetCurrentDirectoryW(MAX_PATH + 1, folder);
  json += "],\"working_folder\":\"" + json_escape(utf8(folder)) + "\",\"pid\":" +
          std::to_string(::GetCurrentProcessId()) + ",\"parent_pid\":" + std::to_string(parent_process_id());
  return json;
}
