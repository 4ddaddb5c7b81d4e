/*
 * Converts text between UTF-8 and wide form, formats it printf-style, and compares, parses,
 * escapes and encodes it. vwformat walks its format once: literal characters are copied,
 * read_conversion cuts out each conversion, and the argument is then drawn with the type that its
 * length and letter name. Numbers go to the C library one conversion at a time, while texts are
 * cut and padded here. has_control_characters and the narrow escape_controls widen first, so they
 * judge characters and not UTF-8 bytes.
 */
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <vector>

#include "platform/utf8.h"

namespace launcher {

std::wstring widen(std::string_view text) { return platform::from_utf8(text); }

std::string narrow(std::wstring_view text) { return platform::to_utf8(text); }

namespace {

// One conversion of a format: "%" flags width precision length conversion.
struct conversion {
  std::wstring written;  // the whole conversion as written, for the C library
  wchar_t length = 0;  // 'h', 'l' or 'L' ('L' stands for "ll")
  wchar_t type = 0;
  int precision = -1;
};

// Reads the conversion that starts at format[i] (a '%'); i ends behind it.
conversion read_conversion(std::wstring_view format, std::size_t& i) {
  conversion c;
  const std::size_t start = i++;
  while (i < format.size() && std::wcschr(L"-+ #0", format[i]) != nullptr) ++i;
  while (i < format.size() && std::iswdigit(static_cast<wint_t>(format[i]))) ++i;
  if (i < format.size() && format[i] == L'.') {
    ++i;
    // A "." without digits means precision 0, as in printf; -1 remains for no "." at all.
    c.precision = 0;
    while (i < format.size() && std::iswdigit(static_cast<wint_t>(format[i]))) {
      // The cap keeps the next step within int: at most 1048576 * 10 + 9.
      c.precision = std::min(c.precision * 10 + (format[i] - L'0'), 1 << 20);
      ++i;
    }
  }
  if (i < format.size() && (format[i] == L'h' || format[i] == L'l')) {
    c.length = format[i++];
    if (i < format.size() && c.length == L'l' && format[i] == L'l') {
      // One letter for "ll" lets vwformat pick the argument type by a single comparison; written
      // keeps both.
      c.length = L'L';
      ++i;
    }
  }
  if (i < format.size()) c.type = format[i++];
  c.written.assign(format.substr(start, i - start));
  return c;
}

// Formats one numeric conversion with the C library; its text is short unless a format asks
// for a wide field.
template <typename T>
void append_number(std::wstring& out, const std::wstring& written, T value) {
  wchar_t buffer[128];
  const int n = std::swprintf(buffer, std::size(buffer), written.c_str(), value);
  if (n >= 0 && static_cast<std::size_t>(n) < std::size(buffer)) {
    out.append(buffer, static_cast<std::size_t>(n));
    return;
  }
  // swprintf answers a text that does not fit with a negative number, not with the size it needs,
  // so the second try takes a fixed larger buffer. A number too long for that one adds nothing.
  std::vector<wchar_t> large(4096);
  const int m = std::swprintf(large.data(), large.size(), written.c_str(), value);
  if (m > 0) out.append(large.data(), std::min(static_cast<std::size_t>(m), large.size() - 1));
}

// A text argument: "%hs" is a narrow UTF-8 text (invalid bytes become U+FFFD, so no text can
// fail the line), "%ls" a wide one. Flags and width are honoured as printf does; the precision
// counts characters.
void append_text(std::wstring& out, const conversion& c, std::wstring_view text) {
  if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision)) text = text.substr(0, c.precision);
  std::size_t width = 0;
  bool left = false;
  // Starts behind the "%". Flags and width are read again from written because conversion does not
  // store them; of the flags only "-" has an effect on a text.
  std::size_t k = 1;
  for (; k < c.written.size() && std::wcschr(L"-+ #0", c.written[k]) != nullptr; ++k) left = left || c.written[k] == L'-';
  for (; k < c.written.size() && std::iswdigit(static_cast<wint_t>(c.written[k])); ++k) {
    width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(c.written[k] - L'0'), 4096);
  }
  // "%-5ls" with "ab" has width 5 and pad 3, giving "ab" and three blanks; a text longer than the
  // width is not cut.
  const std::size_t pad = width > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, L' ');
  out.append(text);
  if (left) out.append(pad, L' ');
}

}  // namespace

std::wstring vwformat(const wchar_t* format, std::va_list args) {
  // Formatted here rather than by the C library's wide printf, which fails the whole text on
  // a narrow argument that its locale cannot convert.
  const std::wstring_view f(format);
  std::wstring out;
  out.reserve(f.size() + 64);
  std::va_list ap;
  // Arguments are drawn from the copy, so the caller's list is not advanced.
  va_copy(ap, args);
  for (std::size_t i = 0; i < f.size();) {
    if (f[i] != L'%') {
      out.push_back(f[i++]);
      continue;
    }
    // A lone "%" at the end of the format fails this test; read_conversion returns it with type 0
    // and the default case writes it out.
    if (i + 1 < f.size() && f[i + 1] == L'%') {
      out.push_back(L'%');
      i += 2;
      continue;
    }
    const conversion c = read_conversion(f, i);
    switch (c.type) {
      case L's':
        if (c.length == L'l') {
          const wchar_t* text = va_arg(ap, const wchar_t*);
          // The view measures the text up to its NUL before append_text applies the precision, so
          // a precision does not stand in for the terminator.
          append_text(out, c, text != nullptr ? std::wstring_view(text) : std::wstring_view(L"(null)"));
        } else {
          // A bare "%s" is read as narrow text too, just like "%hs".
          const char* text = va_arg(ap, const char*);
          append_text(out, c, platform::from_utf8(text != nullptr ? std::string_view(text) : "(null)"));
        }
        break;
      case L'd':
      case L'i':
        if (c.length == L'L') {
          append_number(out, c.written, va_arg(ap, long long));
        } else if (c.length == L'l') {
          append_number(out, c.written, va_arg(ap, long));
        } else {
          // "h" comes here as well: a short passes through the ellipsis as int, and the h left in
          // written makes the C library narrow it again.
          append_number(out, c.written, va_arg(ap, int));
        }
        break;
      case L'u':
      case L'x':
      case L'X':
      case L'o':
        if (c.length == L'L') {
          append_number(out, c.written, va_arg(ap, unsigned long long));
        } else if (c.length == L'l') {
          append_number(out, c.written, va_arg(ap, unsigned long));
        } else {
          append_number(out, c.written, va_arg(ap, unsigned int));
        }
        break;
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
        append_number(out, c.written, va_arg(ap, double));
        break;
      case L'c':
        out.push_back(static_cast<wchar_t>(va_arg(ap, int)));
        break;
      case L'p':
        append_number(out, c.written, va_arg(ap, void*));
        break;
      // No argument is drawn here, so a conversion that takes one needs its own case; otherwise
      // the conversions after it would read the wrong arguments.
      default:
        // Not a conversion the launcher's formats use: written as it stands.
        out += c.written;
        break;
    }
  }
  va_end(ap);
  return out;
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
  // This pass only measures: with no buffer, vsnprintf returns the length without the terminator.
  // It uses up its list, hence the copy.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // Room for the NUL that vsnprintf writes; the last resize drops it. For "abc" the size goes
    // from 4 to 3.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

std::wstring fold_case(std::wstring_view text) {
  std::wstring out(text);
  // Folds one wchar_t at a time by the C locale in force, so the length does not change.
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
  // The library sets errno on overflow but does not clear it on success, so an older ERANGE would
  // refuse a good number.
  errno = 0;
  const long long v = std::wcstoll(s.c_str(), &end, 10);
  // Without digits, as in "-", end stays at the start; "12a" leaves it on the "a". On failure
  // value is left untouched.
  if (end == s.c_str() || *end != L'\0' || errno == ERANGE) return false;
  if (v < -2147483648LL || v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

bool is_control_character(wchar_t c) {
  // Unsigned, so that a negative value of a signed wchar_t does not count as below 0x20.
  const auto code = static_cast<std::uint32_t>(c);
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

bool has_control_characters(std::string_view text) {
  // Single bytes would mislead: U+0085 is C2 85 in UTF-8, but the byte 85 also ends the letter
  // U+00C5 (C3 85).
  const std::wstring wide = widen(text);
  return std::any_of(wide.begin(), wide.end(), is_control_character);
}

std::wstring escape_controls(std::wstring_view text) {
  static const wchar_t hex[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(text.size());
  for (const wchar_t c : text) {
    const auto code = static_cast<std::uint32_t>(c);
    if (c == L'\r') {
      out += L"\\r";
    } else if (c == L'\n') {
      out += L"\\n";
    } else if (c == L'\t') {
      out += L"\\t";
    } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
      out += L"\\x";
      // Codes here are at most 0x9F, so two digits are enough: 0x1B takes hex[1] and hex[11] and
      // becomes "\x1B".
      out.push_back(hex[code >> 4]);
      out.push_back(hex[code & 0xF]);
    } else if (code == 0x2028 || code == 0x2029) {
      out += code == 0x2028 ? L"\\u2028" : L"\\u2029";
    } else {
      // A backslash passes unchanged, so the result is for reading and cannot be turned back with
      // certainty.
      out.push_back(c);
    }
  }
  return out;
}

std::string escape_controls(std::string_view text) { return narrow(escape_controls(widen(text))); }

std::string percent_encode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, because a negative char would index before the start of hex. "%" is encoded as well,
  // so text that is already encoded gets encoded twice: "%20" becomes "%2520".
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0f]);
    }
  }
  return out;
}

std::wstring replace_all(std::wstring text, std::wstring_view what, std::wstring_view with) {
  // An empty text is found at every position, and the loop would not end.
  if (what.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::wstring::npos) {
    text.replace(pos, what.size(), with);
    // Continues behind the inserted text, so a replacement that contains `what` is not replaced
    // again: "a" by "aa" turns "ab" into "aab".
    pos += with.size();
  }
  return text;
}

long limit_from_environment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // With a fallback of 5000, "200" gives 200, while "0", "9000" and "5s" give 5000.
  return end != nullptr && *end == '\0' && value > 0 && value <= fallback ? value : fallback;
}

}  // namespace launcher
