// Fuzz target for registry values as the launcher reads them back: the store keeps a value's
// text as UTF-8 bytes that anyone with the file can change, decodes them into a wide text, and
// the numbers (installed versions, settings, version subkey names) are parsed from that text.
// Any bytes decode without a crash into Unicode scalar values that encode to well-formed UTF-8
// and decode to themselves; a number is taken exactly when the text is one by the reference
// rule below, with its value; and the text goes into a log line with no control character,
// whatever its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "util/text.h"

namespace {

// The reference rule of a stored number: the text as the platform's readers see it (up to its
// first NUL), leading white space, an optional sign, one or more decimal digits and nothing
// else, within the 32-bit signed range.
bool reference_number(std::wstring_view text, int& value) {
  text = text.substr(0, text.find(L'\0'));
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  if (i == text.size()) return false;
  long long magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    magnitude = magnitude * 10 + (text[i] - L'0');
    if (magnitude > 2147483648LL) return false;
  }
  const long long v = negative ? -magnitude : magnitude;
  if (v > 2147483647LL) return false;
  value = static_cast<int>(v);
  return true;
}

// Well-formed UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t extra = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + extra >= bytes.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(bytes[i + k]);
      if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool is_scalar_value(wchar_t c) {
  const auto code = static_cast<std::uint32_t>(c);
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring text = launcher::platform::from_utf8(bytes);
  if (text.size() > bytes.size()) std::abort();  // one character at most per byte

  // Only scalar values; decoding is a fixed point after one step, and well-formed bytes come
  // back unchanged.
  for (const wchar_t c : text) {
    if (!is_scalar_value(c)) std::abort();
  }
  const std::string encoded = launcher::platform::to_utf8(text);
  if (!is_valid_utf8(encoded) || launcher::platform::from_utf8(encoded) != text) std::abort();
  if (is_valid_utf8(bytes) && encoded != bytes) std::abort();

  // Into a log line: nothing that ends or starts a line, a bounded size, and the formatted
  // line holds the text as it was decoded (up to its first NUL, as a C string).
  const std::wstring escaped = launcher::escape_controls(text);
  if (escaped.size() > 6 * text.size()) std::abort();
  for (const wchar_t c : escaped) {
    const auto code = static_cast<std::uint32_t>(c);
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029) std::abort();
  }
  if (launcher::escape_controls(bytes) != launcher::narrow(escaped)) std::abort();
  const std::string c_string(bytes.substr(0, bytes.find('\0')));
  if (launcher::wformat(L"<%hs>", c_string.c_str()) != L"<" + launcher::platform::from_utf8(c_string) + L">") {
    std::abort();
  }

  int expected = 0;
  const bool is_number = reference_number(text, expected);
  int value = 12345;
  const bool parsed = launcher::parse_int32(text, value);
  if (parsed != is_number) std::abort();
  if (parsed ? value != expected : value != 12345) std::abort();  // a refused text leaves the value
  return 0;
}
