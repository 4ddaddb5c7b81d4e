// A scripted window for tests: records every call in order, answers boxes and dialogs from a
// script, and holds posted commands until the test runs them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/window_seam.h"

namespace launcher {
class application_core;
}

namespace launcher::testing {

class fake_window final : public window_seam {
 public:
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
  void close_frame() override;
  bool launch_when_downloaded_dialog(bool start_when_downloaded) override;
  download_complete_choice download_complete_dialog() override;
  transfer_limits_choice transfer_limits_dialog(int max_upload_rate, int max_download_rate) override;
  int uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions) override;

  // Runs posted commands (and records posted iconize requests) until the queue is empty,
  // at most `limit` of them; returns how many commands ran.
  int run_pending(application_core& app, int limit = 100);

  // Every call in order, one line each (for example "box error|The Fenwix Launcher Error|sever URL invalid").
  std::vector<std::wstring> calls;
  std::vector<message_box_request> boxes;
  std::deque<box_answer> box_answers;  // answers for the next boxes; the default button otherwise
  // Runs while a box is open, as the box's own event loop does (timers tick behind a box).
  std::function<void()> while_box_open;
  std::deque<int> posted;              // commands waiting to run
  std::vector<int> posted_history;     // every command posted, in order
  std::vector<bool> iconize_history;
  std::map<int, std::wstring> fields;
  std::map<int, bool> menu_enabled;
  std::map<int, bool> menu_checked;
  std::map<int, int> timers;  // running timers and their periods
  std::optional<bool> uninstall_menu_enabled;
  float progress = 0;
  bool gauge_shown = false;
  bool busy = false;
  bool shown = false;
  bool closed = false;
  bool splash_loads = true;
  std::wstring splash_path;
  // Dialog script.
  std::optional<bool> launch_when_downloaded_answer;
  download_complete_choice download_complete_answer = download_complete_choice::start_game;
  transfer_limits_choice transfer_limits_answer;
  int uninstall_answer = -1;
  std::vector<std::wstring> uninstall_versions;  // the list the last uninstall dialog showed
};

}  // namespace launcher::testing
