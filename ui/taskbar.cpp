/*
 * Shows the launcher's tray icon and hands menu choices and double clicks on to the owning frame,
 * which must outlive it.
 */
#include "taskbar.h"

#include <wx/menu.h>

#include "app/window_seam.h"
#include "frame.h"
#include "resources.h"
#include "util/text.h"

namespace launcher {

// A new entry in the popup menu also needs its id here to reach on_menu.
wxBEGIN_EVENT_TABLE(taskbar, wxTaskBarIcon)
  EVT_MENU(command_id::about, taskbar::on_menu)
  EVT_MENU(command_id::transfer_rate, taskbar::on_menu)
  EVT_MENU(command_id::exit, taskbar::on_menu)
  EVT_TASKBAR_LEFT_DCLICK(taskbar::on_double_click)
wxEND_EVENT_TABLE()

taskbar::taskbar(frame& owner) : owner_(owner) {
  installed_ = SetIcon(resource_icon("velqo_small_16X16"), wxString(tr(L"theFenwix Launcher")));
}

wxMenu* taskbar::CreatePopupMenu() {
  // The library deletes the returned menu after showing it, so each call builds a new one.
  auto* menu = new wxMenu;
  menu->Append(command_id::about, wxString(tr(L"&About")));
  menu->Append(command_id::transfer_rate, wxString(tr(L"Set transfer rate")));
  menu->AppendSeparator();
  menu->Append(command_id::exit, wxString(tr(L"E&xit")));
  return menu;
}

void taskbar::on_menu(wxCommandEvent& event) { owner_.forward_command(event.GetId()); }

void taskbar::on_double_click(wxTaskBarIconEvent&) { owner_.post_iconize(false); }

}  // namespace launcher
