#include "automation.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <string>

namespace launcher {

namespace {

std::unique_ptr<automation_channel> channel;

std::string utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

// The GUI library's own messages (a page that did not load, a picture that did not decode)
// would open its log dialog; under automation they are recorded instead. They are answered
// by their only button and take no line from the answers file.
class automation_log final : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
    const char* icon = nullptr;
    switch (level) {
      case wxLOG_FatalError:
      case wxLOG_Error:
        icon = "error";
        break;
      case wxLOG_Warning:
        icon = "warning";
        break;
      case wxLOG_Message:
        icon = "information";
        break;
      default:
        return;
    }
    Json::Value record(Json::objectValue);
    record["kind"] = "wx_log";
    record["caption"] = utf8(wxTheApp ? wxTheApp->GetAppDisplayName() : wxString());
    record["text"] = utf8(message);
    record["icon"] = icon;
    record["buttons"] = "ok";
    record["answer"] = "ok";
    if (channel) channel->record(record);
  }
};

// Any modal dialog that is not the launcher's own (those answer through the channel before
// they would show) is recorded and closed with its affirmative button.
const wxDialog* dialog_held = nullptr;

class automation_hook final : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    if (dialog == dialog_held) return wxID_NONE;
    Json::Value record(Json::objectValue);
    record["kind"] = "wx_dialog";
    record["caption"] = utf8(dialog->GetTitle());
    int answer = dialog->GetAffirmativeId();
    std::string buttons = "ok";
    std::string icon = "none";
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      record["text"] = utf8(box->GetMessage() + (box->GetExtendedMessage().empty() ? wxString() : "\n\n" + box->GetExtendedMessage()));
      const long style = box->GetMessageDialogStyle();
      if (style & wxYES_NO) {
        buttons = (style & wxCANCEL) ? "yes_no_cancel" : "yes_no";
        answer = wxID_YES;
      } else {
        buttons = (style & wxCANCEL) ? "ok_cancel" : "ok";
        answer = wxID_OK;
      }
      if (style & wxICON_ERROR) icon = "error";
      else if (style & wxICON_WARNING) icon = "warning";
      else if (style & wxICON_QUESTION) icon = "question";
      else if (style & wxICON_INFORMATION) icon = "information";
    } else {
      record["text"] = "";
    }
    record["icon"] = icon;
    record["buttons"] = buttons;
    record["answer"] = answer == wxID_YES ? "yes" : "ok";
    if (channel) channel->record(record);
    return answer;
  }
  void Exit(wxDialog*) override {}
};

automation_hook* hook = nullptr;

}  // namespace

void install_automation() {
  channel = automation_channel::from_environment();
  if (!channel) return;
  delete wxLog::SetActiveTarget(new automation_log);
  hook = new automation_hook;
  hook->Register();
  automation_event("started");
}

void uninstall_automation() {
  if (hook != nullptr) {
    hook->Unregister();
    delete hook;
    hook = nullptr;
  }
}

automation_channel* active_automation() { return channel.get(); }

held_dialog::held_dialog(const wxDialog& dialog) { dialog_held = &dialog; }
held_dialog::~held_dialog() { dialog_held = nullptr; }

void automation_event(const char* name, const Json::Value& extra) {
  if (!channel) return;
  Json::Value record = extra;
  record["kind"] = "event";
  record["event"] = name;
  channel->record(record);
}

}  // namespace launcher
