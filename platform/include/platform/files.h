// Small file operations core needs of the operating system.
#pragma once

#include <cstdio>
#include <string_view>

namespace launcher::platform {

// Appends bytes to a file private to the user (created 0600), never through a symbolic link.
// A file created by this call first receives `header_when_created`. False when it cannot be opened.
bool append_private_file(std::wstring_view path, std::string_view bytes, std::string_view header_when_created);

// Opens a file with the C library's mode text ("rb", "wb"); the name is never narrowed to the
// system's code page. Programs the launcher starts do not inherit it; a file opened for writing
// from the start ("w") that has other (hard) links is replaced, never written through. Null when
// it cannot be opened.
[[nodiscard]] std::FILE* open_file(std::wstring_view path, const char* mode);

}  // namespace launcher::platform
