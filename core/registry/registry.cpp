// Registry operations of the launcher over the platform's store: each failing store call prints
// the system error text on standard output and the operation reports failure to its caller.
#include "registry/registry.h"

#include <cstdio>
#include <cwchar>

#include "util/text.h"

namespace launcher {

namespace {

// Fixed read buffers of the launcher: 512 bytes for a value, 512 characters for a subkey name.
constexpr std::size_t value_buffer_bytes = 512;
constexpr std::size_t subkey_name_chars = 512;
// The message buffer holds 100 characters and the terminating NUL.
constexpr std::size_t message_buffer_units = 101;

const wchar_t* const launcher_command_key = L"Velqo\\shell\\open\\command";
const wchar_t* const machine_key = L"SOFTWARE\\Velqo";

// The diagnostics go to standard output as text; a stream already switched to wide output
// gets wide text, any other gets UTF-8.
void print_line(const std::wstring& line) {
  if (std::fwide(stdout, 0) > 0) {
    std::fputws(line.c_str(), stdout);
  } else {
    const std::string bytes = narrow(line);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  std::fflush(stdout);
}

bool succeeded(long code) {
  if (code == platform::registry_error::success) return true;
  report_system_error(code);
  return false;
}

}  // namespace

void report_system_error(long code) {
  std::wstring message;
  long last_error = 0;
  if (!platform::format_system_message(code, message_buffer_units, message, last_error)) {
    print_line(wformat(L"Format message failed with 0x%x\n", static_cast<unsigned>(last_error)));
  }
  print_line(wformat(L"Formatted message: %ls\n", message.c_str()));
}

void create_key(registry_root root, const std::wstring& key) { (void)platform::reg_create_key(root, key); }

bool write_string(registry_root root, const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  if (!succeeded(platform::reg_open_key_for_write(root, key))) return false;
  return succeeded(platform::reg_set_string(root, key, name, text));
}

bool read_string(registry_root root, const std::wstring& key, const std::wstring& name, std::wstring& text) {
  if (!succeeded(platform::reg_open_key(root, key))) return false;
  return succeeded(platform::reg_query_string(root, key, name, text, value_buffer_bytes));
}

bool read_number(const std::wstring& key, const std::wstring& name, int& value) {
  std::wstring text;
  if (!read_string(registry_root::classes_root, key, name, text)) return false;
  // A text that is not a whole 32-bit number is a failure of its own kind: no error text.
  return parse_int32(text, value);
}

bool read_machine_value(const std::wstring& key, const std::wstring& name, std::vector<std::uint8_t>& buffer) {
  if (!succeeded(platform::reg_open_key(registry_root::local_machine, key))) return false;
  return succeeded(platform::reg_query_raw(registry_root::local_machine, key, name, buffer, value_buffer_bytes));
}

bool enum_subkey(const std::wstring& key, std::uint32_t index, std::wstring& name) {
  if (!succeeded(platform::reg_open_key(registry_root::classes_root, key))) return false;
  return succeeded(platform::reg_enum_key(registry_root::classes_root, key, index, name, subkey_name_chars));
}

bool enum_subkey_number(const std::wstring& key, std::uint32_t index, int& value) {
  std::wstring name;
  if (!enum_subkey(key, index, name)) return false;
  return parse_int32(name, value);
}

bool key_exists(const std::wstring& key) { return succeeded(platform::reg_open_key(registry_root::classes_root, key)); }

std::wstring program_of_command(std::wstring_view command) {
  const std::size_t start = command.find_first_not_of(L" \t");
  if (start == std::wstring_view::npos) return {};
  command.remove_prefix(start);
  if (command.front() == L'"') {
    command.remove_prefix(1);
    return std::wstring(command.substr(0, command.find(L'"')));
  }
  // A bare path may hold spaces; what follows its program's name is the arguments.
  const std::wstring folded = fold_case(command);
  for (std::size_t at = folded.find(L".exe"); at != std::wstring::npos; at = folded.find(L".exe", at + 1)) {
    const std::size_t end = at + 4;
    if (end == folded.size() || folded[end] == L' ' || folded[end] == L'\t') return std::wstring(command.substr(0, end));
  }
  return std::wstring(command);
}

void read_launcher_command(std::wstring& command) {
  std::wstring text;
  if (read_string(registry_root::classes_root, launcher_command_key, L"", text)) command = program_of_command(text);
}

void create_machine_key() { create_key(registry_root::local_machine, machine_key); }

void write_machine_sample_values() {
  (void)write_string(registry_root::local_machine, machine_key, L"path", L"C:\\Program files\\Fenwix");
  (void)write_string(registry_root::local_machine, machine_key, L"version", L"0.878");
}

bool delete_machine_key() {
  // The root is opened with the right to set values; when even that is refused the failure
  // is only reported, and the operation does not count as a failed deletion.
  if (!succeeded(platform::reg_open_key_for_write(registry_root::local_machine, L""))) return true;
  return succeeded(platform::reg_delete_key(registry_root::local_machine, machine_key));
}

void store_setting(const std::wstring& key, const std::wstring& name, const std::wstring& text) {
  if (!succeeded(platform::reg_open_key(registry_root::classes_root, key))) create_key(registry_root::classes_root, key);
  (void)write_string(registry_root::classes_root, key, name, text);
}

bool load_setting(const std::wstring& key, const std::wstring& name, std::wstring& text) {
  std::wstring value;
  if (read_string(registry_root::classes_root, key, name, value)) {
    text = value;
    return true;
  }
  store_setting(key, name, text);
  return false;
}

std::wstring registry_path(std::initializer_list<std::wstring> parts) {
  std::wstring path;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) path.push_back(L'\\');
    path += part;
    first = false;
  }
  return path;
}

}  // namespace launcher
