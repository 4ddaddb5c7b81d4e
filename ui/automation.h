// The automation channel inside the running launcher: while VELQO_AUTOMATION is set, the
// launcher's own boxes and dialogs and the GUI library's error boxes are recorded and answered
// without being shown.
#pragma once

#include <json/json.h>

#include <memory>

#include "ui/automation_script.h"

namespace launcher {

// Takes the channel named by the environment (if any) and routes the GUI library's log
// messages and modal dialogs through it. Call once, after the GUI library is up.
void install_automation();
// Removes what install_automation put in place (before the GUI library goes down).
void uninstall_automation();
// The channel, or null when no automation runs.
[[nodiscard]] automation_channel* active_automation();
// Records {"kind":"event","event":name} plus the members of `extra`.
void automation_event(const char* name, const Json::Value& extra = Json::Value(Json::objectValue));

}  // namespace launcher
