// File attributes, directory listings and file copies for the launcher's file-tree operations
// (patching, uninstall, repair). Symbolic links are reported and handled as links, never followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

// Attribute bits with the platform's values. On this machine a file is read-only when it has no
// write permission bit and hidden when its name starts with ".".
namespace file_attribute {
constexpr std::uint32_t read_only = 0x1;
constexpr std::uint32_t hidden = 0x2;
constexpr std::uint32_t system = 0x4;
constexpr std::uint32_t directory = 0x10;
constexpr std::uint32_t normal = 0x80;
constexpr std::uint32_t reparse_point = 0x400;  // a symbolic link
}  // namespace file_attribute

// The attributes of the entry itself (a link is not followed); nothing when it does not exist.
[[nodiscard]] std::optional<std::uint32_t> get_file_attributes(std::wstring_view path);
// Sets read-only (removes every write bit) or clears it (gives the owner write permission).
// `normal` clears read-only, hidden and system. Refused (false) on a symbolic link.
bool set_file_attributes(std::wstring_view path, std::uint32_t attributes);

enum class entry_kind { file, directory, symbolic_link, other };

struct directory_entry {
  std::wstring name;
  entry_kind kind = entry_kind::other;
};

// The entries of a folder ("." and ".." left out, hidden entries included), sorted by name.
// Nothing when the path is not a folder that can be opened; a link to a folder is not opened.
[[nodiscard]] std::optional<std::vector<directory_entry>> list_directory(std::wstring_view path);

// The kind of the entry itself (links not followed); nothing when it does not exist.
[[nodiscard]] std::optional<entry_kind> entry_kind_of(std::wstring_view path);

// Copies a regular file's bytes and permission bits over `target`, creating or truncating it.
// A symbolic link at `target`, or a file with more than one (hard) link, is replaced, never
// written through; a source that is not a regular file is refused.
[[nodiscard]] bool copy_file(std::wstring_view source, std::wstring_view target);

// Copies a regular file's bytes and permission bits to `target`, which must not exist yet: the
// tree copy calls it for names it has found missing in a folder it has resolved, so `target` is
// used as written (no case-insensitive lookup). False when anything is already at `target`.
[[nodiscard]] bool copy_file_new(std::wstring_view source, std::wstring_view target);

// Makes `target` a symbolic link with the same link text as the link `source` (replacing a
// file or link at `target`).
[[nodiscard]] bool copy_symbolic_link(std::wstring_view source, std::wstring_view target);

// Makes writing into the file at `path` change that file only: a regular file with more than one
// (hard) link, which would carry the writes to a file elsewhere, is replaced in one step by a
// copy of its own (same bytes and permission bits). True when the path now holds a file of its
// own, or holds no regular file; false when it could not be replaced (it is as it was).
[[nodiscard]] bool unshare_file(std::wstring_view path);

// Gives a regular file the permission to run wherever it may be read (the mark a package gives
// its programs). Refused on a link. Where any file may be run, there is nothing to do.
bool mark_executable(std::wstring_view path);

// Removes a file or a link (the link itself), as the platform allows a file in a read-only
// folder to be deleted; a read-only file is refused.
[[nodiscard]] bool delete_file(std::wstring_view path);
// Removes an empty folder (never a link to one).
[[nodiscard]] bool remove_directory(std::wstring_view path);

}  // namespace launcher::platform
