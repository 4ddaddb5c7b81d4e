/*
 * Stands in for the launcher's window in tests by turning window calls into data a test can read
 * back. Apart from timer_running, the overrides append one text line to calls, so the order across
 * boxes, menus, timers and dialogs can be compared in one list. Answers come from fields the test
 * fills beforehand. Posted commands only queue up; run_pending hands them to
 * application_core::on_command, and what those commands do comes back here as further calls.
 */
#include "fake_window.h"

#include "app/application_core.h"
#include "ui/box_words.h"
#include "util/text.h"

namespace launcher::testing {

box_answer fake_window::message_box(const message_box_request& request) {
  boxes.push_back(request);
  calls.push_back(L"box " + widen(icon_name(request.icon)) + L"|" + request.caption + L"|" + request.text);
  // The hook runs before an answer is taken, so a box opened from inside it is logged after this
  // one but uses up the front of box_answers first. Such a nested box also enters the hook again.
  if (while_box_open) while_box_open();
  if (!box_answers.empty()) {
    const box_answer a = box_answers.front();
    box_answers.pop_front();
    return a;
  }
  return default_box_answer(request.buttons, request.no_default);
}

void fake_window::set_field_text(int field, const std::wstring& text) {
  fields[field] = text;
  calls.push_back(L"field " + std::to_wstring(field) + L"|" + text);
}

// to_wstring prints six decimals, so 0.5 is logged as "progress 0.500000".
void fake_window::set_progress(float fraction) {
  progress = fraction;
  calls.push_back(L"progress " + std::to_wstring(fraction));
}

void fake_window::show_gauge(bool shown_) {
  gauge_shown = shown_;
  calls.push_back(shown_ ? L"gauge shown" : L"gauge hidden");
}

void fake_window::enable_menu_item(int id, bool enabled) {
  menu_enabled[id] = enabled;
  calls.push_back(L"menu " + std::to_wstring(id) + (enabled ? L" enabled" : L" disabled"));
}

void fake_window::check_menu_item(int id, bool checked) {
  menu_checked[id] = checked;
  calls.push_back(L"menu " + std::to_wstring(id) + (checked ? L" checked" : L" unchecked"));
}

void fake_window::enable_uninstall_menu(bool enabled) {
  uninstall_menu_enabled = enabled;
  calls.push_back(enabled ? L"uninstall menu enabled" : L"uninstall menu disabled");
}

// posted is drained by run_pending, while posted_history keeps the id after it has run.
void fake_window::post_command(int id) {
  posted.push_back(id);
  posted_history.push_back(id);
  calls.push_back(L"post " + std::to_wstring(id));
}

void fake_window::post_iconize(bool iconized) {
  iconize_history.push_back(iconized);
  calls.push_back(iconized ? L"iconize true" : L"iconize false");
}

// Starting an id that already runs replaces its period; there is one entry for each id.
void fake_window::start_timer(int id, int period_ms) {
  timers[id] = period_ms;
  calls.push_back(L"timer " + std::to_wstring(id) + L" start " + std::to_wstring(period_ms));
}

void fake_window::stop_timer(int id) {
  timers.erase(id);
  calls.push_back(L"timer " + std::to_wstring(id) + L" stop");
}

bool fake_window::timer_running(int id) const { return timers.count(id) != 0; }

void fake_window::set_busy_cursor(bool busy_) {
  busy = busy_;
  calls.push_back(busy_ ? L"busy" : L"not busy");
}

bool fake_window::load_splash_image(const std::wstring& path) {
  splash_path = path;
  calls.push_back(L"splash " + path);
  return splash_loads;
}

void fake_window::show_frame() {
  shown = true;
  calls.push_back(L"show");
}

void fake_window::close_frame() {
  closed = true;
  calls.push_back(L"close");
}

bool fake_window::launch_when_downloaded_dialog(bool start_when_downloaded) {
  calls.push_back(L"dialog launch_when_downloaded");
  return launch_when_downloaded_answer.value_or(start_when_downloaded);
}

download_complete_choice fake_window::download_complete_dialog() {
  calls.push_back(L"dialog download_complete");
  return download_complete_answer;
}

transfer_limits_choice fake_window::transfer_limits_dialog(int, int) {
  calls.push_back(L"dialog transfer_limits");
  return transfer_limits_answer;
}

int fake_window::uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions) {
  calls.push_back(L"dialog uninstall " + application);
  uninstall_versions = versions;
  return uninstall_answer;
}

// Each id leaves the queue before its command runs, so commands posted by on_command join the back
// and run in the same call. The limit ends the loop when a command keeps posting itself; the rest
// then stays in posted.
int fake_window::run_pending(application_core& app, int limit) {
  int ran = 0;
  while (!posted.empty() && ran < limit) {
    const int id = posted.front();
    posted.pop_front();
    calls.push_back(L"run " + std::to_wstring(id));
    app.on_command(id);
    ++ran;
  }
  return ran;
}

}  // namespace launcher::testing
