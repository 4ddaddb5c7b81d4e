// Paths on the substitute machine: one separator helper, case-insensitive resolution
// (an existing component keeps its case), and the few file-system questions core asks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::platform {

[[nodiscard]] wchar_t path_separator();
// a + separator + b (no doubled separator when a already ends with one).
[[nodiscard]] std::wstring join_path(std::wstring_view a, std::wstring_view b);
// The text before the last separator; empty when there is none.
[[nodiscard]] std::wstring directory_part(std::wstring_view path);
// The text after the last separator.
[[nodiscard]] std::wstring file_name_part(std::wstring_view path);
// Walks the path from the root; where a component exists with another case the existing
// name is used ("Fenwix" and "fenwix" are one folder). Components that do not exist stay as written.
[[nodiscard]] std::wstring resolve_path(std::wstring_view path);
[[nodiscard]] std::string native_path(std::wstring_view path);  // resolved, as bytes for system calls
// The path resolved, for the C++ library's file streams and file-system calls. Built from the
// wide text where the system's names are wide: narrow bytes there are read in the code page of
// the system, which cannot name every file.
[[nodiscard]] std::filesystem::path stream_path(std::wstring_view path);
// Wide text as the system's bytes, without resolving anything.
[[nodiscard]] std::string to_native(std::wstring_view text);
// A path the system gave as bytes, as wide text.
[[nodiscard]] std::wstring from_native(std::string_view bytes);

[[nodiscard]] bool directory_exists(std::wstring_view path);
[[nodiscard]] bool file_exists(std::wstring_view path);  // any non-directory entry
// Creates one level with the user's private permissions; true when the folder exists afterwards.
[[nodiscard]] bool make_directory(std::wstring_view path);
// Creates every missing level.
[[nodiscard]] bool make_directory_path(std::wstring_view path);
bool remove_file(std::wstring_view path);
// Gives a file another name in the same file system, replacing a file of that name.
[[nodiscard]] bool rename_file(std::wstring_view from, std::wstring_view to);

}  // namespace launcher::platform
