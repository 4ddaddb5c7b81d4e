// The automation channel inside the running launcher: while VELQO_AUTOMATION is set, the
// launcher's own boxes and dialogs and the GUI library's error boxes are recorded and answered
// without being shown.
#pragma once

#include <json/json.h>

#include <memory>

#include "ui/automation_script.h"

class wxDialog;

namespace launcher {

// Takes the channel named by the environment (if any) and routes the GUI library's log
// messages and modal dialogs through it. Call once, after the GUI library is up.
void install_automation();
// Removes what install_automation put in place (before the GUI library goes down).
void uninstall_automation();
// The channel, or null when no automation runs.
[[nodiscard]] automation_channel* active_automation();
// While one lives, the dialog is shown for real (the modal hook lets it pass): a script may
// hold a dialog open before answering it.
class held_dialog {
 public:
  explicit held_dialog(const wxDialog& dialog);
  ~held_dialog();
  held_dialog(const held_dialog&) = delete;
  held_dialog& operator=(const held_dialog&) = delete;
};
// Records {"kind":"event","event":name} plus the members of `extra`.
void automation_event(const char* name, const Json::Value& extra = Json::Value(Json::objectValue));

}  // namespace launcher
