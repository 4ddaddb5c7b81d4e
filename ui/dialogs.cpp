/*
 * Builds the launcher's modal dialogs for transfer limits, check box questions and choosing a
 * version to uninstall. Constructing one of the concrete dialogs also shows it: the constructor
 * lays out the controls, binds the handlers and ends in show_or_automate, so the caller finds the
 * outcome in the object's members once construction returns. show_or_automate either runs the
 * modal loop, lets the dialog's automate() take the next scripted answer, or does both in turn for
 * a held dialog. automate() fills the real controls before the outcome is taken, so scripted and
 * human answers end in the same members, and record() then reports the controls' state to the
 * channel.
 */
#include "dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>

#include "automation.h"
#include "message_box.h"
#include "util/text.h"

namespace launcher {

namespace {

const wxString dialog_name = wxString::FromAscii("dialog");

wxString t(const wchar_t* text) { return wxString(tr(text)); }

// The buffer may only borrow the string's storage, so the bytes are copied into a string of their
// own before it goes. Passing the length keeps text after an embedded null.
std::string utf8(const wxString& text) {
  const wxScopedCharBuffer bytes = text.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

wxButton* make_button(wxWindow* parent, int id, const wchar_t* label) {
  return new wxButton(parent, id, t(label), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                      wxString::FromAscii("button"));
}

// A width of -1 leaves the size to the toolkit.
wxStaticText* make_text(wxWindow* parent, const wxString& text, int width = -1) {
  return new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxSize(width, -1), 0,
                          wxString::FromAscii("staticText"));
}

// Shows a dialog modally, or, under the automation channel, records and answers it instead. An
// answer with "hold=MS" first shows the dialog modally for that long (at most a minute), as a
// person would have it open, and then answers it. Where the channel shows the dialog for real,
// its controls are recorded when it opens and `record_answer` records what the person chose.
template <typename Automate, typename Record>
void show_or_automate(wxDialog& dialog, const char* name, Automate automate, Record record_answer) {
  automation_channel* channel = active_automation();
  if (channel == nullptr) {
    dialog.ShowModal();
    return;
  }
  // The answer is only peeked at, because automate() takes it later with next_answer(). A missing
  // or negative hold counts as none, and hold=90000 is cut to 60000. A held answer never reaches
  // the show_dialog_for_real() question below.
  const int hold = std::min(channel->peek_answer().number("hold").value_or(0), 60000);
  if (hold <= 0) {
    if (!show_dialog_for_real()) {
      // No modal loop runs on this path, which is why the button handlers test IsModal() before
      // they call EndModal().
      automate();
      return;
    }
    // Must be in place before ShowModal(): the modal hook looks the dialog up as it opens, and
    // would otherwise record it a second time as one of the GUI library's own and might close it
    // unseen. record_dialog_shown() also comes first, since it only queues its work, which the
    // modal loop then runs.
    const held_dialog held(dialog);
    record_dialog_shown(dialog, name);
    dialog.ShowModal();
    // The dialog is closed by now but its object and controls still exist, so their final values
    // can be read.
    record_answer();
    return;
  }
  // The handler captures locals by reference. That holds because ShowModal() below does not return
  // until the dialog closes, and the timer ends with this function.
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    automate();
    // Closes a dialog that automate() left open, such as a check box dialog, or the transfer
    // limits one answered with "cancel". The return code does not matter here, as the outcome is
    // in the dialog's members.
    if (dialog.IsModal()) dialog.EndModal(wxID_OK);
  });
  const held_dialog held(dialog);
  Json::Value v(Json::objectValue);
  v["caption"] = utf8(dialog.GetTitle());
  v["milliseconds"] = hold;
  automation_event("dialog_held", v);
  // Started before ShowModal(), which blocks; the timer then fires inside the modal loop.
  timer.StartOnce(hold);
  dialog.ShowModal();
}

// Fills the members that the dialogs' records have in common; each record() adds its own "values"
// and "shown" before handing the entry to the channel.
Json::Value dialog_record(const char* name, const wxDialog& dialog, const wxString& text, const char* buttons,
                          const std::string& answer) {
  Json::Value record(Json::objectValue);
  record["kind"] = "dialog";
  record["dialog"] = name;
  record["caption"] = utf8(dialog.GetTitle());
  record["text"] = utf8(text);
  record["icon"] = "none";
  record["buttons"] = buttons;
  record["answer"] = answer;
  return record;
}

// A dialog answered with "cancel" is closed with its close box: its OK handler does not run.
bool presses_ok(const automation_answer& answer) { return answer.button != "cancel" && answer.button != "no"; }

}  // namespace

// --- transfer limits ---

transfer_limits_dialog::transfer_limits_dialog(wxWindow* parent, int max_upload_rate, int max_download_rate)
    : wxDialog(parent, wxID_ANY, t(L"Set Transfer Rate"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               dialog_name) {
  // The rates passed in are the starting result, so they stay in place unless on_ok() replaces
  // them.
  choice.max_upload_rate = max_upload_rate;
  choice.max_download_rate = max_download_rate;
  auto* top = new wxBoxSizer(wxVERTICAL);
  // Adds one titled group to the column and returns its spin control. Both spin controls get the
  // same identifier, so the code tells them apart by the returned pointers.
  const auto add_group = [&](const wchar_t* title, const wchar_t* text, int value) {
    auto* box = new wxStaticBox(this, wxID_ANY, t(title), wxDefaultPosition, wxDefaultSize, 0,
                                wxString::FromAscii("groupBox"));
    auto* group = new wxStaticBoxSizer(box, wxVERTICAL);
    // The group's controls are the box's children: as the dialog's they would be drawn over
    // the box's label. The text is wrapped at its width: on one line it would be cut off there.
    wxStaticText* explanation = make_text(box, t(text), 240);
    explanation->Wrap(240);
    group->Add(explanation);
    auto* spin = new wxSpinCtrl(box, dialog_id::spin, wxString::Format("%d", value), wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS | wxTE_PROCESS_ENTER, 0, 1000000, value,
                                wxString::FromAscii("wxSpinCtrl"));
    group->Add(spin, 0, wxALIGN_CENTER | wxALL, 15);
    top->Add(group, 0, wxALL, 5);
    return spin;
  };
  download_spin = add_group(L"Download Rate", L"maximum download rate, set to 0 for unlimited", max_download_rate);
  upload_spin = add_group(L"Upload Rate", L"maximum upload rate, set to 0 for unlimited", max_upload_rate);
  auto* ok = make_button(this, dialog_id::ok, L"OK");
  ok->SetDefault();
  top->Add(ok, 0, wxALIGN_CENTER | wxALL, 15);
  Bind(wxEVT_BUTTON, &transfer_limits_dialog::on_ok, this, dialog_id::ok);
  SetSizerAndFit(top);
  fit_title_and_screen(*this);
  // The second callback reads choice.accepted when it is called, after the dialog has closed, and
  // so sees what on_ok() set.
  show_or_automate(*this, "transfer_limits_dialog", [this] { automate(); }, [this] { record(choice.accepted, true); });
}

// Runs for a real press and when automate() calls it directly. The rates are read from the
// controls only here, so edits without OK do not reach choice.
void transfer_limits_dialog::on_ok(wxCommandEvent&) {
  choice.accepted = true;
  choice.max_download_rate = download_spin->GetValue();
  choice.max_upload_rate = upload_spin->GetValue();
  if (IsModal()) EndModal(wxID_OK);
}

// The fields are set before on_ok(), which reads them back: "download" as 500 puts 500 in the
// control and from there in choice.max_download_rate. A rate the answer does not name keeps its
// value. With "cancel" the fields still change, but choice does not.
void transfer_limits_dialog::automate() {
  const automation_answer answer = active_automation()->next_answer();
  if (const auto v = answer.number("download")) download_spin->SetValue(*v);
  if (const auto v = answer.number("upload")) upload_spin->SetValue(*v);
  const bool ok = presses_ok(answer);
  if (ok) {
    wxCommandEvent press(wxEVT_BUTTON, dialog_id::ok);
    on_ok(press);
  }
  record(ok, false);
}

// Needs an active channel; show_or_automate() calls it, directly or through automate(), only after
// checking for one. The values come from the controls rather than choice, so a cancelled dialog
// reports what its fields held.
void transfer_limits_dialog::record(bool ok, bool shown) {
  Json::Value entry = dialog_record("transfer_limits_dialog", *this,
                                     t(L"maximum download rate, set to 0 for unlimited") + "\n" +
                                         t(L"maximum upload rate, set to 0 for unlimited"),
                                     "ok", ok ? "ok" : "cancel");
  entry["values"]["download"] = download_spin->GetValue();
  entry["values"]["upload"] = upload_spin->GetValue();
  entry["shown"] = shown;
  active_automation()->record(entry);
}

// --- check box dialogs (start when downloaded, download complete) ---

check_box_dialog::check_box_dialog(wxWindow* parent, const wchar_t* title, const wchar_t* label, bool ticked,
                                   int check_border, const char* automation_name)
    : wxDialog(parent, wxID_ANY, t(title), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, dialog_name),
      automation_name_(automation_name) {
  // Only builds the dialog. Showing is left to show(), called from the derived constructors, so
  // that the derived class's own members are initialised before the modal loop runs.
  auto* top = new wxBoxSizer(wxVERTICAL);
  start_check = new wxCheckBox(this, dialog_id::check, t(label), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxString::FromAscii("check"));
  start_check->SetValue(ticked);
  top->Add(start_check, 0, wxALIGN_CENTER | wxALL, check_border);
  auto* ok = make_button(this, dialog_id::ok, L"OK");
  ok->SetDefault();
  top->Add(ok, 0, wxALIGN_CENTER | wxALL, 15);
  Bind(wxEVT_CHECKBOX, &check_box_dialog::on_check, this, dialog_id::check);
  Bind(wxEVT_BUTTON, &check_box_dialog::on_ok, this, dialog_id::ok);
  SetSizerAndFit(top);
  fit_title_and_screen(*this);
}

void check_box_dialog::show() {
  show_or_automate(*this, automation_name_, [this] { automate(); }, [this] { record(ok_pressed, true); });
}

// A change of the tick is passed on at once, without waiting for OK.
void check_box_dialog::on_check(wxCommandEvent& event) { checked(event.IsChecked()); }

void check_box_dialog::on_ok(wxCommandEvent&) {
  ok_pressed = true;
  if (IsModal()) EndModal(wxID_OK);
}

void check_box_dialog::automate() {
  const automation_answer answer = active_automation()->next_answer();
  // Setting the value from code sends no event, so the click is made up by hand, and only for a
  // real change. With "check" as 1, an unticked box is ticked and on_check() runs with 1; a box
  // already ticked is left alone. Any number but 0 means ticked.
  if (const auto v = answer.number("check"); v && (*v != 0) != start_check->GetValue()) {
    start_check->SetValue(*v != 0);
    wxCommandEvent click(wxEVT_CHECKBOX, dialog_id::check);
    click.SetInt(*v != 0 ? 1 : 0);
    on_check(click);
  }
  // Sets the flag without on_ok(); if the dialog is being held open, the timer handler in
  // show_or_automate() closes it.
  ok_pressed = presses_ok(answer);
  record(ok_pressed, false);
}

void check_box_dialog::record(bool ok, bool shown) {
  Json::Value entry =
      dialog_record(automation_name_, *this, start_check->GetLabel(), "ok", ok ? "ok" : "cancel");
  entry["values"]["check"] = start_check->GetValue() ? 1 : 0;
  entry["shown"] = shown;
  active_automation()->record(entry);
}

launch_when_downloaded_dialog::launch_when_downloaded_dialog(wxWindow* parent, bool start_when_downloaded_)
    : check_box_dialog(parent, L"Start when downloaded?", L"Start the application when the download has completed",
                       start_when_downloaded_, 15, "launch_when_downloaded_dialog"),
      start_when_downloaded(start_when_downloaded_) {
  // start_when_downloaded already holds its initial value here, which it would not if the base
  // constructor showed the dialog.
  show();
}

download_complete_dialog::download_complete_dialog(wxWindow* parent)
    : check_box_dialog(parent, L"downloaded complete", L"start the application", true, 30, "download_complete_dialog") {
  show();
}

// --- uninstall ---

uninstall_dialog::uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions,
                                   wxWindow* parent)
    : wxDialog(parent, wxID_ANY, t(L"Uninstall application"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE, dialog_name),
      versions_(versions) {
  (void)application;
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* box = new wxStaticBox(this, wxID_ANY, t(L"select a version to uninstall"), wxDefaultPosition, wxDefaultSize, 0,
                              wxString::FromAscii("groupBox"));
  auto* group = new wxStaticBoxSizer(box, wxVERTICAL);
  // The group's controls are the box's children, drawn inside it rather than over its label.
  group->Add(make_text(box, t(L"versions are sorted in ascending date order\n\nformat is: "
                              L"<year><month><day><version>\n2009033101 = <2009><03><31><01>")));
  wxArrayString items;
  // The items go in by the caller's order but wxLB_SORT rearranges them, so a row number in the
  // list is not an index into versions_.
  for (const std::wstring& v : versions) items.Add(wxString(v));
  version_list = new wxListBox(box, wxID_ANY, wxDefaultPosition, wxSize(150, 100), items,
                               wxLB_SINGLE | wxLB_SORT | wxLB_NEEDED_SB, wxDefaultValidator,
                               wxString::FromAscii("listBox"));
  group->Add(version_list);
  top->Add(group, 1, wxEXPAND | wxALL, 5);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = make_button(this, dialog_id::ok, L"OK");
  ok->SetDefault();
  row->Add(ok, 0, wxALIGN_CENTER | wxALL, 10);
  row->Add(make_button(this, dialog_id::cancel, L"Cancel"), 0, wxALIGN_CENTER | wxALL, 10);
  top->Add(row, 0, wxALIGN_CENTER | wxALL, 5);
  Bind(wxEVT_BUTTON, &uninstall_dialog::on_ok, this, dialog_id::ok);
  Bind(wxEVT_BUTTON, &uninstall_dialog::on_cancel, this, dialog_id::cancel);
  SetSizerAndFit(top);
  fit_title_and_screen(*this);
  // The dialog opens with the focus on OK, not on the list: the desktop toolkit selects a list's
  // first entry as it takes the focus, and OK (or Enter) would then remove a version that the
  // player never chose.
  ok->SetFocus();
  show_or_automate(*this, "uninstall_dialog", [this] { automate(); }, [this] { record(ok_pressed_, true); });
}

// Maps the selected row back to the caller's order by its text. Given versions 2009050101 and
// 2009033101, the list shows 2009033101 first; choosing row 0 finds that text at index 1, so
// chosen becomes 1. With no row selected, chosen is left as it was and the dialog still closes.
void uninstall_dialog::on_ok(wxCommandEvent&) {
  ok_pressed_ = true;
  const int selection = version_list->GetSelection();
  if (selection != wxNOT_FOUND) {
    const std::wstring text = version_list->GetString(static_cast<unsigned>(selection)).ToStdWstring();
    const auto found = std::find(versions_.begin(), versions_.end(), text);
    if (found != versions_.end()) chosen = static_cast<int>(found - versions_.begin());
  }
  if (IsModal()) EndModal(wxID_OK);
}

// Sets chosen to -1, which no index into versions_ can be.
void uninstall_dialog::on_cancel(wxCommandEvent&) {
  chosen = -1;
  if (IsModal()) EndModal(wxID_CANCEL);
}

void uninstall_dialog::automate() {
  const automation_answer answer = active_automation()->next_answer();
  if (const auto v = answer.text("select")) {
    // The text must match a whole entry, including case. If none matches, the selection stays as
    // it is.
    const int index = version_list->FindString(wxString::FromUTF8(v->c_str()), true);
    if (index != wxNOT_FOUND) version_list->SetSelection(index);
  }
  const bool ok = presses_ok(answer);
  // Goes through the same handlers as the real buttons, after the selection is set, because
  // on_ok() reads it from the list.
  wxCommandEvent press(wxEVT_BUTTON, ok ? dialog_id::ok : dialog_id::cancel);
  if (ok) {
    on_ok(press);
  } else {
    on_cancel(press);
  }
  record(ok, false);
}

// Lists the versions in the sorted order on display, not the caller's. "select" is the chosen
// entry's text, or an empty string when no row is selected.
void uninstall_dialog::record(bool ok, bool shown) {
  Json::Value entry = dialog_record("uninstall_dialog", *this, t(L"select a version to uninstall"), "ok_cancel",
                                     ok ? "ok" : "cancel");
  Json::Value& list = entry["values"]["versions"] = Json::Value(Json::arrayValue);
  for (unsigned i = 0; i < version_list->GetCount(); ++i) list.append(utf8(version_list->GetString(i)));
  const int selection = version_list->GetSelection();
  entry["values"]["select"] = selection == wxNOT_FOUND ? std::string() : utf8(version_list->GetString(static_cast<unsigned>(selection)));
  entry["shown"] = shown;
  active_automation()->record(entry);
}

}  // namespace launcher
