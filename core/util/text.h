// Text helpers shared by every module: wide/narrow conversion, printf-style
// formatting with the launcher's format strings, and the translation lookup.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace launcher {

// Narrow texts (launch URL fields, server values, URLs) are UTF-8 here.
[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);


// printf-style formatting of wide texts. "%ls" takes a wide text (const wchar_t*),
// "%hs" a narrow one (const char*), as in the launcher's log formats.
[[nodiscard]] std::wstring wformat(const wchar_t* format, ...);
[[nodiscard]] std::wstring vwformat(const wchar_t* format, std::va_list args);
// printf-style formatting of narrow texts.
[[nodiscard]] std::string nformat(const char* format, ...);

// The GUI library's translation lookup; with no catalogue installed the text comes back unchanged.
[[nodiscard]] std::wstring tr(const wchar_t* text);
[[nodiscard]] std::string tr_narrow(const char* text);

// Case-insensitive comparison of names (registry keys, path components).
[[nodiscard]] std::wstring fold_case(std::wstring_view text);
[[nodiscard]] bool equals_ignoring_case(std::wstring_view a, std::wstring_view b);

// Parses a 32-bit signed decimal integer as the registry values and version folders hold
// them: leading blanks and a sign accepted, the whole text used, within range.
[[nodiscard]] bool parse_int32(std::wstring_view text, int& value);

// A text that came from outside (a server reply, a URL, a name from the network) made safe to
// write into one log line: control characters are shown as escapes ("\r", "\n", "\t", others
// as "\xNN", the line separators U+2028 and U+2029 as "\u2028" and "\u2029"), so that no such
// text can start a line of its own. The narrow form also turns bytes that are not UTF-8 into U+FFFD.
[[nodiscard]] std::wstring escape_controls(std::wstring_view text);
[[nodiscard]] std::string escape_controls(std::string_view text);
// The characters escape_controls shows as escapes: C0 and C1 controls, DEL, U+2028 and U+2029.
[[nodiscard]] bool is_control_character(wchar_t c);
[[nodiscard]] bool has_control_characters(std::string_view text);

// Letters, digits and "-._~" pass; every other byte becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percent_encode(std::string_view text);

// Replaces every occurrence of `what` (when not empty) by `with`.
[[nodiscard]] std::wstring replace_all(std::wstring text, std::wstring_view what, std::wstring_view with);

// A time limit in milliseconds from the environment variable `name`, where it is a positive
// number no larger than `fallback` (tests shorten the waits; nothing lengthens them); else `fallback`.
[[nodiscard]] long limit_from_environment(const char* name, long fallback);

}  // namespace launcher
