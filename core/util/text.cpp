#include "util/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include <wx/translation.h>

namespace launcher {

std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0;
    std::size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!ok) {
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
  return out;
}

std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto cp = static_cast<char32_t>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::size_t utf16_length(std::wstring_view text) {
  std::size_t n = 0;
  for (wchar_t wc : text) n += static_cast<char32_t>(wc) > 0xFFFF ? 2 : 1;
  return n;
}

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
