#include "flows/direct_download.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/application_check.h"
#include "flows/download_job.h"
#include "flows/install_pipeline.h"
#include "flows/launcher_update.h"
#include "install/patch_request.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc/trusted_download.h"
#include "transfer/torrent_check.h"
#include "util/launch_url.h"
#include "util/text.h"

namespace launcher {

namespace {

// The files of a launcher build, in the order they are fetched.
constexpr std::array<const char*, 4> launcher_files = {"Velqo-Launcher-uninst.exe", "fenwix_splash.jpg", "launcher.exe",
                                                       "Launcher_interface.htm"};

const wchar_t* const settings_key = L"Velqo\\Launcher";

bool launcher_update_running(const application_core& app) {
  return app.launcher_update && app.launcher_update->in_progress;
}

// Every address fetched here names a file in the folder at the base URL.
std::string file_url(const direct_source& source, const std::string& file) { return source.base_url + "/" + file; }

// The download name becomes a folder and file name and the addresses built from the base URL are
// fetched and run: both must pass the rules of every other download.
bool is_safe_source(const direct_source& source, const std::vector<std::string>& files) {
  if (!is_plain_name(source.name)) return false;
  for (const auto& file : files) {
    if (!is_trusted_download_url(file_url(source, file))) return false;
  }
  return true;
}

}  // namespace

direct_source split_direct_source(const std::string& torrent_url) {
  direct_source source;
  const auto dot = torrent_url.rfind('.');
  if (dot != std::string::npos) source.base_url = torrent_url.substr(0, dot);
  const auto slash = source.base_url.rfind('/');
  source.name = slash == std::string::npos ? source.base_url : source.base_url.substr(slash + 1);
  return source;
}

namespace {

// The download cannot go on: the player is told as for a failed download, nothing is recorded.
bool give_up_direct_download(application_core& app, const std::wstring& line) {
  app.log->write(log_level::error, line);
  app.download.direct_reference.reset();
  report_download_failure(app);
  return false;
}

// The files of the folder that do not match the torrent, with `part` standing in for the file
// `part_name` when given; each is logged.
std::vector<std::string> check_against_torrent(application_core& app, const std::string& part_name = {},
                                               const std::string& part = {}) {
  const torrent_reference& reference = *app.download.direct_reference;
  const std::wstring& folder = app.download.direct_folder;
  const auto bad = reference.mismatches([&](const std::string& name) {
    if (!part_name.empty() && name == part_name) return widen(part);
    return platform::join_path(folder, widen(name));
  });
  for (const auto& name : bad) {
    app.log->write(log_level::error, wformat(tr(L"Download Does Not Match Torrent '%ls'").c_str(),
                                             escape_controls(platform::join_path(folder, widen(name))).c_str()));
  }
  return bad;
}

}  // namespace

file_downloads::part_check direct_part_check(application_core& app) {
  if (!app.download.direct_reference) return nullptr;
  const std::string archive = platform::to_utf8(platform::file_name_part(widen(app.download.direct_download_target)));
  return [&app, archive](const std::string& part) {
    if (!app.download.direct_reference || !app.rpc_client) return false;
    const auto bad = check_against_torrent(app, archive, part);
    if (bad.empty()) return true;
    // A manifest that does not match is fetched whole again with the archive.
    if (std::find(bad.begin(), bad.end(), "manifest") != bad.end()) {
      const std::wstring manifest = platform::join_path(app.download.direct_folder, L"manifest");
      (void)platform::remove_file(manifest);
      (void)app.rpc_client->files.download_file(app.download.direct_manifest_url, narrow(manifest));
    }
    return false;
  };
}

bool start_direct_download(application_core& app) {
  const bool updating_launcher = launcher_update_running(app);
  // A refused source leaves nothing for command 8 to fetch.
  app.download.direct_download_url.clear();
  app.download.direct_download_target.clear();
  app.download.direct_manifest_url.clear();
  app.download.direct_reference.reset();
  if (!app.rpc_client) return false;
  const application_record& record = app.rpc_client->record;

  // 1, 2.
  const bool patch = app.download.patch_request && app.download.patch_request->is_patch;
  const std::string& url = patch ? record.patch_torrent_url : record.torrent_url;
  const direct_source source = split_direct_source(url);

  // 3. The files go where a BitTorrent download of the same torrent puts them: a launcher build
  // into the update folder its check chose (from which it is started), a package or patch into
  // the version's (or patch's) own folder beside the installed versions, never an installed one's.
  const std::wstring folder_name = updating_launcher ? platform::file_name_part(app.launcher_update->update_folder)
                                                     : download_folder_name(app);
  const std::wstring folder = updating_launcher ? app.launcher_update->update_folder
                                                : platform::join_path(app.download.torrent_directory, folder_name);
  // Each file by its address in the server's folder and its name in the local one.
  std::vector<std::pair<std::string, std::string>> files;
  if (updating_launcher) {
    for (const char* file : launcher_files) files.emplace_back(file, file);
  } else {
    files = {{"manifest", "manifest"}, {source.name + ".exe", platform::to_utf8(folder_name) + ".exe"}};
  }
  std::vector<std::string> addresses;
  for (const auto& file : files) addresses.push_back(file.first);
  if (!is_safe_source(source, addresses) || folder_name.empty() || app.download.torrent_file_path.empty() ||
      (!updating_launcher && names_recorded_version(app.application_name, folder_name))) {
    app.log->write(log_level::error, wformat(tr(L"Could not setup direct download from URL '%hs'").c_str(),
                                             escape_controls(url).c_str()));
    if (updating_launcher) {
      if (app.torrent_session) close_torrent_session(app);
      if (app.main_frame) app.main_frame->post_command(command_id::stop_download);
    } else {
      report_download_failure(app);
    }
    return false;
  }
  if (!platform::directory_exists(folder) && !platform::make_directory(folder)) {
    app.error_box(tr(L"could not create directory") + L"\"" + folder + L"\"");
  }
  const auto local_path = [&](const std::string& file) { return narrow(platform::join_path(folder, widen(file))); };

  // The torrent of the same download: every file is checked against it before it is used. A
  // torrent that does not describe this folder's files, or that names other hosts, is refused
  // before anything else is fetched.
  if (!app.rpc_client->files.download_torrent(url, narrow(app.download.torrent_file_path))) {
    return give_up_direct_download(
        app, wformat(tr(L"Could not fetch torrent for direct download '%hs'").c_str(), escape_controls(url).c_str()));
  }
  std::string why;
  app.download.direct_reference = torrent_reference::load(app.download.torrent_file_path, folder_name, why);
  const auto missing = std::find_if(files.begin(), files.end(), [&](const auto& file) {
    return !app.download.direct_reference || !app.download.direct_reference->has_file(file.second);
  });
  if (missing != files.end()) {
    if (why.empty()) why = "it holds no file " + missing->second;
    return give_up_direct_download(app, wformat(tr(L"Torrent Refused '%ls': %hs").c_str(),
                                                escape_controls(app.download.torrent_file_path).c_str(),
                                                escape_controls(why).c_str()));
  }
  app.download.direct_folder = folder;

  // 4. A launcher build: its four files one after the other, checked, then the install. Files
  // that do not match are fetched whole once more; a second mismatch gives up.
  if (updating_launcher) {
    for (int attempt = 0;; ++attempt) {
      const std::vector<std::string> wanted = attempt == 0 ? addresses : check_against_torrent(app);
      if (wanted.empty()) break;
      if (attempt == 2) {
        // Nothing that failed its check stays where a launcher build is started from.
        for (const auto& file : wanted) (void)platform::remove_file(widen(local_path(file)));
        return give_up_direct_download(app, wformat(tr(L"Launcher Files Do Not Match '%ls'").c_str(),
                                                    escape_controls(folder).c_str()));
      }
      for (const auto& file : wanted) {
        (void)platform::remove_file(widen(local_path(file)));
        if (!app.rpc_client->files.download_file(file_url(source, file), local_path(file))) {
          app.download.direct_reference.reset();
          if (app.torrent_session) close_torrent_session(app);
          if (app.main_frame) app.main_frame->post_command(command_id::stop_download);
          return false;
        }
      }
    }
    app.download.direct_reference.reset();
    install_download(app);
    return true;
  }

  // 5. A package or patch: the manifest now, the archive by the transfer of command 8. A manifest
  // that cannot be fetched whole ends the download: without it nothing can be installed.
  app.download.direct_manifest_url = file_url(source, "manifest");
  if (!app.rpc_client->files.download_file(app.download.direct_manifest_url, local_path("manifest"))) {
    (void)platform::remove_file(widen(local_path("manifest")));
    return give_up_direct_download(app, wformat(tr(L"Could not fetch manifest for direct download '%hs'").c_str(),
                                                escape_controls(app.download.direct_manifest_url).c_str()));
  }
  app.download.direct_download_url = file_url(source, files[1].first);
  app.download.direct_download_target = local_path(files[1].second);
  return true;
}

void show_transfer_mode(application_core& app, bool direct) {
  if (app.main_frame) app.main_frame->check_menu_item(command_id::disable_bittorrent, direct);
  app.download.direct_mode_shown = direct;
  app.update_verify_item();
}

void restart_after_mode_switch(application_core& app) {
  if (app.torrent_session) close_torrent_session(app);
  if (launcher_update_running(app)) {
    (void)start_direct_download(app);
  } else {
    (void)check_application(app);
  }
}

void switch_transfer_mode(application_core& app) {
  window_seam* window = app.main_frame;
  // 1.
  if (!app.transfer.direct_download_mode) {
    message_box_request question{
        tr(L"switching to direct download will restart current downloads losing any progress made"),
        tr(L"start direct download?"), box_icon::question, box_buttons::yes_no, true};
    question.no_default = true;
    question.on_top = true;
    if (window == nullptr || window->message_box(question) != box_answer::yes) {
      show_transfer_mode(app, app.transfer.direct_download_mode);
      return;
    }
  }

  // 2. The download timer stops now rather than when command 10 runs: a tick in between would
  // poll a transfer that this switch has already ended.
  if (window) {
    window->stop_timer(timer_id::download);
    window->post_command(command_id::stop_download);
  }

  // 3.
  app.transfer.direct_download_mode = !app.transfer.direct_download_mode;
  // The direct transfer's part is of no use to BitTorrent, which fills the folder itself.
  if (!app.transfer.direct_download_mode && app.rpc_client) app.rpc_client->files.cancel_download(false);
  store_setting(settings_key, L"direct_download", app.transfer.direct_download_mode ? L"2" : L"0");

  // 4.
  if (app.transfer.direct_download_mode) {
    if (window) window->show_gauge(false);
    restart_after_mode_switch(app);
  } else {
    (void)check_application(app);
  }

  // 5.
  show_transfer_mode(app, app.transfer.direct_download_mode);
}

}  // namespace launcher
