#include "launch/game_launch.h"

#include "app/application_core.h"
#include "app/seams.h"
#include "util/timing.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "util/text.h"

namespace launcher {

namespace {

// The heartbeat switch always carries the default, whatever the stored setting says.
constexpr const wchar_t* heartbeat_default = L"20000";

std::wstring with_platform_separators(std::wstring path) {
  for (auto& c : path) {
    if (c == L'\\' || c == L'/') c = platform::path_separator();
  }
  return path;
}

std::wstring command_line_of(const std::wstring& program, const std::wstring& arguments) {
  return platform::quote_argument(program) + L" " + arguments;
}

}  // namespace

bool is_safe_relative_path(const std::wstring& path) {
  if (path.empty()) return false;
  if (path.front() == L'/' || path.front() == L'\\') return false;
  if (path.size() >= 2 && path[1] == L':') return false;  // a drive
  std::wstring component;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == L'/' || path[i] == L'\\') {
      if (component.empty() || component == L"." || component == L"..") return false;
      component.clear();
    } else {
      component.push_back(path[i]);
    }
  }
  return true;
}

void load_launch_settings(application_core& app) {
  const long rc = platform::reg_open_key(registry_root::classes_root, launch_settings_key);
  if (rc != platform::registry_error::success) {
    report_system_error(rc);
    return;
  }
  (void)load_setting(launch_settings_key, L"fullscreen", app.fullscreen);
  (void)load_setting(launch_settings_key, L"width", app.width);
  (void)load_setting(launch_settings_key, L"height", app.height);
  (void)load_setting(launch_settings_key, L"heartbeat", app.heartbeat);
}

std::wstring build_game_arguments(application_core& app) {
  std::wstring arguments = L" /heartbeat:";
  arguments += heartbeat_default;
  arguments += L" /connect:";
  arguments += platform::quote_argument(app.start_url);
  if (app.fullscreen == L"yes") arguments += L" /fullscreen";
  app.game_arguments = arguments;
  return arguments;
}

bool game_paths(const application_core& app, std::wstring& working_folder, std::wstring& executable) {
  const int version = app.rpc_client ? app.rpc_client->record.version : 0;
  working_folder = platform::join_path(app.application_path, std::to_wstring(version));
  executable = platform::join_path(working_folder, with_platform_separators(app.executable_name));
  return is_safe_relative_path(app.executable_name);
}

void launch_game(application_core& app) {
  timing_mark("launch_command");
  if (app.main_frame) app.main_frame->set_field_text(0, L"");
  app.game_process = {};
  const std::wstring arguments = build_game_arguments(app);
  std::wstring folder;
  std::wstring executable;
  const bool safe = game_paths(app, folder, executable);
  const std::wstring command_line = command_line_of(executable, arguments);
  app.log->write(log_level::message, wformat(tr(L"Launching Fenwix '%ls'").c_str(), escape_controls(command_line).c_str()));

  platform::process_info info;
  long error = 0;
  // The server's executable name must stay inside the version folder.
  if (safe && platform::start_process(executable, platform::split_command_line(arguments), folder, info, error)) {
    timing_mark("game_started");
    app.game_process = {info.process_handle, info.thread_handle, info.process_id, info.thread_id};
    app.set_state(launcher_state::game_running);
    if (app.main_frame) {
      app.main_frame->post_iconize(true);
      app.main_frame->post_command(command_id::pause_download);
    }
    return;
  }
  app.log->write(log_level::error, wformat(tr(L"Failed to Launch Fenwix '%ls'").c_str(), escape_controls(command_line).c_str()));
  app.error_box(tr(L"failed to start application") + L" \"" +
                platform::join_path(folder, with_platform_separators(app.executable_name)) + L"\"");
  app.set_state(launcher_state::stopped);
}

void poll_game_process(application_core& app) {
  if (app.game_process.process_handle == 0) return;
  platform::process_info info{app.game_process.process_handle, app.game_process.thread_handle,
                              app.game_process.process_id, app.game_process.thread_id};
  std::uint32_t code = 0;
  long error = 0;
  switch (platform::poll_process(info, code, error)) {
    case platform::process_status::running:
      return;
    case platform::process_status::failed:
      app.log->write(log_level::error,
                     wformat(tr(L"Failed to get status of application. Error %u").c_str(), static_cast<unsigned>(error)));
      return;
    case platform::process_status::ended:
      app.log->write(code == 0 ? log_level::message : log_level::error,
                     wformat(tr(L"%hs Finished with Exit Code %u").c_str(), escape_controls(app.url_application).c_str(), code));
      platform::close_process(info);
      // The process id stays so that a second start can tell whether the game still runs.
      app.game_process.process_handle = 0;
      app.game_process.thread_handle = 0;
      return;
  }
}

bool run_process(application_core& app, const std::wstring& program, const std::wstring& arguments,
                 const std::wstring& working_folder, bool elevate, std::uint32_t* exit_code) {
  if (exit_code != nullptr) *exit_code = unknown_exit_code;
  const int major = platform::system_major_version();
  app.log->write(log_level::message,
                 wformat(tr(L"Launching '%ls' '%ls'").c_str(), escape_controls(program).c_str(),
                         escape_controls(arguments).c_str()));
  // On systems with user account control the request asks for the administrator's rights.
  const bool elevated = elevate && major > 5;
  platform::process_info info;
  long error = 0;
  const auto start = elevated ? platform::start_process_elevated : platform::start_process;
  if (!start(program, platform::split_command_line(arguments), working_folder, info, error)) {
    app.log->write(log_level::error,
                   wformat(tr(L"Failed to Launch '%ls' '%ls'").c_str(), escape_controls(program).c_str(),
                           escape_controls(arguments).c_str()));
    return false;
  }
  std::uint32_t code = 0;
  const bool waited = platform::wait_process(info, code);
  if (!waited && elevated) return true;
  if (waited && exit_code != nullptr) *exit_code = code;
  if (waited && code != 0) {
    app.log->write(log_level::error, wformat(tr(L"'%ls' '%ls' finished with Exit Code %d").c_str(),
                                             escape_controls(program).c_str(), escape_controls(arguments).c_str(), static_cast<int>(code)));
  }
  platform::close_process(info);
  return true;
}

}  // namespace launcher
