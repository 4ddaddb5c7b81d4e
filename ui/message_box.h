// The launcher's message boxes, drawn by the GUI library itself: the desktop toolkit's own
// message dialog shows no icon, orders labelled buttons by its own rule and may open partly off
// the screen. Here the icon is drawn, buttons with labels of their own stand in the order the
// box names them (Abort, Retry, Ignore), and the box is kept on the screen, wide enough for its
// title.
#pragma once

#include <wx/dialog.h>
#include <wx/msgdlg.h>  // before the generic box, which builds on its base class
#include <wx/generic/msgdlgg.h>

namespace launcher {

#ifdef __WXMSW__
// Windows draws its own boxes with their icon, its button order and on the screen; the player
// answers them as every other box of the system, so the system's box is the one shown there.
class message_box final : public wxMessageDialog {
 public:
  message_box(wxWindow* parent, const wxString& text, const wxString& caption, long style)
      : wxMessageDialog(parent, text, caption, style) {}
};
#else
class message_box final : public wxGenericMessageDialog {
 public:
  message_box(wxWindow* parent, const wxString& text, const wxString& caption, long style);
  int ShowModal() override;

 private:
  // Wraps a text line wider than a box should be.
  void wrap_long_lines();
  // Puts Yes, No and Cancel left to right where they carry labels of their own.
  void order_labelled_buttons();
  // Records the buttons' labels left to right for the automation channel.
  void record_layout();
  bool built_ = false;
};
#endif

// Shows the GUI library's own messages (a page that did not load) in the launcher's box, with
// its icon, rather than in the desktop toolkit's icon-less one; its words and caption stay the
// library's. The previous log target is deleted.
void show_library_messages_in_boxes();

// Widens a dialog whose title would not fit in the window manager's title bar, and moves it
// wholly onto the screen it is on.
void fit_title_and_screen(wxDialog& dialog);

}  // namespace launcher
