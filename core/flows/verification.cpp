/*
 * Checks an installed version against the torrent the server names for it and lets the same
 * torrent session repair what differs. verify_installation queries the server, starts the session
 * and posts verification_started; from then on each verify tick polls the session, mirrors its
 * state in the window and acts on it. The first downloading tick chooses between repairing in
 * place and reinstalling. That choice is kept in app.download.repair_decided, which must be false
 * when a watch begins.
 */
#include "flows/verification.h"

#include <cmath>
#include <cstdint>
#include <sstream>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/application_check.h"
#include "flows/download_job.h"
#include "flows/transfers.h"
#include "flows/uninstall.h"
#include "install/file_tree.h"
#include "platform/paths.h"
#include "rpc/launcher_rpc_client.h"
#include "transfer/torrent_session.h"
#include "util/text.h"

namespace launcher {

namespace {

void set_field(application_core& app, int field, const std::wstring& text) {
  if (app.main_frame != nullptr) app.main_frame->set_field_text(field, text);
}

void log_line(application_core& app, log_level level, const std::wstring& text) {
  if (app.log) app.log->write(level, text);
}

// Takes the untranslated text and translates it here; without a window no box is shown.
void filecheck_box(application_core& app, box_icon icon, const wchar_t* text) {
  if (app.main_frame == nullptr) return;
  app.main_frame->message_box({tr(text), tr(L"Filecheck"), icon, box_buttons::ok, true});
}

}  // namespace

// `progress` is the fraction already present: a total of 1000 at 0.25 leaves 750. A progress above
// 1 gives a negative result.
std::int64_t remaining_bytes(float total, float progress) {
  const double wanted = static_cast<double>(total);
  const double remaining = std::trunc(wanted - wanted * static_cast<double>(progress));
  // A value outside the 64-bit range has no integer of its own: it counts as the nearest end.
  if (std::isnan(remaining)) return 0;
  // As a double this constant rounds up to 2^63, the first value that no longer fits, so the test
  // needs >= to keep the cast below defined.
  if (remaining >= 9223372036854775807.0) return INT64_MAX;
  if (remaining <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(remaining);
}

// A size of 0 sets no limit, so the repair goes ahead. Equal sizes also count as a repair: with a
// size of 500, 500 remaining bytes give false and 501 give true.
bool repair_exceeds_install(std::int64_t remaining, std::int64_t filecheck_size) {
  const std::int64_t limit = filecheck_size == 0 ? INT64_MAX : filecheck_size;
  return remaining > limit;
}

void start_verification(application_core& app) {
  if (!app.rpc_client) return;
  verify_installation(app, app.rpc_client->record.version, app.application_name, app.paths.application_path);
}

void verify_installation(application_core& app, std::int32_t version, const std::string& application,
                         const std::wstring& root) {
  set_field(app, 0, tr(L"verifing"));
  log_line(app, log_level::message, wformat(tr(L"Verifying '%ls' '%hs' %d").c_str(), escape_controls(root).c_str(),
                                            escape_controls(application).c_str(), version));

  launcher_rpc_client* rpc = app.rpc_client.get();
  // The torrent URL is taken from the client's record only after this query has succeeded.
  if (rpc == nullptr || !rpc->filecheck(version, application)) {
    log_line(app, log_level::error, wformat(tr(L"Could not query server about '%ls' '%hs' %d").c_str(),
                                            escape_controls(root).c_str(), escape_controls(application).c_str(), version));
    app.error_box(tr(L"could not connect to server, has your session expired?"));
    set_field(app, 0, L"");
    return;
  }

  // The torrent stays in memory; a failed download leaves the stream empty, which the session
  // then refuses as no torrent at all.
  const std::string torrent_url = rpc->record.filecheck_torrent_url;
  std::stringstream torrent;
  (void)rpc->files.download_to_stream(torrent_url, torrent);

  // The torrent's top folder is the version's: the session checks (and repairs) exactly the folder
  // that is made writable here, and refuses a torrent that names anything else.
  const std::wstring folder_name = std::to_wstring(version);
  clear_read_only_tree(app.report(), platform::join_path(root, folder_name));

  torrent_session& session = get_torrent_session(app);
  if (session.start_from_stream(torrent, narrow(root), folder_name) != 0) {
    log_line(app, log_level::error, wformat(tr(L"Failed to start torrrent download '%hs' to '%ls'").c_str(),
                                            escape_controls(torrent_url).c_str(), escape_controls(root).c_str()));
    app.error_box(tr(L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode."));
    // Nothing is being verified: the activity text does not stay.
    set_field(app, 0, L"");
    return;
  }
  if (app.main_frame != nullptr) app.main_frame->post_command(command_id::verification_started);
}

void on_verify_timer(application_core& app) { poll_verification(app); }

void poll_verification(application_core& app) {
  window_seam* window = app.main_frame;
  if (window == nullptr) return;
  // The session went away under the watch (the transfer mode was switched): nothing is left to watch.
  if (!app.torrent_session) {
    stop_verification(app);
    return;
  }
  // Zero and empty starting values: whatever the poll leaves unset reads as no progress and as a
  // state that matches no branch below.
  float progress = 0;
  std::int32_t rate = 0;
  std::wstring state;
  float total = 0;
  (void)app.torrent_session->poll(progress, rate, state, total);

  window->set_progress(progress);
  // The state is both the text shown and the key for the branches, so it must equal the translated
  // word exactly; any other text is displayed and changes nothing else.
  const bool downloading = state == tr(L"downloading");
  if (downloading) {
    std::wstring text;
    format_progress(app, text, progress, rate, total, app.download.reset_verify_rate);
    window->set_field_text(1, text);
  }
  window->set_field_text(0, state);

  if (state == tr(L"checking")) {
    app.set_state(launcher_state::checking);
  } else if (downloading) {
    app.set_state(launcher_state::downloading);
    // The flag is set before a box is shown, so a tick arriving while one is open ends here
    // instead of deciding again.
    if (app.download.repair_decided) return;
    // Decided once, at the first tick that has something to fetch.
    app.download.repair_decided = true;
    // Without a client the size is 0, which means repair. With a size of 500, a total of 1000 at
    // progress 0.4 leaves about 600 bytes, so the version is reinstalled.
    const std::int64_t size = app.rpc_client ? app.rpc_client->record.filecheck_size : 0;
    if (repair_exceeds_install(remaining_bytes(total, progress), size)) {
      // The session has to be closed first, because the reinstall deletes the folder it works in.
      stop_verification(app);
      log_line(app, log_level::message, tr(L"Verifying Reinstall"));
      filecheck_box(app, box_icon::error,
                    L"filecheck failed, file repairs would require more data than a reinstall, reinstalling");
      reinstall_server_version(app);
    } else {
      // The session goes on downloading: that is the repair.
      log_line(app, log_level::message, tr(L"Verifying Repairing"));
      filecheck_box(app, box_icon::error, L"filecheck failed, repairing installation");
    }
  } else if (state == tr(L"downloaded")) {
    // Stopping leaves repair_decided alone, so it can still tell the outcomes apart: false here
    // means that no tick saw a download and the files were reported as intact.
    stop_verification(app);
    if (app.download.repair_decided) {
      log_line(app, log_level::message, tr(L"Verifying Repaired"));
      filecheck_box(app, box_icon::information, L"installation repaired");
    } else {
      log_line(app, log_level::message, tr(L"Verifying Success"));
      filecheck_box(app, box_icon::information, L"installation verified successfully");
    }
  }
}

// Also works without a window or with the session already gone: the window steps are skipped and
// the close returns at once, but the state still becomes stopped.
void stop_verification(application_core& app) {
  if (window_seam* window = app.main_frame) {
    window->set_field_text(1, L"");
    window->show_gauge(false);
    window->stop_timer(timer_id::verify);
    window->enable_uninstall_menu(true);
  }
  close_torrent_session(app);
  app.set_state(launcher_state::stopped);
  set_field(app, 0, L"");
}

// The removal comes before the check, so that the check does not start from the damaged copy's
// record. A negative version would delete nothing, since uninstall_version refuses the minus sign.
void reinstall_server_version(application_core& app) {
  if (!app.rpc_client) return;
  uninstall_version(app, widen(app.application_name), std::to_wstring(app.rpc_client->record.version));
  (void)check_application(app);
}

}  // namespace launcher
