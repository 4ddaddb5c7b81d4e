// Small file operations on Windows: the log is appended through a handle that refuses a link in
// its place, and a new file gets a list of rights for its owner and the system only.
#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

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
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));  // the mode is ASCII
  return ::_wfopen(name.c_str(), wide_mode.c_str());
}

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
