// Making what was written durable: once these return true, a power cut loses none of it. A file
// renamed into place is flushed before the rename and its folder after it; a record that stands
// for files (a version marked installed) is written only once those files are flushed.
#pragma once

#include <string_view>

namespace launcher::platform {

// The bytes and the size of a regular file, never through a symbolic link. False when the file
// cannot be opened or the system reports a failure.
bool flush_file(std::wstring_view path);

// A folder's own entries: the names created, renamed or removed in it. On Windows there is nothing
// to do (the file system journals a name with its file's metadata, and a folder cannot be flushed
// by a program without administrator rights): true there.
bool flush_folder(std::wstring_view path);

// Everything under a folder: each file's bytes and each folder's entries, the folder's own
// included. Linux flushes the file system holding it in one call; Windows flushes each file.
bool flush_tree(std::wstring_view folder);

}  // namespace launcher::platform
