/*
 * Keeps the installed-version records in the registry under classes_root. Each call builds its key
 * path afresh from application name and version; nothing is cached, so the registry is the only
 * state. Readers probe the key first and give up when it does not open, while the two functions
 * that write a record create it instead. The launcher's own file and folder entries are named
 * values under the same kind of version key, beside the default value that marks a finished
 * install.
 */
#include "install/installed_records.h"

#include "platform/flush.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "registry/registry.h"

namespace launcher {

namespace {

// Application names arrive as narrow text and are widened byte by byte.
std::wstring widen_bytes(const std::string& text) {
  std::wstring out;
  // Going through unsigned char keeps bytes from 0x80 up in the range 0x80 to 0xFF instead of
  // sign-extending them. A two-byte UTF-8 letter becomes two characters, so a key is found again
  // only by a name widened the same way.
  for (unsigned char c : text) out.push_back(static_cast<wchar_t>(c));
  return out;
}

// A key that is simply absent is reported like any other failure, so the first install of a
// version logs an error code before its key is created.
bool key_opens(const std::wstring& key) {
  const long rc = platform::reg_open_key(registry_root::classes_root, key);
  if (rc != platform::registry_error::success) {
    report_system_error(rc);
    return false;
  }
  return true;
}

}  // namespace

std::wstring application_key_path(const std::string& application) {
  return L"Velqo\\Applications\\" + widen_bytes(application);
}

std::wstring record_key_path(const std::string& application, int version) {
  return application_key_path(application) + L"\\" + std::to_wstring(version);
}

void write_installed_record(const std::string& application, int version, const std::wstring& torrent_file_path) {
  const std::wstring key = record_key_path(application, version);
  if (!key_opens(key)) create_key(registry_root::classes_root, key);
  (void)write_string(registry_root::classes_root, key, L"", L"downloaded");

  // The torrent file and its resume file are no longer needed; failures do not matter.
  if (!torrent_file_path.empty()) {
    (void)platform::remove_file(torrent_file_path);
    // "fenwix_12.torrent" gives "fenwix_12.fastresume"; a path without ".torrent" gets the new
    // ending appended whole.
    const auto cut = torrent_file_path.find(L".torrent");
    const std::wstring resume =
        (cut == std::wstring::npos ? torrent_file_path : torrent_file_path.substr(0, cut)) + L".fastresume";
    (void)platform::remove_file(resume);
    // Their removal reaches the disk too: after a power cut the next click would not remove them.
    (void)platform::flush_folder(platform::directory_part(torrent_file_path));
  }
}

bool is_version_installed(const std::string& application, int version, bool* key_opened) {
  const std::wstring key = record_key_path(application, version);
  const bool opened = key_opens(key);
  // Set before the early return, so the caller can tell a missing record from one that exists
  // without the "downloaded" mark.
  if (key_opened != nullptr) *key_opened = opened;
  if (!opened) return false;
  std::wstring value;
  const bool installed = read_string(registry_root::classes_root, key, L"", value) &&
                         value.find(L"downloaded") != std::wstring::npos;
  return installed;
}

int latest_installed_version(const std::string& application) {
  const std::wstring key = application_key_path(application);
  if (!key_opens(key)) return -1;
  // Subkeys come in no numeric order, hence the running maximum: 3, 12, 7 gives 12. Only the key
  // names count here; the "downloaded" value is not checked.
  int latest = -1;
  int version = 0;
  for (std::uint32_t i = 0; enum_subkey_number(key, i, version); ++i) latest = std::max(latest, version);
  return latest;
}

// Appends without clearing `versions`, and takes names as they are, non-numeric ones too.
void list_installed_versions(const std::string& application, std::vector<std::wstring>& versions) {
  const std::wstring key = application_key_path(application);
  if (!key_opens(key)) return;
  std::wstring name;
  for (std::uint32_t i = 0; enum_subkey(key, i, name); ++i) versions.push_back(name);
}

// The name is already wide and is not widened here: it must have the form widen_bytes produces, or
// the path names another key.
void remove_installed_record(const std::wstring& application, const std::wstring& version) {
  const std::wstring key = L"Velqo\\Applications\\" + application + L"\\" + version;
  const long rc = platform::reg_delete_key(registry_root::classes_root, key);
  if (rc != platform::registry_error::success) report_system_error(rc);
}

// A key created here has no "downloaded" mark: is_version_installed stays false for that build,
// though latest_installed_version counts it.
void record_launcher_entry(int build, const std::wstring& name, launcher_entry kind) {
  const std::wstring key = record_key_path(launcher_package_name, build);
  if (!key_opens(key)) create_key(registry_root::classes_root, key);
  (void)write_string(registry_root::classes_root, key, name, kind == launcher_entry::folder ? L"folder" : L"file");
}

void forget_launcher_entry(int build, const std::wstring& name) {
  const long rc = platform::reg_delete_value(registry_root::classes_root, record_key_path(launcher_package_name, build), name);
  // An entry that was never recorded is no fault.
  if (rc != platform::registry_error::success && rc != platform::registry_error::file_not_found) report_system_error(rc);
}

// The kind must match exactly: a name recorded as "file" is not confirmed as a folder.
bool launcher_entry_recorded(int build, const std::wstring& name, launcher_entry kind) {
  std::wstring value;
  return read_string(registry_root::classes_root, record_key_path(launcher_package_name, build), name, value) &&
         value == (kind == launcher_entry::folder ? L"folder" : L"file");
}

}  // namespace launcher
