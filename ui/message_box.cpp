#include "message_box.h"

#include <wx/button.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <vector>

#include "automation.h"

namespace launcher {

#ifndef __WXMSW__
message_box::message_box(wxWindow* parent, const wxString& text, const wxString& caption, long style)
    : wxGenericMessageDialog(parent, text, caption, style) {}

int message_box::ShowModal() {
  // Built here rather than by the base class, so that the buttons can be ordered and the box
  // placed before it is shown.
  if (!built_) {
    built_ = true;
    DoCreateMsgdialog();
    wrap_long_lines();
    order_labelled_buttons();
    fit_title_and_screen(*this);
    record_layout();
  }
  return wxDialog::ShowModal();
}

void message_box::record_layout() {
  if (active_automation() == nullptr) return;
  std::vector<const wxButton*> buttons;
  for (const wxWindow* child : GetChildren()) {
    if (const auto* button = dynamic_cast<const wxButton*>(child)) buttons.push_back(button);
  }
  std::sort(buttons.begin(), buttons.end(),
            [](const wxButton* a, const wxButton* b) { return a->GetPosition().x < b->GetPosition().x; });
  Json::Value v(Json::objectValue);
  v["caption"] = GetTitle().utf8_string();
  Json::Value& labels = v["buttons"] = Json::Value(Json::arrayValue);
  for (const wxButton* button : buttons) labels.append(wxStripMenuCodes(button->GetLabel()).utf8_string());
  automation_event("box_laid_out", v);
}

void message_box::wrap_long_lines() {
  // Lines are wrapped near the width that the desktop's own boxes use, rather than making the
  // box as wide as the screen.
  constexpr int widest = 540;
  bool wrapped = false;
  for (wxWindow* child : GetChildren()) {
    auto* text = dynamic_cast<wxStaticText*>(child);
    if (text == nullptr || text->GetSize().x <= widest) continue;
    text->Wrap(widest);
    wrapped = true;
  }
  if (!wrapped) return;
  SetMinSize(wxDefaultSize);
  GetSizer()->SetSizeHints(this);
}

void message_box::order_labelled_buttons() {
  if (!HasCustomLabels()) return;
  wxWindow* ordered[] = {FindWindow(wxID_YES), FindWindow(wxID_NO), FindWindow(wxID_CANCEL)};
  wxWindow* first = ordered[0] != nullptr ? ordered[0] : FindWindow(wxID_OK);
  if (first == nullptr || first->GetContainingSizer() == nullptr) return;
  wxSizer* row = first->GetContainingSizer();
  // Each button keeps its place's spacing; they are only put in the box's order.
  struct place {
    int proportion;
    int flag;
    int border;
  };
  std::vector<place> places;
  std::vector<wxWindow*> buttons;
  for (wxWindow* button : ordered) {
    if (button == nullptr || button->GetContainingSizer() != row) continue;
    const wxSizerItem* item = row->GetItem(button);
    places.push_back({item->GetProportion(), item->GetFlag(), item->GetBorder()});
    buttons.push_back(button);
  }
  if (buttons.size() < 2) return;
  const int insert_at = [&] {
    int index = 0;
    for (const wxSizerItem* item : row->GetChildren()) {
      if (std::find(buttons.begin(), buttons.end(), item->GetWindow()) != buttons.end()) return index;
      ++index;
    }
    return index;
  }();
  for (wxWindow* button : buttons) row->Detach(button);
  for (size_t i = 0; i < buttons.size(); ++i) {
    row->Insert(static_cast<size_t>(insert_at) + i, buttons[i], places[i].proportion, places[i].flag, places[i].border);
    if (i > 0) buttons[i]->MoveAfterInTabOrder(buttons[i - 1]);
  }
  Layout();
}

namespace {

// The library's log target, its single messages shown in the launcher's box. A flush of several
// messages keeps the library's own log dialog, which draws its icon itself.
class log_boxes final : public wxLogGui {
 protected:
  void DoShowSingleLogMessage(const wxString& text, const wxString& caption, int style) override {
    message_box box(nullptr, text, caption, wxOK | wxCENTRE | style);
    (void)box.ShowModal();
  }
};

}  // namespace

void show_library_messages_in_boxes() { delete wxLog::SetActiveTarget(new log_boxes); }

#else

void show_library_messages_in_boxes() {}

#endif

void fit_title_and_screen(wxDialog& dialog) {
  // The title bar also holds the window's icon and its buttons; its font is about the dialog's,
  // in bold.
  wxFont font = dialog.GetFont();
  font.MakeBold();
  int title_width = 0;
  int title_height = 0;
  dialog.GetTextExtent(dialog.GetTitle(), &title_width, &title_height, nullptr, nullptr, &font);
  const int needed = title_width + 140;
  wxSize size = dialog.GetSize();
  if (size.x < needed) {
    size.x = needed;
    dialog.SetMinSize(wxSize(needed, -1));
    dialog.SetSize(size);
    dialog.Layout();
  }
  dialog.Centre(wxBOTH);
  const int display_index = wxDisplay::GetFromWindow(dialog.GetParent() != nullptr ? dialog.GetParent() : &dialog);
  const wxRect area = wxDisplay(display_index == wxNOT_FOUND ? 0U : static_cast<unsigned>(display_index)).GetClientArea();
  wxRect place = dialog.GetRect();
  // The window manager adds its frame around the dialog: room is kept for it.
  constexpr int frame_room = 32;
  place.x = std::max(area.x, std::min(place.x, area.GetRight() - place.width));
  place.y = std::max(area.y + frame_room, std::min(place.y, area.GetBottom() - place.height - frame_room / 4));
  dialog.Move(place.GetPosition());
}

}  // namespace launcher
