// Small file operations on Windows: the log is appended through a handle that refuses a link in
// its place, and a new file gets a list of rights for its owner and the system only.
#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace launcher::platform {

namespace {

// Owner and system: full access; nobody else; nothing inherited from the folder.
constexpr const wchar_t* private_file_rights = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)";

class private_rights {
 public:
  private_rights() {
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(private_file_rights, SDDL_REVISION_1, &descriptor_,
                                                               nullptr)) {
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = descriptor_;
      attributes_.bInheritHandle = FALSE;
    }
  }
  ~private_rights() { ::LocalFree(descriptor_); }
  private_rights(const private_rights&) = delete;
  private_rights& operator=(const private_rights&) = delete;
  SECURITY_ATTRIBUTES* get() { return descriptor_ == nullptr ? nullptr : &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

bool write_all(HANDLE file, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, p, chunk, &written, nullptr) || written == 0) return false;
    p += written;
    left -= written;
  }
  return true;
}

}  // namespace

// The C runtime's wide open: its narrow one reads the name in the ANSI code page.
std::FILE* open_file(std::wstring_view path, const char* mode) {
  const std::wstring name = resolve_path(path);
  // A file that has other (hard) links is never written through: its bytes belong to the other
  // names as well. It first gets a copy of its own under its name (unshare_file), which the
  // write then changes.
  const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
  if (writes && !unshare_file(name)) return nullptr;
  // Opened by hand rather than with _wfopen: a link or other reparse point in the file's place is
  // opened as itself and refused, never followed. The handle is not inherited by programs the
  // launcher starts.
  const bool update = std::strchr(mode, '+') != nullptr;
  DWORD access = 0;
  DWORD disposition = 0;
  int descriptor_flags = 0;
  switch (mode[0]) {
    case 'r':
      access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      descriptor_flags = update ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      // Truncated only once it is known not to be a link.
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      disposition = std::strchr(mode, 'x') != nullptr ? CREATE_NEW : OPEN_ALWAYS;
      descriptor_flags = update ? _O_RDWR : _O_WRONLY;
      break;
    case 'a':
      access = GENERIC_WRITE | (update ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      descriptor_flags = (update ? _O_RDWR : _O_WRONLY) | _O_APPEND;
      break;
    default:
      return nullptr;
  }
  if (std::strchr(mode, 'b') != nullptr) descriptor_flags |= _O_BINARY;
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    file = ::CreateFileW(name.c_str(), access, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(file, &info) != 0;
    const bool link = read && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (read && !link && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) break;
    ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    // Written from the start, a link in the file's place is replaced by a new file (the link
    // itself is deleted, never its target); otherwise it is refused.
    if (!link || mode[0] != 'w' || attempt > 0 || !::DeleteFileW(name.c_str())) return nullptr;
  }
  if (mode[0] == 'w' && !::SetEndOfFile(file)) {
    ::CloseHandle(file);
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), descriptor_flags);
  if (fd < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  std::wstring stream_mode;
  for (const char* c = mode; *c != '\0'; ++c) {
    if (*c != 'x' && *c != 'e') stream_mode += static_cast<wchar_t>(*c);  // the mode is ASCII
  }
  std::FILE* stream = ::_wfdopen(fd, stream_mode.c_str());
  if (stream == nullptr) ::_close(fd);
  return stream;
}

bool flush_to_disk(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle) != 0;
}

// NTFS journals its names: a rename that returned is not lost with the power.
bool sync_parent_folder(std::wstring_view) { return true; }

bool append_private_file(std::wstring_view path, std::string_view bytes, std::string_view header_when_created) {
  const std::wstring name = resolve_path(path);
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A link standing where the file goes is opened as itself (and refused), never followed.
  constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  private_rights rights;
  bool created = true;
  HANDLE file = ::CreateFileW(name.c_str(), FILE_APPEND_DATA, share, rights.get(), CREATE_NEW, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) {
    created = false;
    file = ::CreateFileW(name.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  // Nor a file with another name besides (a hard link made to it, which writes would reach).
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      info.nNumberOfLinks != 1) {
    ::CloseHandle(file);
    return false;
  }
  std::string data;
  if (created) data.append(header_when_created);
  data.append(bytes);
  const bool ok = write_all(file, data);
  return ::CloseHandle(file) != 0 && ok;
}

read_only_file::read_only_file(const std::string& utf8_path)
    : handle_(reinterpret_cast<std::intptr_t>(::CreateFileW(from_utf8(utf8_path).c_str(), GENERIC_READ,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))) {}

read_only_file::~read_only_file() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool read_only_file::is_open() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

std::int64_t read_only_file::read_at(std::uint64_t offset, char* buffer, std::size_t size) const {
  if (!is_open()) return -1;
  std::size_t done = 0;
  while (done < size) {
    // The position goes with each read, so that threads reading at once do not move each other's.
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const std::size_t left = size - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD read = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer + done, chunk, &read, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (read == 0) break;
    done += read;
  }
  return static_cast<std::int64_t>(done);
}

}  // namespace launcher::platform
