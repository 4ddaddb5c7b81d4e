/*
 * Keeps one running launcher per private runtime folder and lets later starts hand their argument
 * to it. take_instance_mutex finds the folder, stores the channel address in app.instance and
 * tries the lock: the winner keeps the lock, while a loser sends its argument to that address.
 * start_ipc_server needs the stored address, so it has to come after. On the receiving side
 * execute_ipc_command screens the text and handle_wake_up merges the new URL into app.session,
 * then decides by the launcher's state whether to show the window or run the update and game
 * checks.
 */
#include "flows/single_instance.h"

#include <vector>

#include "app/application_core.h"
#include "app/seams.h"
#include "launch/game_launch.h"
#include "platform/folders.h"
#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/process_table.h"
#include "rpc/launcher_rpc_client.h"
#include "util/launch_url.h"
#include "util/text.h"
#include "util/timing.h"

namespace launcher {

namespace {

// The cases that break, and any value without a case, share the final text. The results are
// lower-case fragments because the callers place them after a colon or inside brackets.
std::wstring runtime_folder_reason(platform::runtime_folder_problem problem) {
  switch (problem) {
    case platform::runtime_folder_problem::none:
    case platform::runtime_folder_problem::cannot_create:
      break;
    case platform::runtime_folder_problem::not_a_folder:
      return tr(L"it is not a folder");
    case platform::runtime_folder_problem::other_owner:
      return tr(L"it belongs to another user");
    case platform::runtime_folder_problem::open_to_others:
      return tr(L"other users have access to it");
    case platform::runtime_folder_problem::address_too_long:
      return tr(L"its name is too long");
  }
  return tr(L"it cannot be created");
}

// The lock and the command channel live in a folder only this user can reach; a candidate that
// fails its checks could be another user's and is passed over. No private folder at all: the last one tried is named with what the player can do about it.
void refuse_runtime_folder(application_core& app, const std::wstring& folder, const std::wstring& reason) {
  app.log->write(log_level::error,
                 wformat(tr(L"Runtime Folder Not Private '%ls': %ls").c_str(), folder.c_str(), reason.c_str()));
  // The text is translated before it is formatted, so a translation must keep both placeholders in
  // this order: folder, then reason.
  app.error_box(wformat(tr(L"The launcher cannot make a private folder for itself: \"%ls\" cannot be used (%ls).\n\n"
                           L"Make sure that this folder is yours and that only you can change it, then start the "
                           L"launcher again.")
                            .c_str(),
                        folder.c_str(), reason.c_str()),
                false);
}

// Worded apart from runtime_folder_reason: here open_to_others is about who can change the folder,
// there about who has access at all. The default takes every remaining problem.
std::wstring home_folder_reason(platform::runtime_folder_problem problem) {
  switch (problem) {
    case platform::runtime_folder_problem::open_to_others:
      return tr(L"other users can change it");
    case platform::runtime_folder_problem::other_owner:
      return tr(L"it belongs to another user");
    case platform::runtime_folder_problem::not_a_folder:
      return tr(L"it is not a folder");
    default:
      return tr(L"it cannot be read");
  }
}

// Without a frame for the box nothing is shown; take_instance_mutex returns false either way.
void show_busy_instance_box(application_core& app) {
  if (window_seam* window = app.frame_for_box()) {
    window->message_box({tr(L"Sorry, the existing instance may be too busy too respond.\nPlease close any open "
                            L"dialogs and retry."),
                         tr(L"My application"), box_icon::information, box_buttons::ok, false});
  }
}

// A text equal to the prefix counts too, so a bare wake-up command reaches handle_wake_up with an
// empty URL.
bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// True from check_launcher_update means that a launcher update has begun, and the game's check is
// left out. False covers a failed server query as well as no newer build, so the game is still
// checked then.
void run_checks(application_core& app) {
  if (!check_launcher_update(app)) (void)check_application(app);
}

}  // namespace

bool check_home_folders(application_core& app) {
  std::wstring folder;
  const platform::runtime_folder_problem problem = platform::check_home_folders(folder);
  if (problem == platform::runtime_folder_problem::none) return true;
  const std::wstring reason = home_folder_reason(problem);
  app.log->write(log_level::error,
                 wformat(tr(L"Launcher Folder Not Private '%ls': %ls").c_str(), folder.c_str(), reason.c_str()));
  // Three placeholders take two values: the folder is passed again at the end for the chmod
  // example.
  app.error_box(wformat(tr(L"The launcher's folder \"%ls\" is not safe to use: %ls. The launcher does not start, "
                           L"since a program in it could have been put there by someone else.\n\n"
                           L"Make sure that this folder and the folders in it are yours and that only you can "
                           L"change them (for example: chmod go-w \"%ls\"), then start the launcher again.")
                            .c_str(),
                        folder.c_str(), reason.c_str(), folder.c_str()),
                false);
  return false;
}

// True only when this process now holds the lock. False covers an unusable folder, a lock that
// failed, an argument handed over and a running launcher that did not take it; the player has been
// told in all but the handed-over case, if a box could be shown.
bool take_instance_mutex(application_core& app, const std::wstring& argument) {
  std::wstring folder;
  std::vector<platform::passed_over_folder> passed_over;
  const platform::runtime_folder_problem problem = platform::runtime_folder(folder, ipc_name::service, passed_over);
  // Logged before the result is looked at, so the passed-over folders are on record even when a
  // later candidate serves.
  for (const platform::passed_over_folder& other : passed_over) {
    app.log->write(log_level::warning, wformat(tr(L"Runtime Folder Not Used '%ls': %ls").c_str(),
                                               other.folder.c_str(), runtime_folder_reason(other.problem).c_str()));
  }
  if (problem != platform::runtime_folder_problem::none) {
    refuse_runtime_folder(app, folder, runtime_folder_reason(problem));
    return false;
  }
  const std::wstring address = platform::join_path(folder, ipc_name::service);
  // Stored before the lock is tried: the holder's server and a second instance's sender must use
  // the same address.
  app.instance.ipc_address = address;

  // The lock is held for the whole run; the system drops it when the process ends, however it ends.
  std::unique_ptr<platform::file_lock> lock;
  long error = 0;
  switch (platform::take_instance_lock(folder, ipc_name::instance_lock, lock, error)) {
    case platform::lock_result::taken:
      // Moved into the application because the local pointer would destroy the lock on return.
      app.instance.instance_mutex = std::move(lock);
      return true;
    case platform::lock_result::failed:
      refuse_runtime_folder(app, folder, wformat(tr(L"the lock cannot be created (error %ld)").c_str(), error));
      return false;
    case platform::lock_result::held_elsewhere:
      break;
  }

  // A second instance: hand the argument over to the running launcher and end.
  if (app.instance.ipc && app.instance.ipc->send_command(address, ipc_name::topic, ipc_name::wake_up + argument)) {
    timing_mark("handed_over");
    return false;
  }
  // Reached when the lock is held elsewhere but there is no channel object or the command was not
  // accepted.
  show_busy_instance_box(app);
  return false;
}

// An empty folder answers false without probing for a lock.
bool another_launcher_runs(const std::wstring& folder, bool other_processes_only) {
  return !folder.empty() && platform::instance_lock_held(folder, ipc_name::instance_lock, other_processes_only);
}

bool another_launcher_runs() { return another_launcher_runs(private_runtime_folder()); }

// A failed start is logged and not reported to the caller, so the launcher runs on without a
// channel.
void start_ipc_server(application_core& app) {
  if (app.instance.ipc == nullptr || app.instance.ipc_address.empty()) return;
  if (!app.instance.ipc->start_server(app.instance.ipc_address)) {
    app.log->write(log_level::error,
                   wformat(tr(L"Could not start the command channel '%ls'").c_str(), app.instance.ipc_address.c_str()));
  }
}

// Only the incoming topic is folded, so ipc_name::topic must itself be in folded form. A modal
// dialog refuses the connection, which is why the busy box asks the player to close dialogs.
bool accept_ipc_connection(std::wstring_view topic, bool modal_dialog_shown) {
  if (fold_case(topic) != ipc_name::topic) return false;
  return !modal_dialog_shown;
}

void refuse_ipc_command(application_core& app, ipc_refusal why) {
  switch (why) {
    case ipc_refusal::other_user:
      return app.log->write(log_level::error, tr(L"Command refused: the other launcher runs as another user"));
    case ipc_refusal::too_long:
      return app.log->write(log_level::error, tr(L"Command refused: it is too long"));
    case ipc_refusal::too_late:
      return app.log->write(log_level::warning,
                            tr(L"Command not run: it waited too long and its sender was told the launcher is busy"));
  }
}

void note_ipc_channel_fault(application_core& app, long error) {
  app.log->write(log_level::warning, wformat(tr(L"Command channel fault (error %ld)").c_str(), error));
}

// The sender is checked before the length, and both before the content is looked at. A text of
// exactly ipc_command_limit characters passes; an empty text or an unknown command is dropped
// without a log line.
void execute_ipc_command(application_core& app, std::wstring_view text, bool from_this_user) {
  if (text.empty()) return;
  if (!from_this_user) return refuse_ipc_command(app, ipc_refusal::other_user);
  if (text.size() > ipc_command_limit) return refuse_ipc_command(app, ipc_refusal::too_long);
  const std::wstring_view wake_up = ipc_name::wake_up;
  if (starts_with(text, wake_up)) {
    handle_wake_up(app, std::wstring(text.substr(wake_up.size())));
  } else if (starts_with(text, ipc_name::finish_update)) {
    clean_launcher_update(app);
  }
}

void handle_wake_up(application_core& app, const std::wstring& url) {
  app.log->write(log_level::message, tr(L"Wake Up"));
  // 1. The new URL replaces the fields it carries, as at start-up. A URL that start-up would
  // refuse (unusable fields, a server that is not allowed) changes nothing.
  const server_session before = app.session;
  (void)app.parse_command_line(url);
  // The parse result is dropped and the merged session is judged instead, so a field the URL left
  // out is checked with its former value.
  const bool plain = are_usable_url_fields(app.session.url_application, app.session.session_id, app.session.server_host,
                                           platform::file_name_part(app.paths.launcher_directory));
  const bool allowed = is_allowed_server_host(app.session.server_host);
  if (!plain || !allowed) {
    if (!plain) {
      app.log->write_narrow(log_level::error, tr_narrow("Could not process command line"));
    } else {
      app.log->write(log_level::error, wformat(tr(L"Server host not allowed '%hs'").c_str(),
                                               escape_controls(host_without_port(app.session.server_host)).c_str()));
    }
    // The whole session goes back before the client is repointed, so a refused URL leaves the two
    // in agreement.
    app.session = before;
    return;
  }

  // 2. Later server calls use the new session.
  if (app.rpc_client) app.rpc_client->repoint(app.session.server_host, app.session.session_id);

  // 3.
  switch (app.status.state) {
    // Work is already under way in these states: the window is brought back and no second check
    // starts.
    case launcher_state::initial:
    case launcher_state::downloading:
    case launcher_state::checking:
      if (app.main_frame) app.main_frame->post_iconize(false);
      break;
    case launcher_state::game_running:
      // An unknown state counts like a running game: checks start only once the game is known to
      // have ended.
      if (earlier_game_state(app) == earlier_game::ended) run_checks(app);
      break;
    case launcher_state::stopped:
      run_checks(app);
      break;
  }
}

// The process list is read first, so a failed listing gives unknown even when no game was started.
// An id alone proves nothing, since the system reuses ids; the program behind it must match too.
earlier_game earlier_game_state(const application_core& app) {
  std::vector<std::uint32_t> ids;
  if (!platform::list_process_ids(ids)) return earlier_game::unknown;
  const std::uint32_t game = app.game.game_process.process_id;
  if (game == 0) return earlier_game::ended;
  // The program as the launch built it: the version folder of the server's current version.
  std::wstring folder;
  std::wstring executable;
  (void)game_paths(app.paths.application_path, app.rpc_client ? app.rpc_client->record.version : 0,
                   app.paths.executable_name, folder, executable);
  const std::wstring expected = platform::image_path_of(executable);
  for (const std::uint32_t id : ids) {
    if (id != game) continue;
    std::wstring image;
    if (platform::process_image_path(id, image) && image_is_program(image, expected)) return earlier_game::running;
  }
  return earlier_game::ended;
}

// Compares the end of the image path with the expected path after its first separator, as the two
// may name the drive differently. With expected C:\games\12\game.exe the rest is
// games\12\game.exe, 17 characters; the image \Device\HarddiskVolume2\games\12\game.exe has 41, so
// the part from position 24 is compared and matches.
bool image_is_program(std::wstring_view image, std::wstring_view expected) {
  const auto first = expected.find(platform::path_separator());
  const std::wstring_view rest = first == std::wstring_view::npos ? expected : expected.substr(first + 1);
  // An empty rest would match every image, and a rest longer than the image would make the
  // subtraction below wrap around.
  if (rest.empty() || rest.size() > image.size()) return false;
  return equals_ignoring_case(image.substr(image.size() - rest.size()), rest);
}

}  // namespace launcher
