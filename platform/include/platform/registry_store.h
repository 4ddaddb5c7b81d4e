// The registry of the substitute machine: a SQLite store in VELQO_HOME with the two roots the
// launcher uses. Results are the platform's error codes; every write is one transaction.
// Key paths use a backslash as separator; names compare without regard to case and keep their case.
// A missing store reads as an empty registry; a damaged one is kept as it is and reported.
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
constexpr long read_fault = 30;           // the store could not be read
constexpr long write_fault = 29;          // the store could not be written
constexpr long sharing_violation = 32;    // another process held the store longer than the busy timeout
constexpr long disk_full = 112;
constexpr long insufficient_buffer = 122;
constexpr long more_data = 234;
constexpr long no_more_items = 259;
constexpr long message_not_found = 317;
constexpr long bad_database = 1009;       // writes into a damaged store file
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
// Opens an existing key with the right to set values: access_denied when the store cannot be written.
[[nodiscard]] long reg_open_key_for_write(registry_root root, std::wstring_view key);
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
// Deletes the key with all its subkeys and values in one transaction (never the root itself).
[[nodiscard]] long reg_delete_tree(registry_root root, std::wstring_view key);
[[nodiscard]] long reg_delete_value(registry_root root, std::wstring_view key, std::wstring_view name);

// Checks the whole store file (SQLite integrity check and the store's own layout). True when it
// is whole or absent; otherwise detail says what is wrong.
[[nodiscard]] bool reg_verify_store(std::string& detail);

// The system message for an error code, as the platform's formatter gives it, into a buffer
// of buffer_units UTF-16 units; false (with the formatter's own error in last_error) when it
// has no message or the message does not fit.
[[nodiscard]] bool format_system_message(long code, std::size_t buffer_units, std::wstring& message, long& last_error);

}  // namespace launcher::platform
