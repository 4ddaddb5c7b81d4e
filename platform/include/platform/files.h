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
// it cannot be opened. A link (symbolic link, junction or other reparse point) standing at the
// path itself is never followed, so that nobody who can write into the folder makes the launcher
// write, truncate or read another file than the one it names: written from the start ("w") the
// link is replaced by a new file, otherwise the call fails.
[[nodiscard]] std::FILE* open_file(std::wstring_view path, const char* mode);

// Flushes what the C library holds and then makes the file's bytes durable (they survive a power
// cut once this returns true).
[[nodiscard]] bool flush_to_disk(std::FILE* file);

// Makes the entries of the folder holding `path` durable (a rename into it survives a power cut
// once this returns true). True where the system keeps names durable by itself.
bool sync_parent_folder(std::wstring_view path);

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
