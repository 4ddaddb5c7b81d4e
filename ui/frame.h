// The launcher's one window: page view, menus, status bar, tray icon and the four timers.
// It shows and forwards; every decision is taken by application_core.
#pragma once

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/window_seam.h"

class wxHtmlLinkEvent;
class wxMenu;
class wxMenuBar;

namespace launcher {

class application_core;
class page_view;
class statusbar;
class taskbar;

class frame final : public wxFrame, public window_seam {
 public:
  frame(application_core& app, const wxSize& size);
  ~frame() override;

  // Runs a menu choice or a posted command through the core's dispatcher.
  void forward_command(int id);
  void show_about();
  [[nodiscard]] bool has_tray_icon() const { return tray_icon != nullptr; }
  [[nodiscard]] statusbar* status() const { return status_bar; }
  [[nodiscard]] const wxImage& splash() const { return splash_image; }

  // window_seam
  box_answer message_box(const message_box_request& request) override;
  void set_field_text(int field, const std::wstring& text) override;
  void set_progress(float fraction) override;
  void show_gauge(bool shown) override;
  void enable_menu_item(int id, bool enabled) override;
  void check_menu_item(int id, bool checked) override;
  void enable_uninstall_menu(bool enabled) override;
  void post_command(int id) override;
  void post_iconize(bool iconized) override;
  void start_timer(int id, int period_ms) override;
  void stop_timer(int id) override;
  [[nodiscard]] bool timer_running(int id) const override;
  void set_busy_cursor(bool busy) override;
  bool load_splash_image(const std::wstring& path) override;
  void show_frame() override;
  // Records the frame's place on the screen for the automation channel, once it is settled.
  void record_frame_shown();
  void close_frame() override;
  void remove_tray_icon() override;
  bool launch_when_downloaded_dialog(bool start_when_downloaded) override;
  download_complete_choice download_complete_dialog() override;
  transfer_limits_choice transfer_limits_dialog(int max_upload_rate, int max_download_rate) override;
  int uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions) override;

 private:
  void on_menu(wxCommandEvent& event);
  // Records an opened menu's items with their state for the automation channel.
  void on_menu_open(wxMenuEvent& event);
  void on_timer(wxTimerEvent& event);
  void on_iconize(wxIconizeEvent& event);
  // Hides into the tray (minimises where there is none) or restores and shows the frame.
  void apply_iconize(bool iconized);
  void on_paint(wxPaintEvent& event);
  void on_link(wxHtmlLinkEvent& event);
  void on_close(wxCloseEvent& event);
  wxTimer* timer_by_id(int id) const;
  // Fetches the page, once: not before the start has been accepted.
  void load_page();

  application_core& app_;
  page_view* html_window = nullptr;
  std::wstring page_url;
  wxTimer frame_shown_timer;
  bool frame_shown_bound = false;
  int frame_shown_tries = 0;  // how often the place may still be asked for while unsettled
  bool page_requested_ = false;
  std::unique_ptr<taskbar> tray_icon;
  std::wstring launcher_directory;
  statusbar* status_bar = nullptr;
  std::unique_ptr<wxTimer> download_timer;
  std::unique_ptr<wxTimer> process_timer;
  std::unique_ptr<wxTimer> ping_timer;
  std::unique_ptr<wxTimer> verify_timer;
  std::unique_ptr<wxTimer> install_lock_timer;
  wxImage splash_image;
  // The picture converted once: a conversion per paint costs more than the drawing.
  wxBitmap splash_bitmap;
  wxMenuBar* menu_bar = nullptr;
  std::int32_t uninstall_menu_index = -1;
  wxMenu* file_menu = nullptr;
  wxMenu* settings_menu = nullptr;
  wxMenu* help_menu = nullptr;
  wxMenu* uninstall_menu = nullptr;
  int busy_depth_ = 0;

  wxDECLARE_EVENT_TABLE();
};

}  // namespace launcher
