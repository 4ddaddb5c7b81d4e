// File attributes and tree primitives on Windows: the attributes are the system's own, and a
// symbolic link (any reparse point) is always handled as the link itself, never followed.
#include "platform/file_attributes.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"

namespace launcher::platform {

namespace {

class handle {
 public:
  explicit handle(HANDLE h) : h_(h) {}
  ~handle() {
    if (valid()) ::CloseHandle(h_);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

 private:
  HANDLE h_;
};

std::wstring without_trailing_separators(std::wstring_view path) {
  std::wstring out(path);
  while (out.size() > 1 && (out.back() == L'\\' || out.back() == L'/') && out[out.size() - 2] != L':') out.pop_back();
  return out;
}

DWORD raw_attributes(std::wstring_view path) {
  return ::GetFileAttributesW(without_trailing_separators(path).c_str());
}

bool is_link(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

entry_kind kind_of(DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry_kind::symbolic_link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_kind::other;
  return entry_kind::file;
}

// Opens the entry itself (a link is not followed) to read its identity or its link text.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool same_file(const std::wstring& a, const std::wstring& b) {
  handle ha(open_entry(a, 0));
  handle hb(open_entry(b, 0));
  if (!ha.valid() || !hb.valid()) return false;
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  if (!::GetFileInformationByHandle(ha.get(), &ia) || !::GetFileInformationByHandle(hb.get(), &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// A regular file: not a folder, not a link, not a device.
bool is_regular_file(const std::wstring& path) {
  const DWORD a = raw_attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && kind_of(a) == entry_kind::file;
}

// The text of a symbolic link as it was made (relative or absolute), from its reparse data:
// tag, sizes, then offsets and lengths (in bytes) of the substitute and print names, flags, names.
bool link_text(const std::wstring& path, std::wstring& text, bool& relative) {
  handle link(open_entry(path, 0));
  if (!link.valid()) return false;
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD size = 0;
  if (!::DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                         &size, nullptr)) {
    return false;
  }
  constexpr std::size_t header = 8;   // tag, data length, reserved
  constexpr std::size_t fields = 12;  // four name offsets and lengths, flags
  if (size < header + fields) return false;
  auto word = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, data.data() + at, sizeof v);
    return static_cast<std::size_t>(v);
  };
  std::uint32_t tag = 0;
  std::uint32_t flags = 0;
  std::memcpy(&tag, data.data(), sizeof tag);
  std::memcpy(&flags, data.data() + header + 8, sizeof flags);
  if (tag != IO_REPARSE_TAG_SYMLINK) return false;
  const std::size_t names = header + fields;
  const std::size_t substitute_at = word(header), substitute_size = word(header + 2);
  const std::size_t print_at = word(header + 4), print_size = word(header + 6);
  const bool use_print = print_size > 0;
  const std::size_t at = names + (use_print ? print_at : substitute_at);
  const std::size_t bytes = use_print ? print_size : substitute_size;
  if (at + bytes > size) return false;
  text.assign(bytes / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data.data() + at, text.size() * sizeof(wchar_t));
  relative = (flags & SYMLINK_FLAG_RELATIVE) != 0;
  return true;
}

// Removes the entry itself: a link to a folder is removed as a folder entry, without its target.
bool remove_entry(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ::RemoveDirectoryW(path.c_str()) != 0;
  return ::DeleteFileW(path.c_str()) != 0;
}

// Removes a file or link at `path` so that something new can take its place; a folder stays.
bool clear_target(const std::wstring& path) {
  const DWORD a = raw_attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  if (kind_of(a) == entry_kind::directory) return false;
  if ((a & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(path.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
  return remove_entry(path, a);
}

// How many names (hard links) the file has; 0 when it cannot be opened.
DWORD link_count(const std::wstring& path) {
  handle h(open_entry(path, 0));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info)) return 0;
  return info.nNumberOfLinks;
}

}  // namespace

std::optional<std::uint32_t> get_file_attributes(std::wstring_view path) {
  const DWORD a = raw_attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return static_cast<std::uint32_t>(a);
}

bool set_file_attributes(std::wstring_view path, std::uint32_t attributes) {
  const std::wstring name = without_trailing_separators(path);
  const DWORD a = raw_attributes(name);
  if (a == INVALID_FILE_ATTRIBUTES || is_link(a)) return false;
  return ::SetFileAttributesW(name.c_str(), attributes) != 0;
}

std::optional<std::vector<directory_entry>> list_directory(std::wstring_view path) {
  const std::wstring folder = without_trailing_separators(path);
  const DWORD a = raw_attributes(folder);
  // A link to a folder is not opened.
  if (a == INVALID_FILE_ATTRIBUTES || kind_of(a) != entry_kind::directory) return std::nullopt;
  WIN32_FIND_DATAW data{};
  const std::wstring pattern = join_path(folder, L"*");
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  std::vector<directory_entry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    return std::nullopt;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entries.push_back({name, kind_of(data.dwFileAttributes)});
  } while (::FindNextFileW(search, &data));
  ::FindClose(search);
  std::sort(entries.begin(), entries.end(),
            [](const directory_entry& x, const directory_entry& y) { return x.name < y.name; });
  return entries;
}

std::optional<entry_kind> entry_kind_of(std::wstring_view path) {
  const DWORD a = raw_attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return kind_of(a);
}

bool copy_file(std::wstring_view source, std::wstring_view target) {
  const std::wstring from = without_trailing_separators(source);
  const std::wstring to = without_trailing_separators(target);
  if (!is_regular_file(from)) return false;
  const DWORD existing = raw_attributes(to);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    // Copying a file onto itself would destroy it.
    if (same_file(from, to)) return false;
    // A link standing where the copy goes is replaced, so the copy never lands outside the tree.
    // So is a file linked from elsewhere too: copying over it would change the other name's file.
    if ((kind_of(existing) != entry_kind::file || link_count(to) > 1) && !clear_target(to)) return false;
  }
  return ::CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
}

bool unshare_file(std::wstring_view path) {
  const std::wstring name = without_trailing_separators(path);
  const DWORD a = raw_attributes(name);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  if (kind_of(a) != entry_kind::file || link_count(name) <= 1) return true;
  // The copy beside it takes the name in one move: at every moment the name holds the whole file.
  const std::wstring beside = name + L".unshared";
  (void)::DeleteFileW(beside.c_str());
  if (!::CopyFileW(name.c_str(), beside.c_str(), TRUE)) return false;
  if (::MoveFileExW(beside.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  (void)::DeleteFileW(beside.c_str());
  return false;
}

bool mark_executable(std::wstring_view path) {
  // Any file may be run here: only that it is one.
  const DWORD a = raw_attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && kind_of(a) == entry_kind::file;
}

bool copy_file_new(std::wstring_view source, std::wstring_view target) {
  const std::wstring from = without_trailing_separators(source);
  if (!is_regular_file(from)) return false;
  return ::CopyFileW(from.c_str(), std::wstring(target).c_str(), TRUE) != 0;
}

bool copy_symbolic_link(std::wstring_view source, std::wstring_view target) {
  const std::wstring from = without_trailing_separators(source);
  const std::wstring to = without_trailing_separators(target);
  const DWORD a = raw_attributes(from);
  if (!is_link(a)) return false;
  std::wstring text;
  bool relative = false;
  if (!link_text(from, text, relative)) return false;
  if (!clear_target(to)) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (::CreateSymbolicLinkW(to.c_str(), text.c_str(), flags)) return true;
  // Systems that do not know the unprivileged flag refuse it as a bad parameter.
  return ::GetLastError() == ERROR_INVALID_PARAMETER &&
         ::CreateSymbolicLinkW(to.c_str(), text.c_str(), flags & ~SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
}

bool delete_file(std::wstring_view path) {
  const std::wstring name = without_trailing_separators(path);
  const DWORD a = raw_attributes(name);
  if (a == INVALID_FILE_ATTRIBUTES || kind_of(a) == entry_kind::directory) return false;
  return remove_entry(name, a);
}

bool remove_directory(std::wstring_view path) {
  const std::wstring name = without_trailing_separators(path);
  const DWORD a = raw_attributes(name);
  if (a == INVALID_FILE_ATTRIBUTES || kind_of(a) != entry_kind::directory) return false;
  if (::RemoveDirectoryW(name.c_str())) return true;
  // The read-only attribute of a folder does not protect what is in it, but it stops the folder's
  // own removal: clear it and try again.
  return (a & FILE_ATTRIBUTE_READONLY) != 0 && ::GetLastError() == ERROR_ACCESS_DENIED &&
         ::SetFileAttributesW(name.c_str(), a & ~FILE_ATTRIBUTE_READONLY) && ::RemoveDirectoryW(name.c_str());
}

}  // namespace launcher::platform
