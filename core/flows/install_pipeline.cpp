#include "flows/install_pipeline.h"

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/application_check.h"
#include "flows/game_start.h"
#include "flows/launcher_update.h"
#include "install/disk_space.h"
#include "install/installed_records.h"
#include "install/package_manifest.h"
#include "install/patch.h"
#include "install/patch_request.h"
#include "launch/game_launch.h"
#include "platform/file_lock.h"
#include "platform/flush.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "rpc/launcher_rpc_client.h"
#include "util/text.h"

namespace launcher {

namespace {

void set_activity(application_core& app, const std::wstring& text) {
  if (app.main_frame) app.main_frame->set_field_text(0, text);
}

int server_version(const application_core& app) { return app.rpc_client ? app.rpc_client->record.version : 0; }

// Two launchers of one machine (started with different runtime folders, or handing over during
// a launcher update) must never write a version folder at the same time: an install holds this
// lock while it writes, and waits a bounded time for another's. With a window the wait runs on a
// timer, so that the window keeps answering (its status text, Exit); without one it blocks.
enum class install_lock_state { taken, waiting, failed };

install_lock_state take_install_lock(application_core& app, std::unique_ptr<platform::file_lock>& lock) {
  const std::wstring path = platform::join_path(platform::velqo_home(), L"install.lock");
  long error = 0;
  platform::lock_result result = platform::lock_file(path, 0, lock, error);
  if (result == platform::lock_result::held_elsewhere) {
    if (!app.download.waiting_for_install_lock) {
      app.log->write(log_level::message, wformat(tr(L"Waiting For Another Install '%ls'").c_str(), path.c_str()));
      set_activity(app, tr(L"waiting for another launcher"));
    }
    if (app.main_frame == nullptr) {
      result = platform::lock_file(path, app.download.install_lock_wait_ms, lock, error);
    } else if (!app.download.waiting_for_install_lock) {
      app.download.waiting_for_install_lock = true;
      app.download.install_lock_deadline_ms = app.clock.now_ms() + app.download.install_lock_wait_ms;
      app.main_frame->start_timer(timer_id::install_lock, 250);
      return install_lock_state::waiting;
    } else if (app.clock.now_ms() < app.download.install_lock_deadline_ms) {
      return install_lock_state::waiting;
    }
  }
  if (app.download.waiting_for_install_lock || result != platform::lock_result::taken) {
    app.download.waiting_for_install_lock = false;
    if (app.main_frame) app.main_frame->stop_timer(timer_id::install_lock);
    set_activity(app, L"");
  }
  if (result == platform::lock_result::taken) return install_lock_state::taken;
  app.log->write(log_level::error, wformat(tr(L"Could not lock '%ls' for installing").c_str(), path.c_str()));
  app.error_box(tr(L"Another launcher is installing Fenwix at the moment. Please try again when it has finished."));
  return install_lock_state::failed;
}

void install_with_lock(application_core& app);

// Runs a package's archive, which unpacks beside itself, to its end. Its exit code counts here,
// unlike for the other programs the launcher runs: an archive that ends with an error (a disk
// that filled while it unpacked) or whose end is unknown left a partial version folder, which
// must be neither recorded nor patched on.
bool unpack_archive(application_core& app, const std::wstring& archive, const std::wstring& folder) {
  std::uint32_t code = unknown_exit_code;
  return run_process(app.log.get(), archive, L"", folder, false, &code) && code == 0;
}

}  // namespace

std::string current_download_name(const application_core& app) {
  if (app.launcher_update && app.launcher_update->in_progress) return "launcher";
  return app.session.url_application;
}

std::wstring download_folder_name(const application_core& app) {
  const bool patch = app.download.patch_request && app.download.patch_request->is_patch;
  return patch ? app.download.patch_request->patch_name : std::to_wstring(server_version(app));
}

std::wstring install_target_folder(const application_core& app) {
  return platform::join_path(app.paths.application_path, download_folder_name(app));
}

bool update_directx(application_core& app, const std::wstring& target_folder) {
  set_activity(app, tr(L"updating DirectX"));
  const std::wstring directx = platform::join_path(target_folder, L"directx");
  app.log->write(log_level::message, tr(L"Updating DirectX '") + directx + platform::path_separator() + L"'");
  (void)run_process(app.log.get(), platform::join_path(directx, L"dxwebsetup.exe"), L"", target_folder, true);
  set_activity(app, L"");
  return false;
}

void show_download_complete(application_core& app) {
  if (app.main_frame == nullptr) return;
  app.main_frame->post_iconize(false);
  switch (app.main_frame->download_complete_dialog()) {
    case download_complete_choice::start_game:
      request_launch(app);
      break;
    case download_complete_choice::do_not_start:
      app.main_frame->post_iconize(true);
      app.set_state(launcher_state::stopped);
      break;
    case download_complete_choice::closed:
      break;
  }
}

void install_download(application_core& app) {
  // 1, 2.
  if (app.torrent_session) close_torrent_session(app);
  if (app.main_frame) app.main_frame->post_command(command_id::stop_download);

  // 3. A new launcher build hands over to itself.
  if (app.launcher_update && app.launcher_update->in_progress) {
    set_activity(app, tr(L"installing launcher"));
    start_new_launcher(app, app.session.start_url);
    return;
  }

  install_with_lock(app);
}

void on_install_lock_timer(application_core& app) {
  if (!app.download.waiting_for_install_lock) {
    if (app.main_frame) app.main_frame->stop_timer(timer_id::install_lock);
    return;
  }
  install_with_lock(app);
}

namespace {

// 4 to 10, once no other launcher installs.
void install_with_lock(application_core& app) {
  std::unique_ptr<platform::file_lock> install_lock;
  if (take_install_lock(app, install_lock) != install_lock_state::taken) return;

  // 4.
  const std::wstring target = install_target_folder(app);
  package_manifest manifest;
  read_manifest(target, manifest);

  // 5. Patch.
  if (app.download.patch_request && app.download.patch_request->is_patch) {
    const process_runner runner = [&app](const std::wstring& program, const std::wstring&,
                                         const std::wstring& folder) { return unpack_archive(app, program, folder); };
    if (!apply_patch(app.report(), current_download_name(app), app.application_name, *app.download.patch_request,
                     manifest, app.paths.application_path, runner)) {
      app.error_box(tr(L"couldn't patch application"));
      return;
    }
    // The record stands for the new version's files: they reach the disk first, and so does the
    // root's entry for its folder.
    (void)platform::flush_tree(app.download.patch_request->target_dir);
    (void)platform::flush_folder(app.paths.application_path);
    const int target = app.rpc_client ? app.rpc_client->record.target_version : 0;
    write_installed_record(app.session.url_application, target, app.download.torrent_file_path);
    app.update_verify_item();
    install_lock.reset();
    // The check that follows asks for the next step from the newest recorded version. Unless the
    // patch moved that forward (the record could not be written, or went under another name
    // than the one the check reads), the check would fetch the same patch again: the road ends.
    if (latest_installed_version(app.application_name) < target) {
      app.log->write(log_level::error, wformat(tr(L"Patched Version %d is not recorded for '%hs'").c_str(), target,
                                               escape_controls(app.application_name).c_str()));
      app.error_box(tr(L"couldn't record the patched version"));
      return;
    }
    if (!check_launcher_update(app)) (void)check_application(app);
    return;
  }

  // 6. Full package.
  if (manifest.compressed) {
    set_activity(app, wformat(tr(L"decompressing %hs").c_str(), escape_controls(current_download_name(app)).c_str()));
    const std::wstring archive = platform::join_path(target, std::to_wstring(server_version(app)) + L".exe");
    app.log->write(log_level::message, wformat(tr(L"Decompressing '%ls'").c_str(), escape_controls(archive).c_str()));
    // On a disk too full for the unpacked files nothing is unpacked.
    if (!room_to_install(app.report(), app.application_name, target, tree_size(target), server_version(app)) ||
        !unpack_archive(app, archive, target)) {
      app.error_box(tr(L"couldn't unpack archive"));
      return;
    }
    // The unpacked files reach the disk before the manifest that says the version is still
    // packed goes, and that removal before the record.
    (void)platform::flush_tree(target);
    (void)platform::remove_file(platform::join_path(target, L"manifest"));
    (void)platform::flush_folder(target);
  } else {
    (void)platform::flush_tree(target);  // the record stands for the downloaded files
  }
  (void)platform::flush_folder(app.paths.application_path);

  // 7-9.
  (void)update_directx(app, target);
  write_installed_record(app.session.url_application, server_version(app), app.download.torrent_file_path);
  app.update_verify_item();
  set_activity(app, L"");
  install_lock.reset();

  // 10.
  if (version_ready_to_launch(app, app.application_name, server_version(app))) {
    if (app.status.start_when_downloaded) {
      request_launch(app);
    } else {
      show_download_complete(app);
    }
  }
}

}  // namespace

}  // namespace launcher
