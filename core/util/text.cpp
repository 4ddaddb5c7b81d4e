#include "util/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include <wx/translation.h>

#include "platform/utf8.h"

namespace launcher {

std::wstring widen(std::string_view text) { return platform::from_utf8(text); }

std::string narrow(std::wstring_view text) { return platform::to_utf8(text); }

namespace {

// The C library's wide printf takes "%s" as a narrow text; the launcher's formats say "%hs".
std::wstring adapt_format(const wchar_t* format) {
  std::wstring f(format);
  std::wstring out;
  out.reserve(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == L'%' && i + 2 < f.size() && f[i + 1] == L'h' && f[i + 2] == L's') {
      out += L"%s";
      i += 2;
    } else if (f[i] == L'%' && i + 1 < f.size() && f[i + 1] == L'%') {
      out += L"%%";
      ++i;
    } else {
      out.push_back(f[i]);
    }
  }
  return out;
}

}  // namespace

std::wstring vwformat(const wchar_t* format, std::va_list args) {
  const std::wstring f = adapt_format(format);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    std::va_list copy;
    va_copy(copy, args);
    const int n = std::vswprintf(buffer.data(), buffer.size(), f.c_str(), copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) return std::wstring(buffer.data(), static_cast<std::size_t>(n));
    if (buffer.size() > (1u << 24)) return std::wstring(f);
    buffer.resize(buffer.size() * 4);
  }
}

std::wstring wformat(const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::wstring out = vwformat(format, args);
  va_end(args);
  return out;
}

std::string nformat(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

std::wstring tr(const wchar_t* text) { return wxGetTranslation(text).ToStdWstring(); }

std::string tr_narrow(const char* text) { return wxGetTranslation(wxString::FromUTF8(text)).ToStdString(wxConvUTF8); }

std::wstring fold_case(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return out;
}

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

bool parse_int32(std::wstring_view text, int& value) {
  if (text.empty()) return false;
  const std::wstring s(text);
  wchar_t* end = nullptr;
  errno = 0;
  const long long v = std::wcstoll(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != L'\0' || errno == ERANGE) return false;
  if (v < -2147483648LL || v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

std::wstring replace_all(std::wstring text, std::wstring_view what, std::wstring_view with) {
  if (what.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::wstring::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}

}  // namespace launcher
