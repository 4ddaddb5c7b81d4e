// Removing an installed version: its folder under the application path and its record. The
// uninstall dialog and the reinstall of a verification that found too much damage use it.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

class application_core;

// True for a version text that names one version folder: one or more decimal digits and nothing
// else.
[[nodiscard]] bool is_version_text(std::wstring_view version);

// Logs the removal, deletes the version's folder inside the application path and its record, and
// re-evaluates the verify menu item. A version text that is not all digits (or an application path
// that is not known yet) is refused after the log line, and nothing is deleted.
void uninstall_version(application_core& app, const std::wstring& application, const std::wstring& version);

}  // namespace launcher
