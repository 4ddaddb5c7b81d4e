#include "flows/download_job.h"

#include <cmath>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/direct_download.h"
#include "flows/launcher_update.h"
#include "flows/transfers.h"
#include "rpc/file_downloads.h"
#include "rpc/launcher_rpc_client.h"
#include "transfer/torrent_session.h"
#include "ui/amount_text.h"
#include "util/text.h"

namespace launcher {

namespace {

constexpr int torrent_poll_ms = 100;
// The direct transfer advances only while it is polled.
constexpr int direct_poll_ms = 10;
constexpr std::size_t max_rate_samples = 25;
constexpr double max_mean_rate = 2147483648.0;
constexpr double max_estimate_seconds = 863999.0;  // 9 days 23:59:59

// Whole seconds on the clock's scale, as the time estimate counts them.
std::int64_t now_seconds(application_core& app) { return app.clock.now_ms() / 1000; }

std::wstring split_duration(const wchar_t* format, std::int64_t seconds) {
  return wformat(format, static_cast<int>(seconds / 86400), static_cast<int>(seconds % 86400 / 3600),
                 static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
}

void set_field(application_core& app, int field, const std::wstring& text) {
  if (app.main_frame != nullptr) app.main_frame->set_field_text(field, text);
}

}  // namespace

void format_progress(application_core& app, std::wstring& text, float fraction, double rate, double total,
                     bool& restart) {
  const double done = static_cast<double>(fraction) * total;
  text = wformat(L"%d", static_cast<int>(fraction * 100.0f));
  text += tr(L"%   ");
  text += amount_of_total_text(done, total);
  text += wformat(L"%6.2f", rate / 1024.0);
  text += tr(L" KiB/s ");

  download_in_progress& progress = app.download;
  if (restart) {
    progress.last_sample_ms = now_seconds(app) * 1000;
    progress.last_sample_bytes = static_cast<std::int64_t>(done);
    progress.rate_sum = 0;
    progress.rate_samples.clear();
    restart = false;
    return;
  }
  const std::int64_t elapsed = now_seconds(app) - progress.last_sample_ms / 1000;
  if (elapsed <= 0) return;
  const double average = (done - static_cast<double>(progress.last_sample_bytes)) / static_cast<double>(elapsed);
  if (!(average > 0)) return;

  progress.rate_samples.push_back(std::trunc(rate));
  progress.rate_sum += rate;
  if (progress.rate_samples.size() > max_rate_samples) {
    progress.rate_sum -= progress.rate_samples.front();
    progress.rate_samples.erase(progress.rate_samples.begin());
  }
  double mean = progress.rate_sum / static_cast<double>(progress.rate_samples.size());
  if (mean > max_mean_rate) mean = max_mean_rate;
  const double remaining = (1.0 - static_cast<double>(fraction)) * total;
  // A stalled rate (mean 0) shows the longest estimate rather than a division by zero.
  double estimate = mean > 0 ? remaining / mean : (remaining > 0 ? max_estimate_seconds : 0);
  if (!(estimate >= 0)) estimate = 0;
  if (estimate > max_estimate_seconds) estimate = max_estimate_seconds;
  text += split_duration(tr(L" ETA %1d:%02d:%02d:%02d\n").c_str(), static_cast<std::int64_t>(estimate));
}

std::wstring direct_progress_text(double received, double received_this_run, std::int64_t elapsed_seconds) {
  std::wstring text = amount_text(received);
  if (elapsed_seconds != 0) {
    text += wformat(L"%6.2f", received_this_run / static_cast<double>(elapsed_seconds) / 1024.0);
    text += tr(L" KiB/s ");
  }
  text += split_duration(tr(L", elapsed time: %1d:%02d:%02d:%02d\n").c_str(), elapsed_seconds);
  return text;
}

void on_start_download(application_core& app) {
  window_seam* window = app.main_frame;
  if (window == nullptr) return;
  if (!app.download.direct_mode_shown) {
    window->start_timer(timer_id::download, torrent_poll_ms);
    torrent_session& session = get_torrent_session(app);
    const int result = session.start(narrow(app.download.torrent_file_path), narrow(app.download.torrent_directory),
                                     download_folder_name(app));
    if (result != 0 || !session.has_session() || !session.is_listening()) {
      app.log->write(log_level::error, wformat(tr(L"Failed to start torrrent download '%ls'").c_str(),
                                               escape_controls(app.download.torrent_file_path).c_str()));
      // The timer stops before the box: the box's own event loop would tick it, and a poll of
      // the transfer that never started would report a second failure behind the first.
      window->stop_timer(timer_id::download);
      app.error_box(
          tr(L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode."));
      abandon_launcher_update(app);
      app.set_state(launcher_state::stopped);
      return;
    }
    app.log->write(log_level::message, wformat(tr(L"Downloading Torrent '%ls' to '%ls'").c_str(),
                                               escape_controls(app.download.torrent_file_path).c_str(),
                                               escape_controls(app.download.torrent_directory).c_str()));
    window->show_gauge(true);
  } else {
    app.download.download_start_ms = now_seconds(app) * 1000;
    window->start_timer(timer_id::download, direct_poll_ms);
    // The direct branch: the asynchronous HTTP download of the RPC client.
    // The archive takes its name only once it matches the torrent fetched with its manifest.
    const bool started =
        app.rpc_client && app.rpc_client->files.start_download(app.download.direct_download_url,
                                                               app.download.direct_download_target, direct_part_check(app));
    if (!started) {
      app.log->write(log_level::error, wformat(tr(L"Failed to start direct download '%hs' from '%hs'").c_str(),
                                               escape_controls(app.download.direct_download_target).c_str(),
                                               escape_controls(app.download.direct_download_url).c_str()));
      // The timer stops before the box: the box's own event loop would tick it, and a poll of
      // the transfer that never started would report a second failure behind the first.
      window->stop_timer(timer_id::download);
      app.error_box(
          tr(L"Failed to start download. Check Firewall and Internet options or try enabling bittorrent mode."));
      abandon_launcher_update(app);
      app.set_state(launcher_state::stopped);
      return;
    }
    app.download.direct_transfer_running = true;
    app.log->write(log_level::message, wformat(tr(L"Downloading File '%hs' to '%hs'").c_str(),
                                               escape_controls(app.download.direct_download_url).c_str(),
                                               escape_controls(app.download.direct_download_target).c_str()));
    if (app.download.expected_download_size > 0) window->show_gauge(true);
  }
  app.download.reset_download_rate = true;
  window->enable_uninstall_menu(false);
}

void on_download_timer(application_core& app) {
  window_seam* window = app.main_frame;
  if (window == nullptr) return;
  const std::string name = current_download_name(app);
  if (app.download.direct_transfer_running) {
    if (!app.rpc_client || !app.rpc_client->files.poll_download()) {
      app.download.direct_transfer_running = false;
      // After a switch to BitTorrent the end of the cancelled transfer is no success. An error
      // page, a broken or a silent transfer is a failed download, not a package to install.
      if (app.transfer.direct_download_mode) {
        if (app.rpc_client && app.rpc_client->files.download_succeeded()) {
          download_finished(app);
        } else {
          download_failed(app);
        }
      }
      return;
    }
    const std::int64_t elapsed = now_seconds(app) - app.download.download_start_ms / 1000;
    // The file's bytes so far (a resumed part's included) show how far it is; the rate counts only
    // what this run received in its own time.
    const double received = downloaded_bytes;
    const double this_run = app.rpc_client->files.bytes_this_run();
    std::wstring text;
    if (app.download.expected_download_size > 0) {
      const double size = app.download.expected_download_size;
      const float fraction = static_cast<float>(received / size);
      const double rate = elapsed != 0 ? this_run / static_cast<double>(elapsed) : 0.0;
      format_progress(app, text, fraction, rate, size, app.download.reset_download_rate);
      window->set_progress(fraction);
    } else {
      text = direct_progress_text(received, this_run, elapsed);
    }
    window->set_field_text(1, text);
    window->set_field_text(0, wformat(tr(L"downloading %hs").c_str(), name.c_str()));
    return;
  }

  float fraction = 0;
  std::int32_t rate = 0;
  std::wstring state;
  float total = 0;
  if (!get_torrent_session(app).poll(fraction, rate, state, total)) {
    download_failed(app);
    return;
  }
  window->set_progress(fraction);
  if (state == tr(L"downloading")) {
    std::wstring text;
    format_progress(app, text, fraction, rate, total, app.download.reset_download_rate);
    window->set_field_text(1, text);
  }
  window->set_field_text(0, wformat(tr(L"%ls %hs").c_str(), state.c_str(), name.c_str()));
  if (state == tr(L"checking")) {
    app.set_state(launcher_state::checking);
  } else if (state == tr(L"downloading")) {
    app.set_state(launcher_state::downloading);
  } else if (state == tr(L"downloaded")) {
    download_finished(app);
  }
}

void on_stop_download(application_core& app) {
  // The transfer itself goes on (BitTorrent) or waits (direct) until it is closed or polled.
  if (app.main_frame != nullptr) app.main_frame->stop_timer(timer_id::download);
  app.set_state(launcher_state::stopped);
}

void on_pause_download(application_core& app) {
  if (app.torrent_session) app.torrent_session->pause_all();
}

void download_finished(application_core& app) {
  app.log->write(log_level::message, tr(L"Downloading Finished"));
  set_field(app, 0, wformat(tr(L"downloaded %hs").c_str(), current_download_name(app).c_str()));
  set_field(app, 1, L"");
  if (app.main_frame != nullptr) {
    app.main_frame->show_gauge(false);
    app.main_frame->stop_timer(timer_id::download);
    app.main_frame->enable_uninstall_menu(true);
  }
  install_download(app);
}

void download_failed(application_core& app) {
  app.log->write(log_level::message, tr(L"Downloading Failed"));
  set_field(app, 0, tr(L"downloading failed"));
  set_field(app, 1, L"");
  if (app.main_frame != nullptr) {
    app.main_frame->show_gauge(false);
    app.main_frame->stop_timer(timer_id::download);
    app.main_frame->enable_uninstall_menu(true);
  }
  report_download_failure(app);
}

void report_download_failure(application_core& app) {
  // A launcher build that did not arrive is given up: the next download is the game's.
  abandon_launcher_update(app);
  if (app.torrent_session) close_torrent_session(app);
  if (app.main_frame != nullptr) app.main_frame->post_command(command_id::stop_download);
  app.error_box(tr(L"Failed to start download. Check Firewall and Internet options."));
}

}  // namespace launcher
