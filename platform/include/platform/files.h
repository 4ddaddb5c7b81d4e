// Small file operations core needs of the operating system.
#pragma once

#include <string_view>

namespace launcher::platform {

// Appends bytes to a file private to the user (created 0600), never through a symbolic link.
// A file created by this call first receives `header_when_created`. False when it cannot be opened.
bool append_private_file(std::wstring_view path, std::string_view bytes, std::string_view header_when_created);

}  // namespace launcher::platform
