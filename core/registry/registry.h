// Registry operations every module uses: thin calls on the platform's store that print the
// system error text on every failure they test, and the settings helpers of the launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/registry_store.h"

namespace launcher {

using platform::registry_root;

// Creates the key if absent; the store's result is ignored.
void create_key(registry_root root, const std::wstring& key);
// Sets a string value on an existing key; a missing key is a failure (error text printed).
bool write_string(registry_root root, const std::wstring& key, const std::wstring& name, const std::wstring& text);
// Reads at most 512 bytes (256 UTF-16 units with the NUL).
[[nodiscard]] bool read_string(registry_root root, const std::wstring& key, const std::wstring& name,
                               std::wstring& text);
// read_string under the classes root, then a 32-bit decimal parse (no error text when it does not parse).
[[nodiscard]] bool read_number(const std::wstring& key, const std::wstring& name, int& value);
// Raw bytes of a value under the local machine root into the caller's buffer (at most 512 bytes).
[[nodiscard]] bool read_machine_value(const std::wstring& key, const std::wstring& name,
                                      std::vector<std::uint8_t>& buffer);
[[nodiscard]] bool enum_subkey(const std::wstring& key, std::uint32_t index, std::wstring& name);
[[nodiscard]] bool enum_subkey_number(const std::wstring& key, std::uint32_t index, int& value);
// True when the key opens for reading under the classes root; otherwise prints the error text.
[[nodiscard]] bool key_exists(const std::wstring& key);
// Prints "Formatted message: %s\n" (after "Format message failed with 0x%x\n" when formatting fails).
void report_system_error(long code);
// The program of the default value of "Velqo\shell\open\command"; the text is left unchanged
// when the read fails.
void read_launcher_command(std::wstring& command);
// The program a registered command line names: the quoted part when it starts with a quote (the
// form that passes the link on as "%1"), else the path up to its ".exe" that ends a word, else
// the whole text (a bare path).
[[nodiscard]] std::wstring program_of_command(std::wstring_view command);
void create_machine_key();
void write_machine_sample_values();
bool delete_machine_key();

// Settings helpers: read a value under the classes root, or write the default back when missing.
void store_setting(const std::wstring& key, const std::wstring& name, const std::wstring& text);
// True when the value was read into text; otherwise the text (its default) is written back.
bool load_setting(const std::wstring& key, const std::wstring& name, std::wstring& text);

// Key paths are written with the platform's registry separator, a backslash.
[[nodiscard]] std::wstring registry_path(std::initializer_list<std::wstring> parts);

}  // namespace launcher
