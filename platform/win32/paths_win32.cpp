// Paths on Windows: a backslash is the separator and a slash is read as one too; names compare
// without regard to case in the file system itself, and resolving a path gives each existing
// component the case it has on disk.
#include "platform/paths.h"

#include <windows.h>

#include <string>
#include <vector>

namespace launcher::platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool same_name_ignoring_case(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The name the folder holds for `name` (the case on disk), or nothing.
bool name_on_disk(const std::wstring& folder, const std::wstring& name, std::wstring& found) {
  // A pattern character would make the search match other names.
  if (name.find_first_of(L"*?") != std::wstring::npos) return false;
  std::wstring probe = folder;
  if (!probe.empty() && !is_separator(probe.back()) && probe.back() != L':') probe.push_back(L'\\');
  probe += name;
  WIN32_FIND_DATAW data{};
  HANDLE search = ::FindFirstFileExW(probe.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  // A match through the short (8.3) name is not the name as written.
  if (!same_name_ignoring_case(data.cFileName, name)) return false;
  found = data.cFileName;
  return true;
}

int narrow_units(UINT code_page, std::wstring_view text) {
  return ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
}

DWORD attributes_of(std::wstring_view path) { return ::GetFileAttributesW(resolve_path(path).c_str()); }

}  // namespace

wchar_t path_separator() { return L'\\'; }

std::wstring join_path(std::wstring_view a, std::wstring_view b) {
  std::wstring out(a);
  if (!out.empty() && !is_separator(out.back())) out.push_back(path_separator());
  out.append(b);
  return out;
}

std::wstring directory_part(std::wstring_view path) {
  const auto pos = path.find_last_of(L"\\/");
  if (pos == std::wstring_view::npos) return {};
  return std::wstring(path.substr(0, pos));
}

std::wstring file_name_part(std::wstring_view path) {
  const auto pos = path.find_last_of(L"\\/");
  if (pos == std::wstring_view::npos) return std::wstring(path);
  return std::wstring(path.substr(pos + 1));
}

std::wstring resolve_path(std::wstring_view path) {
  if (path.empty()) return {};
  // The root is kept as written: "\\server\share", "C:\", "C:", "\" or nothing (relative).
  std::wstring root;
  std::size_t i = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    root = L"\\\\";
    i = 2;
    for (int part = 0; part < 2 && i < path.size(); ++part) {
      while (i < path.size() && !is_separator(path[i])) root.push_back(path[i++]);
      if (i < path.size()) {
        root.push_back(L'\\');
        ++i;
      }
    }
  } else if (path.size() >= 2 && path[1] == L':') {
    root.assign(path.substr(0, 2));
    i = 2;
    if (i < path.size() && is_separator(path[i])) {
      root.push_back(L'\\');
      ++i;
    }
  } else if (is_separator(path[0])) {
    root = L"\\";
    i = 1;
  }
  std::vector<std::wstring> parts(1);
  for (; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      parts.emplace_back();
    } else {
      parts.back().push_back(path[i]);
    }
  }
  std::wstring result = root;
  bool first = true;
  for (auto& part : parts) {
    std::wstring on_disk;
    if (!part.empty() && part != L"." && part != L".." && name_on_disk(result, part, on_disk)) part = on_disk;
    if (!first) result.push_back(L'\\');
    first = false;
    result += part;
  }
  return result;
}

std::string native_path(std::wstring_view path) { return to_native(resolve_path(path)); }

std::filesystem::path stream_path(std::wstring_view path) { return std::filesystem::path(resolve_path(path)); }

// The system's narrow calls (and the C runtime's) read text in the ANSI code page.
std::string to_native(std::wstring_view text) {
  const int n = narrow_units(CP_ACP, text);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring from_native(std::string_view bytes) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

bool directory_exists(std::wstring_view path) {
  const DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool file_exists(std::wstring_view path) {
  const DWORD a = attributes_of(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool make_directory(std::wstring_view path) {
  const std::wstring p = resolve_path(path);
  if (::CreateDirectoryW(p.c_str(), nullptr)) return true;
  return ::GetLastError() == ERROR_ALREADY_EXISTS && directory_exists(p);
}

bool make_directory_path(std::wstring_view path) {
  if (path.empty()) return false;
  if (directory_exists(path)) return true;
  const std::wstring parent = directory_part(path);
  if (!parent.empty() && !directory_exists(parent) && !make_directory_path(parent)) return false;
  return make_directory(path);
}

bool remove_file(std::wstring_view path) { return ::DeleteFileW(resolve_path(path).c_str()) != 0; }

bool rename_file(std::wstring_view from, std::wstring_view to) {
  return ::MoveFileExW(resolve_path(from).c_str(), resolve_path(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace launcher::platform
