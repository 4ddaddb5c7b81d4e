// The registry of the substitute machine: a SQLite store in VELQO_HOME with the two roots the
// launcher uses. Results are the platform's error codes; every write is one transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform {

enum class registry_root { classes_root, local_machine };

namespace registry_error {
constexpr long success = 0;
constexpr long file_not_found = 2;
constexpr long access_denied = 5;
constexpr long insufficient_buffer = 122;
constexpr long more_data = 234;
constexpr long no_more_items = 259;
constexpr long message_not_found = 317;
}  // namespace registry_error

// The store file (VELQO_HOME/registry.sqlite).
[[nodiscard]] std::wstring registry_store_path();

// Opens an existing key for reading: success or file_not_found.
[[nodiscard]] long reg_open_key(registry_root root, std::wstring_view key);
// Creates the key and its missing parents; an existing key is left unchanged.
[[nodiscard]] long reg_create_key(registry_root root, std::wstring_view key);
// Sets a string value on an existing key (the empty name is the default value).
[[nodiscard]] long reg_set_string(registry_root root, std::wstring_view key, std::wstring_view name,
                                  std::wstring_view value);
// Reads a value whose stored size ((UTF-16 units + 1) * 2 bytes) fits in max_bytes; more_data otherwise.
[[nodiscard]] long reg_query_string(registry_root root, std::wstring_view key, std::wstring_view name,
                                    std::wstring& value, std::size_t max_bytes);
// The value's raw bytes as the platform stores a string (UTF-16LE with its NUL).
[[nodiscard]] long reg_query_raw(registry_root root, std::wstring_view key, std::wstring_view name,
                                 std::vector<std::uint8_t>& bytes, std::size_t max_bytes);
// Name of the subkey at the index (by name, case-insensitively); no_more_items past the end.
[[nodiscard]] long reg_enum_key(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                                std::size_t max_chars);
// Name and text of the value at the index (by name, case-insensitively); no_more_items past the end.
[[nodiscard]] long reg_enum_value(registry_root root, std::wstring_view key, std::uint32_t index, std::wstring& name,
                                  std::wstring& value);
// Deletes a key without subkeys; a key that still has subkeys gives access_denied.
[[nodiscard]] long reg_delete_key(registry_root root, std::wstring_view key);
[[nodiscard]] long reg_delete_value(registry_root root, std::wstring_view key, std::wstring_view name);

// The system message for an error code, as the platform's formatter gives it, into a buffer
// of buffer_units UTF-16 units; false (with the formatter's own error in last_error) when it
// has no message or the message does not fit.
[[nodiscard]] bool format_system_message(long code, std::size_t buffer_units, std::wstring& message, long& last_error);

}  // namespace launcher::platform
