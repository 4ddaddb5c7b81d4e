#include "flows/launcher_update.h"

#include <cstdlib>
#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "install/file_tree.h"
#include "install/installed_records.h"
#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/replace_file.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "util/text.h"
#include "version/launcher_version.h"

namespace launcher {

namespace {

// The launcher's package on the server.
constexpr const char* launcher_package = launcher_package_name;
// The copy waits this long before it copies: the launcher that started it must have ended.
constexpr int copy_delay_ms = 3000;
// A destination that cannot be opened is tried again this often, once a second.
constexpr int open_retries = 10;
constexpr int retry_delay_ms = 1000;

// The folder of the launcher's registered command (empty when none is registered).
std::wstring installed_launcher_folder() {
  std::wstring command;
  read_launcher_command(command);
  return platform::directory_part(command);
}

// The update folder this build was started from when it was the new launcher of an update.
std::wstring own_update_folder(const std::wstring& installed) {
  return platform::join_path(installed, widen(launcher_version_text()));
}

std::wstring update_torrent_name(const std::wstring& number) { return L"launcher_update_" + number + L".torrent"; }
std::wstring update_resume_name(const std::wstring& number) { return number + L".fastresume"; }

// The name under which a file lands in a folder: Windows drops trailing dots and blanks.
std::wstring landed_name(std::wstring name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name;
}

void end_process_now(application_core& app) {
  if (app.launcher_update && app.launcher_update->end_process) {
    app.launcher_update->end_process();
    return;
  }
  // The log is written line by line straight to its file: nothing is lost here.
  std::_Exit(0);
}

}  // namespace

bool write_update_torrent(application_core& app, const std::string& torrent_url, const std::string& local_path) {
  const bool written = app.rpc_client && app.rpc_client->files.download_torrent(torrent_url, local_path);
  if (!written) {
    app.log->write(log_level::error, wformat(tr(L"Failed to write torrent '%hs' to '%hs'").c_str(),
                                             escape_controls(torrent_url).c_str(), escape_controls(local_path).c_str()));
  }
  return written;
}

void abandon_launcher_update(application_core& app) {
  if (app.launcher_update) app.launcher_update->in_progress = false;
}

namespace {

// The server's answer about the game as it was before the launcher's own package was asked for.
// When no update runs, it comes back: a reply about the game that lacks a member (or is no JSON
// at all) must never be read with the launcher's package standing in for it.
class game_answer_keeper {
 public:
  explicit game_answer_keeper(launcher_rpc_client& client)
      : client_(client), record_(client.record), reply_(client.initialise_reply) {}
  ~game_answer_keeper() {
    if (restore_) {
      client_.record = record_;
      client_.initialise_reply = reply_;
    }
  }
  game_answer_keeper(const game_answer_keeper&) = delete;
  game_answer_keeper& operator=(const game_answer_keeper&) = delete;
  void keep_launcher_answer() { restore_ = false; }

 private:
  launcher_rpc_client& client_;
  application_record record_;
  Json::Value reply_;
  bool restore_ = true;
};

}  // namespace

bool check_launcher_update(application_core& app) {
  if (!app.rpc_client || !app.launcher_update) return false;
  launcher_update& update = *app.launcher_update;
  game_answer_keeper game_answer(*app.rpc_client);
  // 1.
  if (!app.rpc_client->initialise(launcher_package)) {
    app.log->write(log_level::error,
                   wformat(tr(L"Could not query server about '%hs'").c_str(), launcher_package));
    return false;
  }
  // 2, 3.
  const int version = app.rpc_client->record.version;
  app.log->write(log_level::message, wformat(tr(L"Server Launcher Version %d").c_str(), version));
  if (version <= launcher_version()) return false;

  // 4-6.
  app.log->write(log_level::message, wformat(tr(L"Updating Launcher to Version %d").c_str(), version));
  const std::wstring installed = installed_launcher_folder();
  const std::wstring number = std::to_wstring(version);
  app.download.torrent_directory = installed;
  app.download.torrent_file_path = platform::join_path(installed, update_torrent_name(number));
  update.update_folder = platform::join_path(installed, number);
  update.new_launcher_path = platform::join_path(update.update_folder, L"launcher.exe");
  // The record comes first: a launcher that ends half-way leaves nothing the uninstaller does not
  // know of. Only a folder made here is the launcher's; one that was there stays another's.
  const bool folder_was_there = platform::directory_exists(update.update_folder);
  if (!folder_was_there) record_launcher_entry(version, number, launcher_entry::folder);
  const bool made_folder = !folder_was_there && platform::make_directory(update.update_folder);
  if (!folder_was_there && !made_folder) forget_launcher_entry(version, number);
  // An update that fails before anything arrived leaves no empty folder behind.
  const auto give_up = [&] {
    abandon_launcher_update(app);
    if (made_folder && platform::remove_directory(update.update_folder)) forget_launcher_entry(version, number);
    for (const std::wstring& name : {update_torrent_name(number), update_resume_name(number)}) {
      if (!platform::entry_kind_of(platform::join_path(installed, name))) forget_launcher_entry(version, name);
    }
    return false;
  };

  // 7.
  if (app.main_frame) app.main_frame->post_iconize(false);
  update.in_progress = true;

  // 8. Direct mode fetches the build's files now and hands over at once.
  if (app.transfer.direct_download_mode) {
    if (!start_direct_download(app)) return give_up();
    game_answer.keep_launcher_answer();
    return true;
  }

  // 9.
  record_launcher_entry(version, update_torrent_name(number), launcher_entry::file);
  record_launcher_entry(version, update_resume_name(number), launcher_entry::file);
  if (!write_update_torrent(app, app.rpc_client->record.torrent_url, narrow(app.download.torrent_file_path)))
    return give_up();
  game_answer.keep_launcher_answer();
  if (app.main_frame) app.main_frame->post_command(command_id::start_download);
  return true;
}

void start_new_launcher(application_core& app, const std::wstring& argument) {
  if (!app.launcher_update) return;
  if (!relaunch(app, app.launcher_update->new_launcher_path, argument, app.launcher_update->update_folder)) {
    // The new build cannot run: this launcher stays, and its next download is the game's.
    abandon_launcher_update(app);
  }
}

bool relaunch(application_core& app, const std::wstring& program, const std::wstring& argument,
              const std::wstring& working_folder) {
  // 1, 2.
  app.game.game_process = {};
  const std::wstring command_line = program + L" " + platform::quote_argument(argument);
  app.log->write(log_level::message, wformat(tr(L"Launching '%ls'").c_str(), escape_controls(command_line).c_str()));
  // 3. The program is named apart from its argument, which travels as exactly one argument.
  platform::process_info info;
  long error = 0;
  if (!platform::start_process(program, {argument}, working_folder, info, error)) {
    // 5.
    app.log->write(log_level::error,
                   wformat(tr(L"Failed Launching '%ls'").c_str(), escape_controls(command_line).c_str()));
    return false;
  }
  platform::close_process(info);
  // 4.
  if (app.main_frame) app.main_frame->remove_tray_icon();
  end_process_now(app);
  return true;
}

bool check_launcher_location(application_core& app, const std::wstring& program, const std::wstring& argument) {
  // 1. Without a registered launcher there is nothing to compare with: start-up itself reports
  // that the launcher is not installed.
  std::wstring command;
  read_launcher_command(command);
  if (command.empty()) return false;
  const std::wstring installed = platform::directory_part(command);
  const std::wstring folder = fold_case(platform::directory_part(program));
  const std::wstring update = fold_case(own_update_folder(installed));

  // 2. The new launcher in its update folder: copy over the installed one and start it.
  if (folder == update) {
    app.clock.sleep_ms(copy_delay_ms);
    app.log->write(log_level::message, wformat(tr(L"Updating Launcher Copy '%ls' to '%ls'").c_str(),
                                               escape_controls(update).c_str(), escape_controls(installed).c_str()));
    (void)copy_update_files(app, update, installed);
    (void)relaunch(app, platform::join_path(installed, L"launcher.exe"), argument, installed);
    return true;
  }

  // 3. The installed launcher: the leftovers of the update that brought it are removed.
  const std::wstring installed_lower = fold_case(installed);
  if (folder == installed_lower) {
    if (platform::directory_exists(own_update_folder(installed))) clean_launcher_update(app);
    return false;
  }

  // 4. Anywhere else.
  app.log->write(log_level::error,
                 wformat(tr(L"Launcher is not running from the correct location '%ls' should be '%ls'").c_str(),
                         escape_controls(folder).c_str(), escape_controls(installed_lower).c_str()));
  app.error_box(tr(L"The wrong Launcher has been run. Cannot continue. Please reinstall the Launcher from the "
                   L"'Install the Game' page."),
                false);
  return true;
}

bool copy_update_files(application_core& app, const std::wstring& source, const std::wstring& destination) {
  // 1.
  if (!platform::list_directory(source) || !platform::list_directory(destination)) return false;
  // 2, 3. Every file lands in the destination itself, whatever subfolder it came from.
  for (const std::wstring& file : collect_files(source)) {
    std::wstring name = platform::file_name_part(file);
    std::wstring extension;
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) {
      extension = name.substr(dot + 1);
      name.erase(dot);
    }
    // Recorded before it lands: what this build put into the launcher's folder is the launcher's.
    record_launcher_entry(launcher_version(), landed_name(name + L"." + extension), launcher_entry::file);
    (void)copy_file_with_retry(app, file, platform::join_path(destination, name + L"." + extension));
  }
  return true;
}

bool copy_file_with_retry(application_core& app, const std::wstring& source, const std::wstring& destination) {
  for (int retries = 0;; ++retries) {
    const platform::replace_result result = platform::replace_file(source, destination);
    if (result != platform::replace_result::target_locked) {
      if (result == platform::replace_result::failed) {
        app.log->write(log_level::error, wformat(tr(L"Failed to copy '%ls' to '%ls'").c_str(),
                                                 escape_controls(source).c_str(), escape_controls(destination).c_str()));
      }
      return true;
    }
    if (retries == open_retries) {
      if (window_seam* window = app.frame_for_box()) {
        window->message_box({tr(L"couldn't open file") + L" \"" + destination + L"\"" + tr(L" after 10 retrys"),
                             tr(L"launcher update issue"), box_icon::information, box_buttons::ok, false});
      }
      return true;
    }
    app.clock.sleep_ms(retry_delay_ms);
  }
}

void clean_launcher_update(application_core& app) {
  // 1, 2.
  const std::wstring installed = installed_launcher_folder();
  if (installed.empty()) return;
  const std::wstring update = own_update_folder(installed);
  const std::wstring version = widen(launcher_version_text());
  app.log->write(log_level::message,
                 wformat(tr(L"Launcher Update Deleting '%ls'").c_str(), escape_controls(update).c_str()));
  // 3, 4. The update folder goes last: its presence is what makes the installed launcher clean
  // up, so a launcher killed half-way through finds it again at the next start and finishes.
  // What is gone leaves the launcher's record too.
  for (const std::wstring& name : {update_torrent_name(version), update_resume_name(version)}) {
    const std::wstring path = platform::join_path(installed, name);
    (void)platform::remove_file(path);
    if (!platform::entry_kind_of(path)) forget_launcher_entry(launcher_version(), name);
  }
  // Only a folder the update made (on its record) goes: one of that name that was there before
  // is the player's.
  if (!launcher_entry_recorded(launcher_version(), version, launcher_entry::folder)) return;
  if (platform::entry_kind_of(update)) delete_tree(app.report(), update);
  if (!platform::entry_kind_of(update)) forget_launcher_entry(launcher_version(), version);
}

}  // namespace launcher
