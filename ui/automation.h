// The automation channel inside the running launcher: while VELQO_AUTOMATION is set, every box
// and dialog is recorded as it was built, then either answered by the channel without being
// shown (an answer line, or VELQO_AUTOMATION_UNANSWERED=default) or shown for real and answered
// by a person, or by a test through the X server, with the answer recorded.
#pragma once

#include <json/json.h>

#include <memory>

#include "ui/automation_script.h"

class wxDialog;
class wxMessageDialogBase;

namespace launcher {

// Takes the channel named by the environment (if any) and routes the GUI library's log
// messages and modal dialogs through it; counts the modal dialogs and boxes that are open,
// with or without a channel. Call once, after the GUI library is up.
void install_automation();
// Removes what install_automation put in place (before the GUI library goes down).
void uninstall_automation();
// The channel, or null when no automation runs.
[[nodiscard]] automation_channel* active_automation();
// A modal box or dialog (the launcher's own or the GUI library's) is open: its own event loop runs.
[[nodiscard]] bool modal_open();
// Shows a message box modally and returns the button's identifier; under the channel, the box
// as built is recorded and answered by the channel or shown for real.
int show_message_box(wxMessageDialogBase& box);
// Shows the box for real, also under the channel, which records it as built (the event
// "box_shown" when it opens) and then the answer given.
int show_box_for_real(wxMessageDialogBase& box);
// Under the channel: whether this dialog is shown for real (an answer line "show", or no line
// left while unanswered boxes are shown).
[[nodiscard]] bool show_dialog_for_real();
// Records the dialog's controls as built (kind of control, label, value, default button, place in
// the dialog's client area) as the event "dialog_shown", once it is on the screen.
void record_dialog_shown(wxDialog& dialog, const char* name);
// While one lives, the dialog is shown for real (the modal hook lets it pass): a script may
// hold a dialog open before answering it, or a person answers it.
class held_dialog {
 public:
  explicit held_dialog(const wxDialog& dialog);
  ~held_dialog();
  held_dialog(const held_dialog&) = delete;
  held_dialog& operator=(const held_dialog&) = delete;

 private:
  const wxDialog* dialog_;
};
// Records {"kind":"event","event":name} plus the members of `extra`.
void automation_event(const char* name, const Json::Value& extra = Json::Value(Json::objectValue));

}  // namespace launcher
