// Neutral behaviour of the operations whose modules are not built yet. A module that
// builds one of these removes it from here.
#include "app/seams.h"

#include "app/application_core.h"

namespace launcher {

bool check_launcher_location(application_core&, const std::wstring&, const std::wstring&) { return false; }
bool check_launcher_update(application_core&) { return false; }
void start_new_launcher(application_core&, const std::wstring&) {}
void clean_launcher_update(application_core&) {}

}  // namespace launcher
