// The tray icon: restores the frame on a double click and offers About, the transfer rate and Exit.
#pragma once

#include <wx/taskbar.h>

namespace launcher {

class frame;

class taskbar final : public wxTaskBarIcon {
 public:
  explicit taskbar(frame& owner);
  // False when the platform refused the icon (the launcher then runs on without one).
  [[nodiscard]] bool installed() const { return installed_; }

 protected:
  wxMenu* CreatePopupMenu() override;

 private:
  void on_menu(wxCommandEvent& event);
  void on_double_click(wxTaskBarIconEvent& event);

  frame& owner_;
  bool installed_ = false;
  wxDECLARE_EVENT_TABLE();
};

}  // namespace launcher
