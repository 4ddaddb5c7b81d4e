// Text conversion and formatting of outside texts: strict UTF-8, formatting that survives any
// bytes, and escapes that keep an outside text on its log line.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf8.h"
#include "util/text.h"

namespace launcher {
namespace {

TEST(utf8, invalid_forms_decode_to_the_replacement_character) {
  struct decode_case {
    const char* name;
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"ascii", "abc", L"abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE", L"\u00E9\u20AC\U0001F3AE"},
      {"overlong slash", "\xC0\xAF", L"\uFFFD"},
      {"overlong NUL", "a\xC0\x80z", L"a\uFFFDz"},
      {"overlong three-byte slash", "\xE0\x80\xAF", L"\uFFFD"},
      {"overlong four-byte", "\xF0\x80\x80\xAF", L"\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
      {"lead byte F8", "\xF8\x88\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut off at the end", "ab\xE2\x82", L"ab\uFFFD"},
      {"cut off before ASCII", "\xE2\x82/", L"\uFFFD/"},
      {"stray continuation", "\x80x", L"\uFFFDx"},
      {"largest scalar", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::from_utf8(c.bytes), c.text) << c.name;
  }
  // Wide values that are no character are written as U+FFFD, never as invalid UTF-8.
  EXPECT_EQ(platform::to_utf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(platform::to_utf8(std::wstring(L"a") + static_cast<wchar_t>(0xDC00) + static_cast<wchar_t>(0xD800)),
            "a\xEF\xBF\xBD\xEF\xBF\xBD");
  if constexpr (sizeof(wchar_t) > 2) {
    EXPECT_EQ(platform::to_utf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
  } else {  // a pair of surrogates is one character where a wide character is a UTF-16 unit
    EXPECT_EQ(platform::to_utf8(L"\xD83C\xDFAE"), "\xF0\x9F\x8E\xAE");
  }
}

TEST(wformat, narrow_arguments_of_any_bytes_format_in_place) {
  EXPECT_EQ(wformat(L"Server '%hs' Version %d", "Fenwix", 2009033101), L"Server 'Fenwix' Version 2009033101");
  EXPECT_EQ(wformat(L"'%hs' and '%ls' %u%%", "\xC3\xA9t\xC3\xA9", L"w", 7u), L"'\u00E9t\u00E9' and 'w' 7%");
  EXPECT_EQ(wformat(L"[%04d-%02d]|%6.2f|%x|%-4hs|%4ls|", 2010, 6, 1.5, 255u, "a", L"b"), L"[2010-06]|  1.50|ff|a   |   b|");
  // Bytes that are not UTF-8 used to fail the whole text in the C library's wide printf.
  EXPECT_EQ(wformat(L"Download File failed '%hs'", "https://h/\xFF\xFE.torrent"),
            L"Download File failed 'https://h/\uFFFD\uFFFD.torrent'");
  // A large argument costs about its own size, not a runaway buffer.
  const std::string large(1 << 20, '\xFF');
  EXPECT_EQ(wformat(L"<%hs>", large.c_str()).size(), large.size() + 2);
}

TEST(escape_controls, outside_texts_stay_on_one_line) {
  EXPECT_EQ(escape_controls(std::string("a\r\n[2010-06-01T09:30:23] MESS: Closedown")),
            "a\\r\\n[2010-06-01T09:30:23] MESS: Closedown");
  EXPECT_EQ(escape_controls(std::string("t\tb\x01\x1b[31m\x7f")), "t\\tb\\x01\\x1B[31m\\x7F");
  EXPECT_EQ(escape_controls(std::wstring(L"nel\u0085ls\u2028ps\u2029")), L"nel\\x85ls\\u2028ps\\u2029");
  EXPECT_EQ(escape_controls(std::string("C:\\Program Files\\\xC3\xA9")), "C:\\Program Files\\\xC3\xA9");
  EXPECT_EQ(escape_controls(std::string("\xFF")), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace launcher
