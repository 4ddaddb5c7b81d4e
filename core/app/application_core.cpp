/*
 * Ties the launcher's flows to one application object. Commands, timer ticks and page links come
 * in through on_command, on_timer and on_link, and most go on to flow functions that are handed
 * the whole object and work on its shared parts. The host that parse_command_line stores decides
 * server_kind, which in turn picks the page, so the command line has to be parsed before either is
 * asked. Error boxes go through frame_for_box, which may build the frame, while status text and
 * the busy cursor only reach a frame that already exists.
 */
#include "app/application_core.h"

#include <cstdlib>

#include "app/seams.h"
#include "flows/launcher_update.h"
#include "flows/single_instance.h"
#include "hardware/hardware_survey.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "transfer/torrent_session.h"
#include "util/launch_url.h"
#include "util/text.h"
#include "version/launcher_version.h"

namespace launcher {

application_core::application_core(platform::clock& clock_) : clock(clock_) {
  // The log comes first so that every later step can write to it.
  log = std::make_unique<log_file>(clock);
  // The log gets the address of the id, not its text: the id is filled in later by
  // parse_command_line, and the address stays good for as long as this object's session does.
  log->set_session_id(&session.session_id);
}

application_core::~application_core() {
  // Closed first: its files are closed before this returns.
  close_torrent_session(*this);
  // The server goes before the lock: once the lock is free another launcher may serve at the
  // same address, and a server that ends removes its address.
  instance.ipc.reset();
  if (!instance.no_mutex_held) instance.instance_mutex.reset();
  // What needs no shutdown work goes before the last line, so that the log outlives everything.
  download.patch_request.reset();
  // Left to member destruction, these services would go after the log, because they are declared
  // before it. Resetting them here keeps the log available while they end.
  hardware_survey.reset();
  launcher_update.reset();
  rpc_client.reset();
  if (log) log->write(log_level::message, tr(L"Closedown"));
  // The log holds a pointer into session, and session is declared after it, so member destruction
  // alone would end session first and leave that pointer dangling.
  log.reset();
}

// The whole text is kept before it is split, so start_url is set even when the split fails and
// this returns false.
bool application_core::parse_command_line(const std::wstring& text) {
  session.start_url = text;
  return split_launch_url(narrow(text), session.url_application, session.session_id, session.server_host);
}

// Looks for the markers anywhere in the host name. Development is tested first, so a host that
// contains both markers counts as development; one that contains neither is live.
launcher::server_kind application_core::server_kind() const {
  if (session.server_host.find(VELQO_DEVELOPMENT_HOST_MARKER) != std::string::npos) return server_kind::development;
  if (session.server_host.find(VELQO_BETA_HOST_MARKER) != std::string::npos) return server_kind::beta;
  return server_kind::live;
}

// Every call allows the start question again, even when the state stays the same. The menu item is
// refreshed only on a real change, so a flow that alters what is installed without changing the
// state has to call update_verify_item itself.
void application_core::set_state(launcher_state new_state) {
  status.offer_start_prompt = true;
  if (new_state != status.state) {
    status.state = new_state;
    update_verify_item();
  }
}

void application_core::update_verify_item() {
  if (main_frame == nullptr) return;
  const bool finished = status.state == launcher_state::game_running || status.state == launcher_state::stopped;
  // The installed-version check stands last so that it runs only when the state and the transfer
  // mode already allow the item.
  const bool enable = finished && !transfer.direct_download_mode && is_server_version_installed(*this);
  main_frame->enable_menu_item(command_id::verify_installation, enable);
}

void application_core::error_box(const std::wstring& text, bool has_parent) {
  if (window_seam* window = frame_for_box()) {
    window->message_box({text, tr(L"The Fenwix Launcher Error"), box_icon::error, box_buttons::ok, has_parent});
  }
}

void application_core::window_reporter::log(log_level level, std::wstring_view text) {
  if (app_.log) app_.log->write(level, text);
}

void application_core::window_reporter::error_box(const std::wstring& text) { app_.error_box(text); }

// Uses main_frame directly, not frame_for_box, so that a mere status text never causes the window
// to be built.
void application_core::window_reporter::set_status(const std::wstring& text) {
  if (app_.main_frame != nullptr) app_.main_frame->set_field_text(0, text);
}

void application_core::window_reporter::set_busy(bool busy) {
  if (app_.main_frame != nullptr) app_.main_frame->set_busy_cursor(busy);
}

window_seam* application_core::frame_for_box() {
  // Built once at most: after the frame has gone (shutdown) no box brings it back.
  if (main_frame == nullptr && build_main_frame) {
    main_frame = build_main_frame();
    // Dropping the builder is what keeps the frame from being built twice. It is dropped even if
    // it returned null, so a failed build is not tried again.
    build_main_frame = nullptr;
  }
  // Null when there is no frame and no builder left, so callers must test the result.
  return main_frame;
}

void application_core::show_about() {
  if (main_frame == nullptr) return;
  std::wstring text = tr(L"The Fenwix Launcher");
  text += L"\n\n";
  text += tr(L"Copyright (C) 2010 Velqo. All rights reserved.");
  text += L"\n\n";
  text += tr(L"Version:\t");
  text += widen(launcher_version_text());
  text += L"\n\n";
  text += tr(L"Built:\t");
  text += widen(VELQO_BUILD_TIME);
  main_frame->message_box({text, tr(L"About"), box_icon::information, box_buttons::ok, true});
}

std::wstring application_core::page_url() const {
  // A variable that is set but empty counts as not set, and the server kind decides.
  if (const char* page = std::getenv("VELQO_PAGE_URL"); page != nullptr && *page != '\0') return widen(page);
  switch (server_kind()) {
    case server_kind::development:
      return widen(VELQO_DEVELOPMENT_PAGE_URL);
    case server_kind::beta:
      return widen(VELQO_BETA_PAGE_URL);
    case server_kind::live:
      break;
  }
  return widen(VELQO_LIVE_PAGE_URL);
}

void application_core::read_launcher_location() {
  read_launcher_command(paths.launcher_command_path);
  paths.launcher_directory = platform::directory_part(paths.launcher_command_path);
}

void application_core::on_command(int id) {
  switch (id) {
    case command_id::exit:
      if (main_frame) main_frame->close_frame();
      break;
    case command_id::launch_game:
      launch_game(*this);
      break;
    case command_id::start_download:
      on_start_download(*this);
      break;
    case command_id::prompt_then_download:
      // A full download has been prepared: bring the window back, ask once, then start.
      if (main_frame) {
        main_frame->post_iconize(false);
        if (status.offer_start_prompt) {
          // Cleared before the dialog opens, so that coming through here again does not repeat the
          // question until set_state allows it.
          status.offer_start_prompt = false;
          status.start_when_downloaded = main_frame->launch_when_downloaded_dialog(status.start_when_downloaded);
        }
        // Posted whether or not the question was asked, so the download starts through the same
        // start_download case as a direct command.
        main_frame->post_command(command_id::start_download);
      }
      break;
    case command_id::stop_download:
      on_stop_download(*this);
      break;
    case command_id::pause_download:
      on_pause_download(*this);
      break;
    case command_id::transfer_rate:
      show_transfer_limits(*this);
      break;
    case command_id::uninstall_fenwix:
      show_uninstall(*this, L"Fenwix");
      break;
    case command_id::disable_bittorrent:
      switch_transfer_mode(*this);
      break;
    case command_id::verify_installation:
      start_verification(*this);
      break;
    case command_id::show_hardware:
      show_hardware(*this);
      break;
    case command_id::verification_started:
      if (main_frame) {
        main_frame->post_iconize(false);
        // The ticks come back through on_timer as timer_id::verify and drive on_verify_timer.
        main_frame->start_timer(timer_id::verify, 100);
        main_frame->enable_uninstall_menu(false);
        // Both flags are put back for each new check, so that no decision from an earlier one
        // carries over.
        download.reset_verify_rate = true;
        download.repair_decided = false;
        main_frame->show_gauge(true);
      }
      break;
    case command_id::about:
      show_about();
      break;
    default:
      break;
  }
}

void application_core::on_timer(int id) {
  switch (id) {
    case timer_id::download:
      on_download_timer(*this);
      break;
    case timer_id::process:
      poll_game_process(log.get(), game.game_process, session.url_application);
      break;
    case timer_id::ping:
      // The keep-alive is suppressed while a direct HTTP transfer runs.
      if (!download.direct_transfer_running) keep_alive(*this);
      break;
    case timer_id::verify:
      on_verify_timer(*this);
      break;
    case timer_id::install_lock:
      on_install_lock_timer(*this);
      break;
    default:
      break;
  }
}

// The link must match in full, including case. Any other link shows a box, or does nothing when
// there is no frame.
void application_core::on_link(const std::wstring& href) {
  if (href == L"#about") {
    show_about();
  } else if (href == L"#exit") {
    // Takes the command's way out, so a page link and the exit command close the frame alike.
    on_command(command_id::exit);
  } else if (href == L"#create_subkey") {
    create_machine_key();
  } else if (href == L"#create_subkey_values") {
    write_machine_sample_values();
  } else if (href == L"#delete_subkey") {
    (void)delete_machine_key();
  } else if (main_frame) {
    main_frame->message_box({tr(L"undefined link"), tr(L"Message"), box_icon::information, box_buttons::ok, true});
  }
}

}  // namespace launcher
