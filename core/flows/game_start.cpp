/*
 * Starts the installed game and answers whether a given version, or the server's current one, is
 * installed. The launch draws on the session's start URL, the launch settings and the version in
 * the RPC client's record, and ends in either the running or the stopped state. Because
 * version_ready_to_launch can reload those launch settings, it has to run before launch_game for
 * them to reach the arguments.
 */
#include "flows/game_start.h"

#include <algorithm>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "install/installed_records.h"
#include "launch/game_launch.h"
#include "platform/paths.h"
#include "rpc/launcher_rpc_client.h"
#include "util/text.h"
#include "util/timing.h"

namespace launcher {

void launch_game(application_core& app) {
  timing_mark("launch_command");
  if (app.main_frame) app.main_frame->set_field_text(0, L"");
  // Cleared first, so a refused path, which skips start_game, cannot leave an earlier process
  // recorded here.
  app.game.game_process = {};
  const std::wstring arguments = build_game_arguments(app.session.start_url, app.game.launch);
  app.game.game_arguments = arguments;
  const int version = app.rpc_client ? app.rpc_client->record.version : 0;
  std::wstring folder;
  std::wstring executable;
  const bool safe = game_paths(app.paths.application_path, version, app.paths.executable_name, folder, executable);
  const std::wstring command_line = game_command_line(executable, arguments);
  app.log->write(log_level::message,
                 wformat(tr(L"Launching Fenwix '%ls'").c_str(), escape_controls(command_line).c_str()));

  // The server's executable name must stay inside the version folder.
  if (safe && start_game(executable, command_line, folder, app.game.game_process)) {
    timing_mark("game_started");
    app.set_state(launcher_state::game_running);
    if (app.main_frame) {
      app.main_frame->post_iconize(true);
      app.main_frame->post_command(command_id::pause_download);
    }
    return;
  }
  // Reached both when game_paths refuses the path and when start_game fails; the log and the box
  // do not tell them apart.
  app.log->write(log_level::error,
                 wformat(tr(L"Failed to Launch Fenwix '%ls'").c_str(), escape_controls(command_line).c_str()));
  app.error_box(tr(L"failed to start application") + L" \"" + executable + L"\"");
  app.set_state(launcher_state::stopped);
}

bool version_ready_to_launch(application_core& app, const std::string& application, int version) {
  bool key_opened = false;
  const bool installed = is_version_installed(application, version, &key_opened);
  // Depends on the key, not on the result: the settings can change even when this returns false.
  if (key_opened) load_launch_settings(app.game.launch);
  return installed;
}

bool is_server_version_installed(application_core& app) {
  if (!app.rpc_client) return false;
  // Versions are compared as exact decimal text: 120 matches an entry "120" but not "0120".
  const std::wstring version = std::to_wstring(app.rpc_client->record.version);
  std::vector<std::wstring> versions;
  list_installed_versions(app.application_name, versions);
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

}  // namespace launcher
