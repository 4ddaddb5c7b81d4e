#include "flows/direct_download.h"

#include <array>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/application_check.h"
#include "flows/download_job.h"
#include "flows/launcher_update.h"
#include "install/patch_request.h"
#include "platform/paths.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc/trusted_download.h"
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

bool start_direct_download(application_core& app) {
  const bool updating_launcher = launcher_update_running(app);
  // A refused source leaves nothing for command 8 to fetch.
  app.download.direct_download_url.clear();
  app.download.direct_download_target.clear();
  if (!app.rpc_client) return false;
  const application_record& record = app.rpc_client->record;

  // 1, 2.
  const std::wstring base_folder = launcher_parent_directory(app) + platform::path_separator() +
                                   (updating_launcher ? std::wstring(L"Launcher") : widen(app.application_name));
  const bool patch = app.download.patch_request && app.download.patch_request->is_patch;
  const std::string& url = patch ? record.patch_torrent_url : record.torrent_url;
  const direct_source source = split_direct_source(url);

  std::vector<std::string> files;
  if (updating_launcher) {
    files.assign(launcher_files.begin(), launcher_files.end());
  } else {
    files = {"manifest", source.name + ".exe"};
  }
  if (!is_safe_source(source, files)) {
    app.log->write(log_level::error, wformat(tr(L"Could not setup direct download from URL '%hs'").c_str(),
                                             escape_controls(url).c_str()));
    if (updating_launcher) {
      if (app.torrent_session) close_torrent_session(app);
      if (app.main_frame) app.main_frame->post_command(command_id::stop_download);
    }
    return false;
  }

  // 3. A launcher build goes into the update folder its check chose, from which it is started.
  const std::wstring folder = updating_launcher && !app.launcher_update->update_folder.empty()
                                  ? app.launcher_update->update_folder
                                  : base_folder + platform::path_separator() + widen(source.name);
  if (!platform::directory_exists(folder) && !platform::make_directory(folder)) {
    app.error_box(tr(L"could not create directory") + L"\"" + folder + L"\"");
  }
  const auto local_path = [&](const std::string& file) {
    return narrow(folder + platform::path_separator() + widen(file));
  };

  // 4. A launcher build: its four files one after the other, then the install.
  if (updating_launcher) {
    for (const auto& file : files) {
      if (!app.rpc_client->download_file(file_url(source, file), local_path(file))) {
        if (app.torrent_session) close_torrent_session(app);
        if (app.main_frame) app.main_frame->post_command(command_id::stop_download);
        return false;
      }
    }
    install_download(app);
    return true;
  }

  // 5. A package or patch: the manifest now (a failure is logged and the archive still
  // fetched), the archive by the transfer of command 8.
  (void)app.rpc_client->download_file(file_url(source, "manifest"), local_path("manifest"));
  app.download.direct_download_url = file_url(source, source.name + ".exe");
  app.download.direct_download_target = local_path(source.name + ".exe");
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
  if (!app.transfer.direct_download_mode && app.rpc_client) app.rpc_client->cancel_download(false);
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
