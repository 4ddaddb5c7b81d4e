#include "automation.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/box_words.h"
#include "message_box.h"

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

// The launcher's own boxes and dialogs that the channel lets show (they were recorded already).
std::vector<const wxDialog*> shown_for_real;
int modals_open = 0;

bool is_shown_for_real(const wxDialog* dialog) {
  return std::find(shown_for_real.begin(), shown_for_real.end(), dialog) != shown_for_real.end();
}

box_buttons buttons_of(long style) {
  if (style & wxYES_NO) return (style & wxCANCEL) ? box_buttons::yes_no_cancel : box_buttons::yes_no;
  return (style & wxCANCEL) ? box_buttons::ok_cancel : box_buttons::ok;
}

const char* icon_word(long effective_icon) {
  switch (effective_icon) {
    case wxICON_ERROR:
      return "error";
    case wxICON_WARNING:
      return "warning";
    case wxICON_QUESTION:
      return "question";
    case wxICON_INFORMATION:
      return "information";
    default:
      break;
  }
  return "none";
}

int answer_id(box_answer answer) {
  switch (answer) {
    case box_answer::yes:
      return wxID_YES;
    case box_answer::no:
      return wxID_NO;
    case box_answer::cancel:
      return wxID_CANCEL;
    case box_answer::ok:
      break;
  }
  return wxID_OK;
}

// A button's label as an answer word: "&Retry" (or "_Retry", as the toolkit may keep it) is "retry".
std::string label_word(const wxString& label) {
  wxString plain = wxStripMenuCodes(label);
  plain.Replace("_", "");
  std::string word = utf8(plain);
  std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return word;
}

// The answer as the box's button said it: its own label where the box has custom ones.
std::string answer_word(const wxMessageDialogBase& box, int id) {
  const bool custom = box.HasCustomLabels();
  switch (id) {
    case wxID_YES:
      return custom ? label_word(box.GetYesLabel()) : "yes";
    case wxID_NO:
      return custom ? label_word(box.GetNoLabel()) : "no";
    case wxID_CANCEL:
      return custom ? label_word(box.GetCancelLabel()) : "cancel";
    default:
      break;
  }
  return custom ? label_word(box.GetOKLabel()) : "ok";
}

// The box as it was built: what the window system is asked to show.
Json::Value describe_box(const wxMessageDialogBase& box, const char* kind) {
  const long style = box.GetMessageDialogStyle();
  const box_buttons buttons = buttons_of(style);
  Json::Value record(Json::objectValue);
  record["kind"] = kind;
  record["caption"] = utf8(box.GetCaption());
  record["text"] = utf8(box.GetMessage() + (box.GetExtendedMessage().empty() ? wxString() : "\n\n" + box.GetExtendedMessage()));
  record["icon"] = icon_word(box.GetEffectiveIcon());
  record["buttons"] = buttons_name(buttons);
  int default_id = answer_id(default_box_answer(buttons, (style & wxNO_DEFAULT) != 0));
  if ((style & wxCANCEL_DEFAULT) && (style & wxCANCEL)) default_id = wxID_CANCEL;
  record["default"] = answer_word(box, default_id);
  if (box.HasCustomLabels()) {
    // Buttons of their own labels are named by them: "abort_retry_ignore".
    Json::Value& labels = record["labels"] = Json::Value(Json::arrayValue);
    if (style & wxYES_NO) {
      labels.append(utf8(box.GetYesLabel()));
      labels.append(utf8(box.GetNoLabel()));
    } else {
      labels.append(utf8(box.GetOKLabel()));
    }
    if (style & wxCANCEL) labels.append(utf8(box.GetCancelLabel()));
    std::string names;
    for (const Json::Value& label : labels) names += (names.empty() ? "" : "_") + label_word(wxString::FromUTF8(label.asString()));
    record["buttons"] = names;
  }
  record["parent"] = box.GetParent() != nullptr;
  return record;
}

// Shows the box for real: the event "box_shown" as it opens, the record with the answer given
// once it has been answered.
int show_recorded_box(wxMessageDialogBase& box, Json::Value record) {
  Json::Value shown = record;
  shown["box"] = record["kind"];
  automation_event("box_shown", shown);
  int id = wxID_CANCEL;
  {
    const held_dialog showing(box);
    id = box.ShowModal();
  }
  record["answer"] = answer_word(box, id);
  record["shown"] = true;
  if (channel) channel->record(record);
  return id;
}

// Counts the open modal dialogs. Under the channel, a dialog of the GUI library's own (not one
// of the launcher's, which decide before they show) is recorded, then shown for real or closed
// with its affirmative button as the channel is set up.
class automation_hook final : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    if (channel == nullptr || is_shown_for_real(dialog)) {
      ++modals_open;
      return wxID_NONE;
    }
    auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
    Json::Value record = box != nullptr ? describe_box(*box, "wx_dialog") : Json::Value(Json::objectValue);
    if (box == nullptr) {
      record["kind"] = "wx_dialog";
      record["caption"] = utf8(dialog->GetTitle());
      record["text"] = "";
      record["icon"] = "none";
      record["buttons"] = "ok";
    }
    if (channel->shows_unanswered()) {
      record["shown"] = true;
      Json::Value shown = record;
      shown["box"] = "wx_dialog";
      automation_event("box_shown", shown);
      channel->record(record);
      ++modals_open;
      return wxID_NONE;
    }
    int answer = dialog->GetAffirmativeId();
    if (box != nullptr) answer = (box->GetMessageDialogStyle() & wxYES_NO) ? wxID_YES : wxID_OK;
    record["answer"] = answer == wxID_YES ? "yes" : "ok";
    record["shown"] = false;
    channel->record(record);
    return answer;
  }
  void Exit(wxDialog*) override {
    if (modals_open > 0) --modals_open;
  }
};

automation_hook* hook = nullptr;

}  // namespace

void install_automation() {
  channel = automation_channel::from_environment();
  hook = new automation_hook;
  hook->Register();
  show_library_messages_in_boxes();
  if (!channel) return;
  // Where boxes are shown, the GUI library's own messages show in its own boxes (and the hook
  // records them); otherwise they are recorded here and never shown.
  if (!channel->shows_unanswered()) delete wxLog::SetActiveTarget(new automation_log);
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

bool modal_open() { return modals_open > 0; }

int show_message_box(wxMessageDialogBase& box) {
  if (!channel) return box.ShowModal();
  Json::Value record = describe_box(box, "message_box");
  if (channel->take_show()) return show_recorded_box(box, record);
  const long style = box.GetMessageDialogStyle();
  const box_answer answer = choose_box_answer(buttons_of(style), channel->next_answer(), (style & wxNO_DEFAULT) != 0);
  record["answer"] = answer_name(answer);
  record["shown"] = false;
  channel->record(record);
  return answer_id(answer);
}

int show_box_for_real(wxMessageDialogBase& box) {
  if (!channel) return box.ShowModal();
  return show_recorded_box(box, describe_box(box, "message_box"));
}

bool show_dialog_for_real() { return channel && channel->take_show(); }

void record_dialog_shown(wxDialog& dialog, const char* name) {
  if (!channel) return;
  const std::string dialog_name = name;
  // Places are read once the window system has shown the dialog.
  dialog.CallAfter([&dialog, dialog_name] {
    Json::Value v(Json::objectValue);
    v["dialog"] = dialog_name;
    v["caption"] = utf8(dialog.GetTitle());
    v["client_width"] = dialog.GetClientSize().x;
    v["client_height"] = dialog.GetClientSize().y;
    Json::Value& controls = v["controls"] = Json::Value(Json::arrayValue);
    const wxWindow* default_item = dialog.GetDefaultItem();
    // Every control, also those inside a group box, in the order they were made; places are
    // given in the dialog's client area.
    std::vector<const wxWindow*> windows;
    const auto collect = [&windows](const wxWindow* parent, const auto& self) -> void {
      for (const wxWindow* child : parent->GetChildren()) {
        windows.push_back(child);
        self(child, self);
      }
    };
    collect(&dialog, collect);
    // Places come from the dialog's own layout, not from screen positions: until the window
    // manager has placed the dialog, the toolkit can report a screen origin that its controls
    // do not share yet.
    const auto place_in_dialog = [&dialog](const wxWindow* child) {
      wxPoint at(0, 0);
      for (const wxWindow* w = child; w != nullptr && w != &dialog; w = w->GetParent()) {
        at += w->GetPosition();
        // A group box's controls sit inside its frame, below its label.
        if (const auto* group = dynamic_cast<const wxStaticBox*>(w->GetParent())) {
          int top = 0;
          int other = 0;
          group->GetBordersForSizer(&top, &other);
          at += wxPoint(other, top);
        }
      }
      return at;
    };
    for (const wxWindow* child : windows) {
      Json::Value c(Json::objectValue);
      // The language's own checked casts: the GUI library's cast macro converts before it checks,
      // which is undefined for a control of another class (the sanitizers end the process there).
      if (const auto* button = dynamic_cast<const wxButton*>(child)) {
        c["type"] = "button";
        c["label"] = utf8(button->GetLabel());
        c["default"] = child == default_item;
      } else if (const auto* check = dynamic_cast<const wxCheckBox*>(child)) {
        c["type"] = "check";
        c["label"] = utf8(check->GetLabel());
        c["value"] = check->GetValue() ? 1 : 0;
      } else if (const auto* spin = dynamic_cast<const wxSpinCtrl*>(child)) {
        c["type"] = "spin";
        c["value"] = spin->GetValue();
      } else if (const auto* list = dynamic_cast<const wxListBox*>(child)) {
        c["type"] = "list";
        Json::Value& items = c["items"] = Json::Value(Json::arrayValue);
        for (unsigned i = 0; i < list->GetCount(); ++i) items.append(utf8(list->GetString(i)));
      } else if (const auto* group = dynamic_cast<const wxStaticBox*>(child)) {
        c["type"] = "group";
        c["label"] = utf8(group->GetLabel());
      } else if (const auto* text = dynamic_cast<const wxStaticText*>(child)) {
        c["type"] = "text";
        c["label"] = utf8(text->GetLabel());
      } else {
        continue;
      }
      const wxPoint at = place_in_dialog(child);
      c["x"] = at.x;
      c["y"] = at.y;
      c["width"] = child->GetSize().x;
      c["height"] = child->GetSize().y;
      c["id"] = child->GetId();
      controls.append(c);
    }
    automation_event("dialog_shown", v);
  });
}

held_dialog::held_dialog(const wxDialog& dialog) : dialog_(&dialog) { shown_for_real.push_back(dialog_); }
held_dialog::~held_dialog() { shown_for_real.erase(std::find(shown_for_real.begin(), shown_for_real.end(), dialog_)); }

void automation_event(const char* name, const Json::Value& extra) {
  if (!channel) return;
  Json::Value record = extra;
  record["kind"] = "event";
  record["event"] = name;
  channel->record(record);
}

}  // namespace launcher
