// Command 14: the uninstall dialog lists the recorded versions and the chosen one is removed.
#include <string>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "install/installed_records.h"
#include "util/text.h"

namespace launcher {

void show_uninstall(application_core& app, const std::wstring& application) {
  if (app.main_frame == nullptr) return;
  std::vector<std::wstring> versions;
  list_installed_versions(narrow(application), versions);
  const int chosen = app.main_frame->uninstall_dialog(application, versions);
  // Without a selection the dialog only closes.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= versions.size()) return;
  uninstall_version(app, application, versions[static_cast<std::size_t>(chosen)]);
}

}  // namespace launcher
