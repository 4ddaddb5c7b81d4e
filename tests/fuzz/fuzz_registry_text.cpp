// Fuzz target for registry values as the launcher reads them back: the store keeps a value's
// text as UTF-8 bytes that anyone with the file can change, decodes them into a wide text, and
// the numbers (installed versions, settings, version subkey names) are parsed from that text.
// Any bytes decode without a crash into a text that encodes and decodes to itself, and a
// number is taken exactly when the text is one by the reference rule below, with its value.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring text = launcher::platform::from_utf8(bytes);
  if (text.size() > bytes.size()) std::abort();  // one character at most per byte

  // Decoding is a fixed point after one step, and well-formed bytes come back unchanged.
  const std::string encoded = launcher::platform::to_utf8(text);
  if (launcher::platform::from_utf8(encoded) != text) std::abort();
  if (is_valid_utf8(bytes) && encoded != bytes) std::abort();

  int expected = 0;
  const bool is_number = reference_number(text, expected);
  int value = 12345;
  const bool parsed = launcher::parse_int32(text, value);
  if (parsed != is_number) std::abort();
  if (parsed ? value != expected : value != 12345) std::abort();  // a refused text leaves the value
  return 0;
}
