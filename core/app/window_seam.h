// What the launcher's logic needs of its window, and no more. The real frame implements it
// (ui/), a scripted fake implements it in tests. Every decision stays in core.
#pragma once

#include <string>
#include <vector>

namespace launcher {

enum class box_icon { none, error, warning, information, question };
enum class box_buttons { ok, ok_cancel, yes_no, yes_no_cancel };
enum class box_answer { ok, cancel, yes, no };

// Identifiers of the frame's commands and menu items; internal commands are posted as menu commands.
namespace command_id {
constexpr int exit = 1;
constexpr int launch_game = 2;
constexpr int start_download = 8;
constexpr int prompt_then_download = 9;
constexpr int stop_download = 10;
constexpr int pause_download = 11;
constexpr int transfer_rate = 13;
constexpr int uninstall_fenwix = 14;
constexpr int disable_bittorrent = 23;
constexpr int verify_installation = 24;
constexpr int show_hardware = 25;
constexpr int verification_started = 27;
constexpr int about = 5014;
}  // namespace command_id

namespace timer_id {
constexpr int download = 20;
constexpr int process = 21;
constexpr int ping = 22;
constexpr int verify = 26;
constexpr int install_lock = 28;
}  // namespace timer_id

// A modal message box: text, caption, icon, buttons; centred.
struct message_box_request {
  std::wstring text;
  std::wstring caption;
  box_icon icon = box_icon::information;
  box_buttons buttons = box_buttons::ok;
  bool has_parent = false;  // start-up boxes have no parent window
  bool no_default = false;  // a Yes/No question whose default button is No
  bool on_top = false;      // kept above other windows
};

// Outcomes of the dialogs whose controls the logic reads.
// How the download-complete dialog was closed.
enum class download_complete_choice { start_game, do_not_start, closed };

struct transfer_limits_choice {
  bool accepted = false;
  int max_upload_rate = 0;
  int max_download_rate = 0;
};

class window_seam {
 public:
  virtual ~window_seam() = default;

  // Shows a modal message box and returns the button that closed it.
  virtual box_answer message_box(const message_box_request& request) = 0;

  // Status bar: field 0 (activity) and 1 (details); the gauge in field 2.
  virtual void set_field_text(int field, const std::wstring& text) = 0;
  virtual void set_progress(float fraction) = 0;
  virtual void show_gauge(bool shown) = 0;

  // Menu items by command identifier; the "&Uninstall" menu as a whole.
  virtual void enable_menu_item(int id, bool enabled) = 0;
  virtual void check_menu_item(int id, bool checked) = 0;
  virtual void enable_uninstall_menu(bool enabled) = 0;

  // Posted work runs later from the event loop, after the poster has returned.
  virtual void post_command(int id) = 0;
  virtual void post_iconize(bool iconized) = 0;

  // Periodic timers by identifier.
  virtual void start_timer(int id, int period_ms) = 0;
  virtual void stop_timer(int id) = 0;
  [[nodiscard]] virtual bool timer_running(int id) const = 0;

  virtual void set_busy_cursor(bool busy) = 0;

  // Loads the picture into the frame; the client area takes its size. False when it did not load.
  virtual bool load_splash_image(const std::wstring& path) = 0;
  // Shows the frame and makes it the application's top window.
  virtual void show_frame() = 0;
  // Closes the frame, which ends the main loop (never vetoed).
  virtual void close_frame() = 0;
  // Takes the tray icon away now (before the process ends without its normal shutdown).
  virtual void remove_tray_icon() {}

  // Dialogs (built, shown modally and closed inside; the logic reads their outcome).
  // The start-when-downloaded prompt: the check box's final state.
  virtual bool launch_when_downloaded_dialog(bool start_when_downloaded) = 0;
  // The download-complete dialog: OK with "start the application" ticked or unticked, or its close box.
  virtual download_complete_choice download_complete_dialog() = 0;
  virtual transfer_limits_choice transfer_limits_dialog(int max_upload_rate, int max_download_rate) = 0;
  // The uninstall chooser: the chosen version's index in `versions`, or -1.
  virtual int uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions) = 0;
};

}  // namespace launcher
