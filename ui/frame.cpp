#include "frame.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/html/htmlwin.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/application_core.h"
#include "automation.h"
#include "dialogs.h"
#include "message_box.h"
#include "page_view.h"
#include "resources.h"
#include "statusbar.h"
#include "taskbar.h"
#include "util/text.h"

namespace launcher {

namespace {

wxString t(const wchar_t* text) { return wxString(tr(text)); }

long box_style(const message_box_request& request) {
  long style = wxCENTRE;
  switch (request.buttons) {
    case box_buttons::ok:
      style |= wxOK;
      break;
    case box_buttons::ok_cancel:
      style |= wxOK | wxCANCEL;
      break;
    case box_buttons::yes_no:
      style |= wxYES_NO;
      break;
    case box_buttons::yes_no_cancel:
      style |= wxYES_NO | wxCANCEL;
      break;
  }
  switch (request.icon) {
    case box_icon::error:
      style |= wxICON_ERROR;
      break;
    case box_icon::warning:
      style |= wxICON_WARNING;
      break;
    case box_icon::information:
      style |= wxICON_INFORMATION;
      break;
    case box_icon::question:
      style |= wxICON_QUESTION;
      break;
    case box_icon::none:
      style |= wxICON_NONE;
      break;
  }
  if (request.no_default) style |= wxNO_DEFAULT;
  if (request.on_top) style |= wxSTAY_ON_TOP;
  return style;
}

}  // namespace

wxBEGIN_EVENT_TABLE(frame, wxFrame)
  EVT_MENU(command_id::exit, frame::on_menu)
  EVT_MENU(command_id::launch_game, frame::on_menu)
  EVT_MENU(command_id::start_download, frame::on_menu)
  EVT_MENU(command_id::prompt_then_download, frame::on_menu)
  EVT_MENU(command_id::stop_download, frame::on_menu)
  EVT_MENU(command_id::pause_download, frame::on_menu)
  EVT_MENU(command_id::transfer_rate, frame::on_menu)
  EVT_MENU(command_id::uninstall_fenwix, frame::on_menu)
  EVT_MENU(command_id::disable_bittorrent, frame::on_menu)
  EVT_MENU(command_id::verify_installation, frame::on_menu)
  EVT_MENU(command_id::show_hardware, frame::on_menu)
  EVT_MENU(command_id::verification_started, frame::on_menu)
  EVT_MENU(command_id::about, frame::on_menu)
  EVT_TIMER(timer_id::download, frame::on_timer)
  EVT_TIMER(timer_id::process, frame::on_timer)
  EVT_TIMER(timer_id::ping, frame::on_timer)
  EVT_TIMER(timer_id::verify, frame::on_timer)
  EVT_TIMER(timer_id::install_lock, frame::on_timer)
  EVT_ICONIZE(frame::on_iconize)
  EVT_PAINT(frame::on_paint)
  EVT_HTML_LINK_CLICKED(wxID_ANY, frame::on_link)
  EVT_CLOSE(frame::on_close)
  EVT_MENU_OPEN(frame::on_menu_open)
wxEND_EVENT_TABLE()

frame::frame(application_core& app, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, t(L"theFenwix Launcher"), wxDefaultPosition, size,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, wxString::FromAscii("frame")),
      app_(app) {
  // Timers, the empty splash picture; the frame's flags live in the core's frame state.
  download_timer = std::make_unique<wxTimer>(this, timer_id::download);
  process_timer = std::make_unique<wxTimer>(this, timer_id::process);
  ping_timer = std::make_unique<wxTimer>(this, timer_id::ping);
  verify_timer = std::make_unique<wxTimer>(this, timer_id::verify);
  install_lock_timer = std::make_unique<wxTimer>(this, timer_id::install_lock);

  file_menu = new wxMenu;
  file_menu->AppendCheckItem(command_id::disable_bittorrent, t(L"&Disable bittorrent"), "toggle direct download");
  file_menu->AppendSeparator();
  file_menu->Append(command_id::verify_installation, t(L"&Verify Installation"), "check the installed files");
  file_menu->AppendSeparator();
  file_menu->Append(command_id::exit, t(L"&Exit"), "Quit the application");
  file_menu->Enable(command_id::verify_installation, false);
  settings_menu = new wxMenu;
  settings_menu->Append(command_id::transfer_rate, t(L"Set transfer rate"), "limit up/download speeds");
  help_menu = new wxMenu;
  help_menu->Append(command_id::show_hardware, t(L"&Show Hardware"), "display machines hardware");
  help_menu->AppendSeparator();
  help_menu->Append(command_id::about, t(L"&About"));
  uninstall_menu = new wxMenu;
  uninstall_menu->Append(command_id::uninstall_fenwix, t(L"&TheFenwix"));

  menu_bar = new wxMenuBar;
  SetMenuBar(menu_bar);
  menu_bar->Append(file_menu, t(L"&File"));
  menu_bar->Append(settings_menu, t(L"&Settings"));
  menu_bar->Append(uninstall_menu, t(L"&Uninstall"));
  menu_bar->Append(help_menu, t(L"&Help"));
  uninstall_menu_index = menu_bar->FindMenu(t(L"&Uninstall"));

  html_window = new page_view(this);

  app_.read_launcher_location();
  launcher_directory = app_.paths.launcher_directory;

  // The page view fetches the page and its pictures itself, off the GUI thread; the GUI
  // library's internet file system (which loads on the GUI thread) is not registered. The fetch
  // starts once the start is accepted (load_page): a frame built only to carry a refusal box
  // speaks to no web server.
  page_url = app_.page_url();
  html_window->SetBorders(0);

  // Where the desktop has no tray at all, the frame stays reachable from the desktop's task
  // bar instead, and the menus carry the tray menu's commands.
  if (wxTaskBarIcon::IsAvailable()) {
    tray_icon = std::make_unique<taskbar>(*this);
    if (!tray_icon->installed()) {
      tray_icon.reset();
      message_box({tr(L"Could not set new icon."), tr(L"Message"), box_icon::information, box_buttons::ok, true});
    }
  }

  SetIcon(resource_icon("velqo_large_256X256"));
  Centre(wxBOTH);

  status_bar = new statusbar(this);
  SetStatusBar(status_bar);

  ping_timer->Start(600000);
  process_timer->Start(1000);
}

void frame::remove_tray_icon() {
  if (tray_icon) tray_icon->RemoveIcon();
  tray_icon.reset();
}

frame::~frame() {
  if (app_.main_frame == this) app_.main_frame = nullptr;
  if (busy_depth_ > 0) wxEndBusyCursor();
  tray_icon.reset();
  for (wxTimer* timer : {download_timer.get(), process_timer.get(), ping_timer.get(), verify_timer.get(), install_lock_timer.get()}) {
    timer->Stop();
  }
}

void frame::forward_command(int id) {
  Json::Value v(Json::objectValue);
  v["id"] = id;
  automation_event("command", v);
  app_.on_command(id);
}

void frame::show_about() { app_.show_about(); }

void frame::on_menu(wxCommandEvent& event) { forward_command(event.GetId()); }

void frame::on_menu_open(wxMenuEvent& event) {
  event.Skip();
  const wxMenu* menu = event.GetMenu();
  if (active_automation() == nullptr || menu == nullptr) return;
  Json::Value v(Json::objectValue);
  for (size_t i = 0; i < menu_bar->GetMenuCount(); ++i) {
    if (menu_bar->GetMenu(i) == menu) v["menu"] = menu_bar->GetMenuLabel(i).utf8_string();
  }
  Json::Value& items = v["items"] = Json::Value(Json::arrayValue);
  for (const wxMenuItem* item : menu->GetMenuItems()) {
    if (item->IsSeparator()) continue;
    Json::Value entry(Json::objectValue);
    entry["id"] = item->GetId();
    entry["label"] = item->GetItemLabel().utf8_string();
    entry["enabled"] = item->IsEnabled();
    entry["checked"] = item->IsCheckable() && item->IsChecked();
    items.append(entry);
  }
  automation_event("menu_opened", v);
}

void frame::on_timer(wxTimerEvent& event) { app_.on_timer(event.GetId()); }

void frame::on_iconize(wxIconizeEvent& event) {
  // The window system's own news: the player minimised or restored the window (its button, the
  // task bar). Minimised where there is a tray, only the icon remains; a restore needs nothing.
  Json::Value v(Json::objectValue);
  v["iconized"] = event.IsIconized();
  automation_event("window_iconized", v);
  if (event.IsIconized() && tray_icon && IsShown()) Hide();
}

void frame::apply_iconize(bool iconized) {
  if (iconized) {
    if (tray_icon) {
      Hide();  // only the tray icon remains
    } else if (!IsIconized()) {
      Iconize(true);  // no tray: the window stays reachable from the task bar
    }
  } else {
    Iconize(false);
    Show(true);
    Raise();
  }
  Json::Value v(Json::objectValue);
  v["iconized"] = iconized;
  automation_event("iconize", v);
}

void frame::on_paint(wxPaintEvent&) {
  wxPaintDC dc(this);
  if (splash_bitmap.IsOk()) dc.DrawBitmap(splash_bitmap, 0, 0, true);
}

void frame::on_link(wxHtmlLinkEvent& event) {
  // Consumed here: the view never follows a link by itself.
  const std::wstring href = event.GetLinkInfo().GetHref().ToStdWstring();
  Json::Value v(Json::objectValue);
  v["href"] = narrow(href);
  automation_event("link", v);
  app_.on_link(href);
}

void frame::on_close(wxCloseEvent&) {
  // Never vetoed: the frame goes, and with it the main loop.
  automation_event("frame_closed");
  for (wxTimer* timer : {download_timer.get(), process_timer.get(), ping_timer.get(), verify_timer.get(), install_lock_timer.get()}) {
    timer->Stop();
  }
  Destroy();
}

wxTimer* frame::timer_by_id(int id) const {
  switch (id) {
    case timer_id::download:
      return download_timer.get();
    case timer_id::process:
      return process_timer.get();
    case timer_id::ping:
      return ping_timer.get();
    case timer_id::verify:
      return verify_timer.get();
    case timer_id::install_lock:
      return install_lock_timer.get();
    default:
      break;
  }
  return nullptr;
}

box_answer frame::message_box(const message_box_request& request) {
  launcher::message_box box(request.has_parent ? this : nullptr, wxString(request.text), wxString(request.caption),
                           box_style(request));
  switch (show_message_box(box)) {
    case wxID_YES:
      return box_answer::yes;
    case wxID_NO:
      return box_answer::no;
    case wxID_CANCEL:
      return box_answer::cancel;
    default:
      break;
  }
  return box_answer::ok;
}

void frame::set_field_text(int field, const std::wstring& text) {
  // Scripts read the status texts as they change (the progress is set on every download tick).
  if (active_automation() != nullptr && status_bar->GetStatusText(field).ToStdWstring() != text) {
    Json::Value v(Json::objectValue);
    v["field"] = field;
    v["text"] = narrow(text);
    automation_event("status", v);
  }
  status_bar->set_field_text(field, text);
}
void frame::set_progress(float fraction) { status_bar->set_progress(fraction); }
void frame::show_gauge(bool shown) {
  Json::Value v(Json::objectValue);
  v["shown"] = shown;
  automation_event("gauge", v);
  status_bar->show_gauge(shown);
}
void frame::enable_menu_item(int id, bool enabled) { menu_bar->Enable(id, enabled); }
void frame::check_menu_item(int id, bool checked) {
  Json::Value v(Json::objectValue);
  v["id"] = id;
  v["checked"] = checked;
  automation_event("menu_check", v);
  menu_bar->Check(id, checked);
}

void frame::enable_uninstall_menu(bool enabled) {
  if (uninstall_menu_index != wxNOT_FOUND) menu_bar->EnableTop(static_cast<size_t>(uninstall_menu_index), enabled);
}

void frame::post_command(int id) {
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(this);
  GetEventHandler()->AddPendingEvent(event);
}

void frame::post_iconize(bool iconized) {
  // Runs from the event loop like a posted event; kept apart from the window system's iconize
  // events, which report what already happened.
  CallAfter([this, iconized] { apply_iconize(iconized); });
}

void frame::start_timer(int id, int period_ms) {
  if (wxTimer* timer = timer_by_id(id)) timer->Start(period_ms, wxTIMER_CONTINUOUS);
}

void frame::stop_timer(int id) {
  if (wxTimer* timer = timer_by_id(id)) timer->Stop();
}

bool frame::timer_running(int id) const {
  const wxTimer* timer = timer_by_id(id);
  return timer != nullptr && timer->IsRunning();
}

void frame::set_busy_cursor(bool busy) {
  if (busy) {
    if (busy_depth_++ == 0) wxBeginBusyCursor();
  } else if (busy_depth_ > 0) {
    if (--busy_depth_ == 0) wxEndBusyCursor();
  }
}

void frame::load_page() {
  if (page_requested_) return;
  page_requested_ = true;
  html_window->load(wxString(page_url));
}

bool frame::load_splash_image(const std::wstring& path) {
  // The picture is put in place once the launch URL has been accepted, before the game server is
  // asked anything: the page is fetched from here on, beside that talk.
  load_page();
  wxImage picture;
  if (!picture.LoadFile(wxString(path))) return false;
  splash_image = picture;
  splash_bitmap = wxBitmap(splash_image);
  SetClientSize(splash_image.GetWidth(), splash_image.GetHeight());
  // The page view covers the client area: the picture is its background, so it shows
  // wherever and whenever the page does not paint. It shares the frame's bitmap, so the
  // drawable form is made once for both.
  html_window->set_splash(splash_bitmap);
  Refresh();
  return true;
}

void frame::show_frame() {
  load_page();
  Show(true);
  // Start-up goes on with the server's calls on this thread before the event loop runs: paint
  // the window now, or Windows shows the page's area unpainted (black) until the calls end.
  Update();
  html_window->Update();
  wxTheApp->SetTopWindow(this);
  // The geometry is read once the window system has placed the window.
  if (active_automation() == nullptr) return;
  if (!frame_shown_bound) {
    // The frame owns the timer, so a frame closed meanwhile is never asked.
    frame_shown_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { record_frame_shown(); });
    frame_shown_bound = true;
  }
  frame_shown_tries = 100;
  CallAfter([this] { record_frame_shown(); });
}

void frame::record_frame_shown() {
  if (active_automation() == nullptr) return;
  const wxPoint origin = ClientToScreen(wxPoint(0, 0));
  const wxRect outer = GetScreenRect();
  // Until the window manager has placed the window the toolkit reports the client area at the
  // screen's corner while the window itself is already where it will be: asked again shortly.
  if (!outer.Contains(origin) && --frame_shown_tries > 0) {
    frame_shown_timer.StartOnce(50);
    return;
  }
  {
    Json::Value v(Json::objectValue);
    const wxSize client = GetClientSize();
    v["x"] = outer.x;
    v["y"] = outer.y;
    v["width"] = outer.width;
    v["height"] = outer.height;
    v["client_x"] = origin.x;
    v["client_y"] = origin.y;
    v["client_width"] = client.x;
    v["client_height"] = client.y;
    const wxRect bar = status_bar->GetScreenRect();
    v["status_x"] = bar.x;
    v["status_y"] = bar.y;
    v["status_width"] = bar.width;
    v["status_height"] = bar.height;
    v["tray"] = tray_icon != nullptr;
    v["pid"] = static_cast<Json::Int64>(wxGetProcessId());
    automation_event("frame_shown", v);
  }
}

void frame::close_frame() { Close(true); }

bool frame::launch_when_downloaded_dialog(bool start_when_downloaded) {
  launcher::launch_when_downloaded_dialog dialog(this, start_when_downloaded);
  return dialog.start_when_downloaded;
}

download_complete_choice frame::download_complete_dialog() {
  launcher::download_complete_dialog dialog(this);
  if (!dialog.ok_pressed) return download_complete_choice::closed;
  return dialog.start_game ? download_complete_choice::start_game : download_complete_choice::do_not_start;
}

transfer_limits_choice frame::transfer_limits_dialog(int max_upload_rate, int max_download_rate) {
  launcher::transfer_limits_dialog dialog(this, max_upload_rate, max_download_rate);
  return dialog.choice;
}

int frame::uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions) {
  launcher::uninstall_dialog dialog(application, versions, this);
  return dialog.chosen;
}

}  // namespace launcher
