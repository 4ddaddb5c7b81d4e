#include "flows/uninstall.h"

#include "app/application_core.h"
#include "install/file_tree.h"
#include "install/installed_records.h"
#include "platform/paths.h"
#include "util/text.h"

namespace launcher {

bool is_version_text(std::wstring_view version) {
  if (version.empty()) return false;
  for (const wchar_t c : version) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

void uninstall_version(application_core& app, const std::wstring& application, const std::wstring& version) {
  if (app.log) {
    app.log->write(log_level::message, wformat(tr(L"Removing '%ls' '%ls'").c_str(), escape_controls(application).c_str(),
                                               escape_controls(version).c_str()));
  }
  // The folder to delete must be exactly one version folder inside the application path: a
  // version text with a separator, dots or nothing at all would name another folder.
  if (!is_version_text(version) || app.paths.application_path.empty()) return;
  // The record goes first: a launcher ended while the folder is half deleted must not find the
  // version recorded and start what is left of it; the next click installs it again.
  remove_installed_record(application, version);
  delete_tree(app.report(), platform::join_path(app.paths.application_path, version));
  app.update_verify_item();
}

}  // namespace launcher
