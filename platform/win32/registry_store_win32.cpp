// The registry store on Windows is the system registry itself: every call opens the key, does
// one thing and closes it again, and the results and message texts are the system's own.
#include "platform/registry_store.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace launcher::platform {

namespace {

// Any value other than classes_root selects the local machine root.
HKEY root_key(registry_root root) {
  return root == registry_root::classes_root ? HKEY_CLASSES_ROOT : HKEY_LOCAL_MACHINE;
}

// True when the key names nothing below the root ("", "\", "\\").
bool names_root(std::wstring_view key) { return key.find_first_not_of(L'\\') == std::wstring_view::npos; }

// Holds a key open for one scope. Callers check result() before they use get(), since the handle
// is meaningful only after ERROR_SUCCESS.
class open_key {
 public:
  open_key(registry_root root, std::wstring_view key, REGSAM access) {
    // A view need not end in a NUL, which the system call requires, hence the copy. The same is
    // done with names and texts throughout.
    const std::wstring name(key);
    result_ = ::RegOpenKeyExW(root_key(root), name.c_str(), 0, access, &key_);
  }
  ~open_key() {
    // Closes only what was really opened. Copying is ruled out below because two objects would
    // close the same handle.
    if (result_ == ERROR_SUCCESS) ::RegCloseKey(key_);
  }
  open_key(const open_key&) = delete;
  open_key& operator=(const open_key&) = delete;
  [[nodiscard]] long result() const { return result_; }
  [[nodiscard]] HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  long result_ = ERROR_INVALID_HANDLE;
};

// Reads a value's type and bytes into a buffer of max_bytes, as one query with a fixed buffer does.
long query_bytes(registry_root root, std::wstring_view key, std::wstring_view name, std::vector<std::uint8_t>& bytes,
                 std::size_t max_bytes) {
  open_key k(root, key, KEY_QUERY_VALUE);
  if (k.result() != ERROR_SUCCESS) return k.result();
  const std::wstring value_name(name);
  // The buffer does not grow: a value longer than max_bytes comes back as ERROR_MORE_DATA, and the
  // caller's bytes stay untouched as on any other failure.
  std::vector<std::uint8_t> buffer(max_bytes);
  DWORD size = static_cast<DWORD>(buffer.size());
  // The type is not asked for, so a number or binary value is delivered as its plain bytes just
  // like a string.
  const long rc = ::RegQueryValueExW(k.get(), value_name.c_str(), nullptr, nullptr, buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return rc;
  buffer.resize(size);
  bytes = std::move(buffer);
  return ERROR_SUCCESS;
}

}  // namespace

// A label for people to read, not a path that can be opened.
std::wstring registry_store_path() { return L"the system registry"; }

// Only tries whether the key can be opened for reading; the temporary closes it again before the
// function returns.
long reg_open_key(registry_root root, std::wstring_view key) {
  return open_key(root, key, KEY_READ).result();
}

// Tells whether values could be set under the key, without changing anything.
long reg_open_key_for_write(registry_root root, std::wstring_view key) {
  return open_key(root, key, KEY_SET_VALUE).result();
}

long reg_create_key(registry_root root, std::wstring_view key) {
  const std::wstring name(key);
  HKEY created = nullptr;
  // Creates missing parent keys as well, and succeeds by opening the key when it already exists.
  // The result does not tell the two cases apart.
  const long rc = ::RegCreateKeyExW(root_key(root), name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ,
                                    nullptr, &created, nullptr);
  if (rc == ERROR_SUCCESS) ::RegCloseKey(created);
  return rc;
}

long reg_set_string(registry_root root, std::wstring_view key, std::wstring_view name, std::wstring_view value) {
  // The key must already exist, because opening does not create it; reg_create_key does that.
  open_key k(root, key, KEY_SET_VALUE);
  if (k.result() != ERROR_SUCCESS) return k.result();
  const std::wstring value_name(name);
  const std::wstring text(value);
  // The size is in bytes and includes the closing NUL: "abc" gives (3 + 1) * 2 = 8.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(k.get(), value_name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

// max_bytes limits the stored bytes, closing NUL included, so "abc" stored with its NUL needs 8.
// value changes only on success.
long reg_query_string(registry_root root, std::wstring_view key, std::wstring_view name, std::wstring& value,
                      std::size_t max_bytes) {
  std::vector<std::uint8_t> bytes;
  const long rc = query_bytes(root, key, name, bytes, max_bytes);
  if (rc != ERROR_SUCCESS) return rc;
  // The text ends at its first NUL or with its last whole unit.
  std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
  // The text was sized by rounding down, so an odd last byte is left out: 7 bytes give 3 units,
  // and 6 bytes are copied.
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
  if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  value = std::move(text);
  return ERROR_SUCCESS;
}

// Hands over the bytes uncut, with any closing NUL still in them.
long reg_query_raw(registry_root root, std::wstring_view key, std::wstring_view name, std::vector<std::uint8_t>& bytes,
                   std::size_t max_bytes) {
  return query_bytes(root, key, name, bytes, max_bytes);
}

// Callers count index up from 0 until ERROR_NO_MORE_ITEMS. The key is reopened each time, so
// adding or deleting subkeys in between can shift the positions.
long reg_enum_key(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                  std::size_t max_chars) {
  open_key k(root, key, KEY_ENUMERATE_SUB_KEYS);
  if (k.result() != ERROR_SUCCESS) return k.result();
  std::vector<wchar_t> buffer(max_chars + 1);
  // Going in, the size counts room for the closing NUL; coming out, it does not. With max_chars
  // 256 the longest name that fits has 255 characters.
  DWORD size = static_cast<DWORD>(max_chars);
  const long rc = ::RegEnumKeyExW(k.get(), index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  name.assign(buffer.data(), size);
  return ERROR_SUCCESS;
}

long reg_enum_value(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                    std::wstring& value) {
  open_key k(root, key, KEY_QUERY_VALUE);
  if (k.result() != ERROR_SUCCESS) return k.result();
  DWORD name_chars = 0;
  DWORD data_bytes = 0;
  // Asks for the longest name, in characters without its NUL, and the largest data, in bytes,
  // among the key's values, so that the buffers suit any index.
  long rc = ::RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &name_chars,
                               &data_bytes, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<wchar_t> name_buffer(name_chars + 1);
  // One unit more than the whole units covers an odd size: 7 bytes give 3 + 1 units, which is 8
  // bytes.
  std::vector<wchar_t> data(data_bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD name_size = name_chars + 1;
  DWORD data_size = data_bytes;
  rc = ::RegEnumValueW(k.get(), index, name_buffer.data(), &name_size, nullptr, nullptr,
                       reinterpret_cast<BYTE*>(data.data()), &data_size);
  if (rc != ERROR_SUCCESS) return rc;
  name.assign(name_buffer.data(), name_size);
  std::wstring text(data.data(), data_size / sizeof(wchar_t));
  // Stored strings usually carry their closing NUL in the data; the text is cut there, as in
  // reg_query_string.
  if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
  value = std::move(text);
  return ERROR_SUCCESS;
}

long reg_delete_key(registry_root root, std::wstring_view key) {
  // An empty subkey name would aim the call at the root itself, so it is refused before the system
  // sees it.
  if (names_root(key)) return ERROR_ACCESS_DENIED;
  // The system refuses to delete a key that still has subkeys; reg_delete_tree is the call for
  // those.
  return ::RegDeleteKeyW(root_key(root), std::wstring(key).c_str());
}

long reg_delete_tree(registry_root root, std::wstring_view key) {
  // Matters most here: with an empty name the system would delete everything below the root.
  if (names_root(key)) return ERROR_ACCESS_DENIED;
  return ::RegDeleteTreeW(root_key(root), std::wstring(key).c_str());
}

// An empty name stands for the key's default value.
long reg_delete_value(registry_root root, std::wstring_view key, std::wstring_view name) {
  open_key k(root, key, KEY_SET_VALUE);
  if (k.result() != ERROR_SUCCESS) return k.result();
  return ::RegDeleteValueW(k.get(), std::wstring(name).c_str());
}

// There is no separate store to check, so this succeeds without touching the registry.
bool reg_verify_store(std::string& detail) {
  detail = "the system registry";
  return true;
}

bool format_system_message(long code, std::size_t buffer_units, std::wstring& message, long& last_error) {
  message.clear();
  std::vector<wchar_t> buffer(buffer_units + 1, L'\0');
  // No insert arguments are passed, so IGNORE_INSERTS is needed to leave marks such as %1 as they
  // stand. A message that does not fit in buffer_units, NUL included, fails, and last_error tells
  // why.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), 0, buffer.data(), static_cast<DWORD>(buffer_units), nullptr);
  if (n == 0) {
    last_error = static_cast<long>(::GetLastError());
    return false;
  }
  message.assign(buffer.data(), n);
  return true;
}

}  // namespace launcher::platform
