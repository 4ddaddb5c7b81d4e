// Small file operations core needs of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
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

// A file opened for reading only, by a name in UTF-8 used exactly as given (no lookup that ignores
// case: the name another library opens). Programs the launcher starts do not inherit it. Several
// threads may read one object at once.
class read_only_file {
 public:
  explicit read_only_file(const std::string& utf8_path);
  ~read_only_file();
  read_only_file(const read_only_file&) = delete;
  read_only_file& operator=(const read_only_file&) = delete;
  [[nodiscard]] bool is_open() const;
  // Reads `size` bytes at `offset`: the count read, less only at the end of the file; -1 on an
  // error (or when the file is not open).
  [[nodiscard]] std::int64_t read_at(std::uint64_t offset, char* buffer, std::size_t size) const;

 private:
  std::intptr_t handle_;
};

}  // namespace launcher::platform
