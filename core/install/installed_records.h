// Installed-application records: one registry key per installed version under the
// application's key "Velqo\Applications\<name>", default value "downloaded" when complete.
#pragma once

#include <string>
#include <vector>

namespace launcher {

[[nodiscard]] std::wstring application_key_path(const std::string& application);
[[nodiscard]] std::wstring record_key_path(const std::string& application, int version);

// Writes the record of a finished install and removes the download's torrent file (when one is
// named) and its resume file.
void write_installed_record(const std::string& application, int version, const std::wstring& torrent_file_path);
// True when the version's record says "downloaded"; `key_opened`, when given, tells whether the
// record's key opened at all.
[[nodiscard]] bool is_version_installed(const std::string& application, int version, bool* key_opened = nullptr);
// The largest recorded version (a non-numeric subkey ends the enumeration), -1 when none.
[[nodiscard]] int latest_installed_version(const std::string& application);
void list_installed_versions(const std::string& application, std::vector<std::wstring>& versions);
void remove_installed_record(const std::wstring& application, const std::wstring& version);

// The launcher's own record: what a build of the launcher made in the launcher's folder, under
// the key of the server's package of the launcher ("Velqo\Applications\Launcher\<build>"), one
// value per entry: its plain name in that folder, "file" or "folder". The installer records its
// files there too; the uninstaller removes what these records list, and nothing else.
inline constexpr const char* launcher_package_name = "Launcher";
enum class launcher_entry { file, folder };
void record_launcher_entry(int build, const std::wstring& name, launcher_entry kind);
// Drops an entry that is gone again (a removed update folder), so that a later folder of the
// same name, which the launcher did not make, is never taken for it.
void forget_launcher_entry(int build, const std::wstring& name);
// Whether the record of `build` lists `name` as an entry of that kind (made by the launcher).
[[nodiscard]] bool launcher_entry_recorded(int build, const std::wstring& name, launcher_entry kind);

}  // namespace launcher
