#include "flows/application_check.h"

#include <algorithm>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/game_start.h"
#include "hardware/hardware_report.h"
#include "install/disk_space.h"
#include "install/installed_records.h"
#include "install/patch_request.h"
#include "platform/paths.h"
#include "rpc/launcher_rpc_client.h"
#include "util/launch_url.h"
#include "util/text.h"
#include "util/timing.h"

namespace launcher {

namespace {

// The text before the last separator; empty when there is none.
std::wstring before_last_separator(const std::wstring& path) {
  const auto pos = path.rfind(platform::path_separator());
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

void failed_to_start_download(application_core& app) { app.error_box(tr(L"Failed to start download.")); }

}  // namespace

bool names_recorded_version(const std::string& application, const std::wstring& folder) {
  std::vector<std::wstring> versions;
  list_installed_versions(application, versions);
  return std::any_of(versions.begin(), versions.end(),
                     [&](const std::wstring& version) { return equals_ignoring_case(version, folder); });
}

void make_application_path(application_core& app) {
  const std::wstring root = before_last_separator(before_last_separator(app.paths.launcher_command_path));
  app.paths.application_path = root + platform::path_separator() + widen(app.session.url_application);
}

std::wstring launcher_parent_directory(const application_core& app) {
  const auto cut = app.paths.launcher_directory.rfind(platform::path_separator());
  return cut == std::wstring::npos || cut == 0 ? std::wstring() : app.paths.launcher_directory.substr(0, cut);
}

bool setup_torrent_paths(application_core& app, const std::string& url) {
  if (url.empty()) return false;
  const auto slash = url.rfind('/');
  // The name comes from the server and becomes a file name: it must stay one, judged as the
  // very text that joins the path.
  const std::wstring name = widen(slash == std::string::npos ? url : url.substr(slash + 1));
  if (!is_plain_name(name)) return false;
  app.download.torrent_directory =
      launcher_parent_directory(app) + platform::path_separator() + widen(app.application_name);
  app.download.torrent_file_path = app.download.torrent_directory + platform::path_separator() + name;
  return true;
}

bool find_patch(application_core& app) {
  const int latest = latest_installed_version(app.application_name);
  if (latest == -1) return false;
  if (!app.rpc_client->patch(latest, app.application_name)) return false;
  // A patch is installed, recorded, and then the check runs again: one that does not lead past
  // the installed version (a reply without a target, or an older one), or leads past the
  // current version, would be fetched again and again. It is no patch; the whole package is.
  const application_record& record = app.rpc_client->record;
  if (record.target_version > latest && record.target_version <= record.version) return true;
  app.log->write(log_level::error, wformat(tr(L"Patch from Version %d leads to Version %d, not towards %d").c_str(),
                                           latest, record.target_version, record.version));
  return false;
}

void request_launch(application_core& app) {
  if (app.main_frame) app.main_frame->post_command(command_id::launch_game);
}

bool check_application(application_core& app) {
  if (!app.rpc_client) return false;
  auto& record = app.rpc_client->record;

  // 1.
  make_application_path(app);
  if (!platform::directory_exists(app.paths.application_path) &&
      !platform::make_directory(app.paths.application_path)) {
    app.error_box(tr(L"could not create application path") + L"\"" + app.paths.application_path + L"\"");
  }

  // 2.
  if (!app.rpc_client->initialise(app.application_name)) {
    app.log->write(log_level::error,
                   wformat(tr(L"Could not query server about '%hs'").c_str(), escape_controls(app.application_name).c_str()));
    app.error_box(tr(L"could not connect to server, has your session expired?"));
    return false;
  }

  // 3.
  if (!timed_call("hardware_report", [&] { return check_hardware(); })) {
    app.log->write(log_level::error, tr(L"Hardware Not Compatible"));
    app.error_box(tr(L"Your hardware is not compatible with the client application. Terminating Client launch."));
    return false;
  }

  // 4, 5.
  app.log->write(log_level::message,
                 wformat(tr(L"Server '%hs' Version %d").c_str(), escape_controls(app.application_name).c_str(),
                         record.version));
  app.paths.executable_name = widen(record.executable);
  // The server's current version may be another than before: whether it is installed decides
  // whether it can be verified.
  app.update_verify_item();

  // 6.
  if (!setup_torrent_paths(app, record.torrent_url)) {
    app.log->write(log_level::error,
                   wformat(tr(L"Could not setup Torrent Paths from URL '%hs'").c_str(), escape_controls(record.torrent_url).c_str()));
    failed_to_start_download(app);
    return false;
  }

  // 7. The application folder could not be made: nothing more to do.
  if (!platform::directory_exists(app.paths.application_path)) return true;

  // 8.
  if (version_ready_to_launch(app, app.application_name, record.version)) {
    timing_mark("launch_requested");
    request_launch(app);
    return true;
  }

  if (!find_patch(app)) {
    // 9. Full download.
    app.log->write(log_level::message, wformat(tr(L"Download New '%hs'").c_str(), escape_controls(app.application_name).c_str()));
    if (!check_disk_space(app.report(), record, app.application_name, app.paths.application_path, false)) return false;
    if (app.transfer.direct_download_mode) {
      // A preparation that failed has told the player; nothing is left to fetch.
      if (!start_direct_download(app)) return false;
    } else if (!app.rpc_client->files.download_torrent(record.torrent_url, narrow(app.download.torrent_file_path))) {
      failed_to_start_download(app);
      return false;
    }
    app.download.expected_download_size = record.size;
    if (app.main_frame) app.main_frame->post_command(command_id::prompt_then_download);
    return true;
  }

  // 10. Patch.
  app.log->write(log_level::message, wformat(tr(L"Patch '%hs'").c_str(), escape_controls(app.application_name).c_str()));
  if (!check_disk_space(app.report(), record, app.application_name, app.paths.application_path, true)) return false;
  app.download.patch_request->is_patch = true;
  // The patch is downloaded into the folder of its name beside the installed versions and that
  // folder is removed once the patch is applied: it may not be a recorded version's folder.
  const bool paths_set = setup_torrent_paths(app, record.patch_torrent_url);
  std::wstring name = platform::file_name_part(app.download.torrent_file_path);
  if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
  if (!paths_set || names_recorded_version(app.application_name, name)) {
    app.log->write(log_level::error, wformat(tr(L"Could not setup Torrent Paths from URL '%hs'").c_str(),
                                             escape_controls(record.patch_torrent_url).c_str()));
    failed_to_start_download(app);
    return false;
  }
  app.download.patch_request->patch_name = name;
  if (app.transfer.direct_download_mode) {
    if (!start_direct_download(app)) return false;
  } else if (!app.rpc_client->files.download_torrent(record.patch_torrent_url, narrow(app.download.torrent_file_path))) {
    failed_to_start_download(app);
    return false;
  }
  app.download.expected_download_size = record.patch_size;
  if (app.main_frame) app.main_frame->post_command(command_id::start_download);
  return true;
}

}  // namespace launcher
