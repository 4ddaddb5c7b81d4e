#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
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

// Where the bytes of a name that are not UTF-8 are kept (see from_native).
constexpr std::uint32_t kept_byte_base = 0xDC00;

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
      const std::string parent = result.empty() ? (absolute ? "/" : ".") : to_native(result);
      const std::string candidate = to_native(result.empty() && !absolute ? part : result + L"/" + part);
      if (!exists_exactly(candidate)) {
        if (DIR* dir = ::opendir(parent.c_str())) {
          while (dirent* entry = ::readdir(dir)) {
            const std::wstring name = from_native(entry->d_name);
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

std::string native_path(std::wstring_view path) { return to_native(resolve_path(path)); }

// Names are bytes here: the path takes them as they are.
std::filesystem::path stream_path(std::wstring_view path) { return std::filesystem::path(native_path(path)); }

// A name here is any bytes. What is not UTF-8 is kept byte for byte: each such byte becomes a
// character of its own in U+DC80..U+DCFF (surrogates, which valid UTF-8 never yields), and goes
// back as the same byte, so that a file found under a name is opened, copied and made under that
// very name. Shown as text, such a character reads as U+FFFD.
std::wstring from_native(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length != 0 && i + length <= bytes.size()) {
      const std::string_view sequence = bytes.substr(i, length);
      const std::wstring decoded = from_utf8(sequence);
      if (decoded.size() == 1 && to_utf8(decoded) == sequence) {
        out += decoded;
        i += length;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(kept_byte_base + c));
    ++i;
  }
  return out;
}

std::string to_native(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;  // start of the text not yet written
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool kept_byte = i < text.size() && static_cast<std::uint32_t>(text[i]) >= kept_byte_base + 0x80 &&
                           static_cast<std::uint32_t>(text[i]) <= kept_byte_base + 0xFF;
    if (i < text.size() && !kept_byte) continue;
    out += to_utf8(text.substr(run, i - run));
    if (kept_byte) out.push_back(static_cast<char>(static_cast<std::uint32_t>(text[i]) - kept_byte_base));
    run = i + 1;
  }
  return out;
}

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
