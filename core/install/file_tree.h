// Copying, deleting and clearing read-only flags in folder trees, as patching, uninstall, repair
// and the launcher update use them. Problems go to the caller's reporter (error boxes and log
// lines); none of these operations follows a symbolic link: a link is copied or removed as a link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

class reporter;

// The full path of every file under `directory` at any depth (the folder, a separator, the
// name), hidden files and links included; folders themselves are not listed, a link is never
// entered, and a folder that cannot be opened is skipped.
[[nodiscard]] std::vector<std::wstring> collect_files(std::wstring_view directory);

// Copies every file under `source` to the same relative path under `destination`, creating
// folders (never at or above the parent of `source`) and overwriting files; a read-only target
// stays read-only. A failed file is reported and skipped; false only when a folder cannot be made.
[[nodiscard]] bool copy_tree(reporter& report, const std::wstring& source, const std::wstring& destination);

// Deletes a folder with everything in it, hidden and read-only files included. What cannot be
// deleted is reported one by one. A link given as `directory` is removed as a link.
void delete_tree(reporter& report, const std::wstring& directory);

// Makes every read-only file under `directory` writable; other files keep their attributes.
void clear_read_only_tree(reporter& report, const std::wstring& directory);

// Creates `folder` and its missing parents from the top down, but never `stop_directory` or
// anything above it. True when `folder` was created.
[[nodiscard]] bool make_directory_path(const std::wstring& stop_directory, const std::wstring& folder);

}  // namespace launcher
