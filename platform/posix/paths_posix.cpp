#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/utf8.h"

namespace launcher::platform {

namespace {

bool same_name_ignoring_case(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

bool exists_exactly(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

wchar_t path_separator() { return L'/'; }

std::wstring join_path(std::wstring_view a, std::wstring_view b) {
  std::wstring out(a);
  if (!out.empty() && out.back() != path_separator()) out.push_back(path_separator());
  out.append(b);
  return out;
}

std::wstring directory_part(std::wstring_view path) {
  const auto pos = path.find_last_of(path_separator());
  if (pos == std::wstring_view::npos) return {};
  return std::wstring(path.substr(0, pos));
}

std::wstring file_name_part(std::wstring_view path) {
  const auto pos = path.find_last_of(path_separator());
  if (pos == std::wstring_view::npos) return std::wstring(path);
  return std::wstring(path.substr(pos + 1));
}

std::wstring resolve_path(std::wstring_view path) {
  if (path.empty()) return {};
  const bool absolute = path.front() == L'/';
  std::vector<std::wstring> parts;
  std::wstring current;
  for (wchar_t c : path) {
    if (c == L'/') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  std::wstring result;
  bool first = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::wstring part = parts[i];
    if (i == 0 && absolute) {  // the empty text before the leading separator
      result = L"";
      first = false;
      continue;
    }
    if (!part.empty() && part != L"." && part != L"..") {
      const std::string parent = result.empty() ? (absolute ? "/" : ".") : to_utf8(result);
      const std::string candidate = to_utf8(result.empty() && !absolute ? part : result + L"/" + part);
      if (!exists_exactly(candidate)) {
        if (DIR* dir = ::opendir(parent.c_str())) {
          while (dirent* entry = ::readdir(dir)) {
            const std::wstring name = from_utf8(entry->d_name);
            if (same_name_ignoring_case(name, part)) {
              part = name;
              break;
            }
          }
          ::closedir(dir);
        }
      }
    }
    if (first) {
      result = part;
      first = false;
    } else {
      result += L"/";
      result += part;
    }
  }
  return result;
}

std::string native_path(std::wstring_view path) { return to_utf8(resolve_path(path)); }

// Names are bytes here: the path takes them as they are.
std::filesystem::path stream_path(std::wstring_view path) { return std::filesystem::path(native_path(path)); }

std::wstring from_native(std::string_view bytes) { return from_utf8(bytes); }

std::string to_native(std::wstring_view text) { return to_utf8(text); }

bool directory_exists(std::wstring_view path) {
  struct stat st {};
  return ::stat(native_path(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool file_exists(std::wstring_view path) {
  struct stat st {};
  return ::lstat(native_path(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool make_directory(std::wstring_view path) {
  const std::string p = native_path(path);
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_directory_path(std::wstring_view path) {
  if (path.empty()) return false;
  if (directory_exists(path)) return true;
  const std::wstring parent = directory_part(path);
  if (!parent.empty() && !directory_exists(parent) && !make_directory_path(parent)) return false;
  return make_directory(path);
}

bool remove_file(std::wstring_view path) { return ::unlink(native_path(path).c_str()) == 0; }

bool rename_file(std::wstring_view from, std::wstring_view to) {
  return ::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

}  // namespace launcher::platform
