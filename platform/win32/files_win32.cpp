// Small file operations on Windows: the log is appended through a handle that refuses a link in
// its place, and a new file gets a list of rights for its owner and the system only.
#include "platform/files.h"

#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"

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
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));  // the mode is ASCII
  return ::_wfopen(resolve_path(path).c_str(), wide_mode.c_str());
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
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::CloseHandle(file);
    return false;
  }
  std::string data;
  if (created) data.append(header_when_created);
  data.append(bytes);
  const bool ok = write_all(file, data);
  return ::CloseHandle(file) != 0 && ok;
}

}  // namespace launcher::platform
