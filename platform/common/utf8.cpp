// UTF-8 to and from wide text. A wide character is a code point where wchar_t has 32 bits and a
// UTF-16 unit where it has 16 (the Windows targets): there characters beyond U+FFFF are pairs of
// surrogates, and a surrogate without its partner counts as invalid.
#include "platform/utf8.h"

#include <type_traits>

namespace launcher::platform {

namespace {

constexpr wchar_t replacement = L'\uFFFD';
constexpr bool utf16_wide = sizeof(wchar_t) == 2;

void append_code_point(std::wstring& out, char32_t cp) {
  if (utf16_wide && cp > 0xFFFF) {
    cp -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(cp));
  }
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool is_scalar_value(char32_t cp) { return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF); }

}  // namespace

std::wstring from_utf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t extra = 0;
    char32_t smallest = 0;  // below this the sequence is an overlong form
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
      smallest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
      smallest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
      smallest = 0x10000;
    } else {
      // A stray continuation byte or a lead byte that no valid sequence has.
      out.push_back(replacement);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k <= extra; ++k) {
      if (i + k >= text.size() || !is_continuation(static_cast<unsigned char>(text[i + k]))) break;
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (k <= extra) {
      // Cut off: one replacement for the bytes read so far; the next byte starts afresh.
      out.push_back(replacement);
      i += k;
      continue;
    }
    // Overlong forms ("C0 AF" for "/"), surrogates and code points beyond U+10FFFF decode to
    // the replacement character, never to the character they pretend to be.
    append_code_point(out, cp < smallest || !is_scalar_value(cp) ? static_cast<char32_t>(replacement) : cp);
    i += extra + 1;
  }
  return out;
}

std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if (utf16_wide && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (!is_scalar_value(cp)) cp = 0xFFFD;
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

}  // namespace launcher::platform
