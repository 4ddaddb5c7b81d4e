// The download job: progress texts and time estimate, the BitTorrent start and timer ticks with a
// scripted torrent session, the stop, pause and failure paths, all against the fake window.
#include "flows/download_job.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/application_core.h"
#include "fake_window.h"
#include "install/patch_request.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "scripted_session.h"
#include "transfer/torrent_session.h"
#include "ui/gauge.h"
#include "util/text.h"

namespace launcher {
namespace {

using testing::fake_clock;
using testing::fake_window;
using testing::scripted_session;

// The fixture wires an application_core to a fake window and a fake clock, so a test drives the
// job by hand: on_command starts it, each on_timer call plays one tick, and clock.advance is what
// makes time pass. Results are read from the window's fields, boxes, timers and call record, from
// the app's state, and from the log file. A BitTorrent test must call install_session before
// start_download; without it app.torrent_session stays null.
class download_job_test : public ::testing::Test {
 protected:
  // The version set on the RPC record is the folder name a full package must fill, so it reappears
  // as L"2009033101" in the name the torrent session is started with. The patch request starts out
  // as no patch; a test that wants one fills it in.
  download_job_test() {
    app.main_frame = &window;
    app.session.url_application = "Fenwix";
    app.download.torrent_file_path = L"/games/2009033101.torrent";
    app.download.torrent_directory = L"/games/Fenwix";
    app.rpc_client = std::make_unique<launcher_rpc_client>("127.0.0.1:9", "s1");
    app.rpc_client->record.version = 2009033101;
    app.download.patch_request = std::make_unique<patch_request>();
  }
  // The app takes ownership and the test keeps only a reference, taken before the move. That
  // reference dies with app.torrent_session, so a test whose job drops the session must not use it
  // afterwards.
  scripted_session& install_session() {
    auto owned = std::make_unique<scripted_session>();
    scripted_session& session = *owned;
    app.torrent_session = std::move(owned);
    return session;
  }
  // Reads the whole file again on each call, so the text holds what was logged up to that moment,
  // earlier steps of the same test included.
  std::wstring log_text() { return widen(testing::read_file(narrow(app.log->path()))); }
  // The install pipeline takes over after the job's last texts; the record keeps them.
  bool called(const std::wstring& call) {
    // Compares whole entries, such as "field 0|downloaded Fenwix"; a part of an entry does not
    // match.
    return std::find(window.calls.begin(), window.calls.end(), call) != window.calls.end();
  }

  // The order of these members matters. app holds a reference to clock and a pointer to window, so
  // it is declared last: it is built after them and destroyed before them, while the sandbox
  // folder still exists.
  testing::sandbox_home home;
  fake_clock clock;
  fake_window window;
  application_core app{clock};
};

// The first call, with restart set, only records where the count begins and clears the flag. The
// rate shown is the argument divided by 1024: 51200 gives 50.00 KiB/s.
TEST_F(download_job_test, progress_text_takes_a_baseline_first_and_then_estimates) {
  std::wstring text;
  bool restart = true;
  const double total = 100.0 * 1048576;
  format_progress(app, text, 0.5f, 50 * 1024, total, restart);
  EXPECT_EQ(text, L"50%    50.00 of 100.00 MB @  50.00 KiB/s ");
  EXPECT_FALSE(restart);

  // No time passed, or no bytes gained: still no estimate and no sample.
  format_progress(app, text, 0.6f, 50 * 1024, total, restart);
  // This call must not move the baseline to 60%, or the last call of the test, again at 60%, would
  // have gained nothing and shown no estimate.
  EXPECT_EQ(text.find(L"ETA"), std::wstring::npos);
  clock.advance(2000);
  format_progress(app, text, 0.5f, 50 * 1024, total, restart);
  EXPECT_EQ(text.find(L"ETA"), std::wstring::npos);
  // Two seconds passed but the fraction is back at the baseline's 50%, so no sample is kept. The
  // baseline's time stays too: the next call comes without another advance and still counts as
  // later.
  EXPECT_TRUE(app.download.rate_samples.empty());

  // 40 MiB left at a mean of 51200 bytes/s: 819 s.
  format_progress(app, text, 0.6f, 51200, total, restart);
  // The mean comes from the rate passed in, not from the bytes gained over time: 10 MiB in two
  // seconds would be far more than 51200 bytes/s. The fields are days, hours, minutes and seconds,
  // and 819 s is 13 min 39 s.
  EXPECT_EQ(text, L"60%    60.00 of 100.00 MB @  50.00 KiB/s  ETA 0:00:13:39\n");
}

// Each row is half done at the second call, so total / 2 is left. 90061 s is 86400 + 3600 + 60 +
// 1, one of each unit. 864000 s is ten full days and is cut to one second less. In the capped row
// 9e12 / 2147483648 is 4190.9 s, shown as 1:09:50; at the uncapped 4e9 it would be 37:30.
TEST_F(download_job_test, estimate_is_split_into_days_and_capped_at_nine_days) {
  const struct {
    double total;
    double rate;
    const wchar_t* eta;
  } cases[] = {
      {2.0 * 90061, 1, L" ETA 1:01:01:01\n"},
      {2.0 * 864000, 1, L" ETA 9:23:59:59\n"},
      {2.0 * 90061, 0, L" ETA 9:23:59:59\n"},  // a stalled rate
      {2.0 * 9e12, 4e9, L" ETA 0:01:09:50\n"},  // the mean rate is capped at 2147483648
      // 20 GiB, half of it there: 10 GiB left at 10 MiB/s is 1024 s, at 100 KiB/s 104857.6 s.
      {20.0 * 1073741824, 10485760, L" ETA 0:00:17:04\n"},
      {20.0 * 1073741824, 102400, L" ETA 1:05:07:37\n"},
  };
  for (const auto& c : cases) {
    std::wstring text;
    // All rows share one app, so the restart must also drop the samples of the row before.
    // Otherwise the huge rate of the fourth row would raise the mean of the fifth and shorten its
    // estimate.
    bool restart = true;
    format_progress(app, text, 0.0f, c.rate, c.total, restart);
    clock.advance(1000);
    format_progress(app, text, 0.5f, c.rate, c.total, restart);
    ASSERT_NE(text.find(L" ETA"), std::wstring::npos) << c.total;
    EXPECT_EQ(text.substr(text.find(L" ETA")), c.eta) << c.total;
  }
}

// The rates run from 1.5 to 26.5, one per second, each with one percent more done so that each
// call yields a sample. The call before the loop is the baseline and adds none.
TEST_F(download_job_test, the_oldest_of_twenty_six_rate_samples_leaves_the_window_and_the_sum) {
  std::wstring text;
  bool restart = true;
  format_progress(app, text, 0.0f, 0, 1e9, restart);
  for (int i = 1; i <= 26; ++i) {
    clock.advance(1000);
    format_progress(app, text, 0.01f * static_cast<float>(i), i + 0.5, 1e9, restart);
  }
  // The 26th sample pushes out the first, which was stored as 1. All 26 rates add up to 364, and
  // taking off that 1 leaves the 363 expected of the sum below.
  ASSERT_EQ(app.download.rate_samples.size(), 25u);
  EXPECT_EQ(app.download.rate_samples.front(), 2.0);
  EXPECT_EQ(app.download.rate_samples.back(), 26.0);
  // The sum holds the rates themselves, the samples their whole part: the half of the first
  // rate stays in the sum when its sample leaves.
  EXPECT_DOUBLE_EQ(app.download.rate_sum, (2 + 26) * 25 / 2.0 + 25 * 0.5 + 0.5);
}

// The arguments are the bytes in the file, the bytes received in this run and the seconds elapsed.
// With zero seconds there is no rate to divide out, so its place stays empty. In the resumed case
// 1048576 bytes in 1024 s make 1.00 KiB/s, although the file already holds 3 MB.
TEST(download_job_direct_text, unknown_size_shows_megabytes_average_and_elapsed_time) {
  EXPECT_EQ(direct_progress_text(3.0 * 1048576, 3.0 * 1048576, 0), L"  3.00 MB @ , elapsed time: 0:00:00:00\n");
  EXPECT_EQ(direct_progress_text(3.0 * 1048576, 3.0 * 1048576, 90061),
            L"  3.00 MB @   0.03 KiB/s , elapsed time: 1:01:01:01\n");
  // After a resume the megabytes are the file's, the rate only what this run received.
  EXPECT_EQ(direct_progress_text(3.0 * 1048576, 1048576, 1024), L"  3.00 MB @   1.00 KiB/s , elapsed time: 0:00:17:04\n");
  // From 1 GiB on the amount is in gigabytes.
  EXPECT_EQ(direct_progress_text(20.0 * 1073741824, 20.0 * 1073741824, 2048),
            L" 20.00 GB @ 10240.00 KiB/s , elapsed time: 0:00:34:08\n");
}

// The amounts change unit where a count of megabytes would read 1024.00 or more.
TEST_F(download_job_test, large_totals_show_gigabytes) {
  // The total picks the unit for both amounts, so half of 1 GiB reads 0.50 GB and not 512.00 MB.
  // One byte below 1 GiB would round to 1024.00 MB and therefore switches already, while 1023.99
  // MB does not.
  const double gib = 1073741824.0;
  const struct {
    double total;
    float fraction;
    const wchar_t* text;
  } amounts[] = {
      {1000.0 * 1048576, 0.5f, L"50%   500.00 of 1000.00 MB @ 10240.00 KiB/s "},
      {1023.99 * 1048576, 1.0f, L"100%   1023.99 of 1023.99 MB @ 10240.00 KiB/s "},
      {gib - 1, 0.5f, L"50%     0.50 of   1.00 GB @ 10240.00 KiB/s "},
      {gib, 0.5f, L"50%     0.50 of   1.00 GB @ 10240.00 KiB/s "},
      {2.1 * gib, 1.0f, L"100%     2.10 of   2.10 GB @ 10240.00 KiB/s "},
      {20 * gib, 0.25f, L"25%     5.00 of  20.00 GB @ 10240.00 KiB/s "},
      {1000 * gib, 0.5f, L"50%   500.00 of 1000.00 GB @ 10240.00 KiB/s "},
  };
  for (const auto& a : amounts) {
    std::wstring text;
    // A restart on each row makes every call a baseline, which keeps the estimate out of the
    // expected text.
    bool restart = true;
    format_progress(app, text, a.fraction, 10485760, a.total, restart);
    EXPECT_EQ(text, a.text) << a.total;
  }
}

TEST_F(download_job_test, a_torrent_job_runs_from_command_eight_to_the_hand_over) {
  scripted_session& session = install_session();
  const double total = 10.0 * 1048576;
  // Each entry is one poll's answer: success, fraction done, bytes per second, state text and
  // total size. One timer tick uses up one entry.
  session.ticks = {{true, 0.0f, 0, L"checking", static_cast<float>(total)},
                   {true, 0.25f, 102400, L"downloading", static_cast<float>(total)},
                   {true, 0.5f, 102400, L"downloading", static_cast<float>(total)},
                   {true, 1.0f, 0, L"downloaded", static_cast<float>(total)}};
  app.on_command(command_id::start_download);
  EXPECT_EQ(session.started_file, "/games/2009033101.torrent");
  EXPECT_EQ(session.started_folder, "/games/Fenwix");
  EXPECT_EQ(session.started_name, L"2009033101") << "the package fills its version's folder";
  EXPECT_EQ(window.timers.at(timer_id::download), 100);
  EXPECT_TRUE(window.gauge_shown);
  EXPECT_EQ(window.uninstall_menu_enabled, false);
  EXPECT_TRUE(app.download.reset_download_rate);

  // A marker text: the checking tick must change the state line and leave the progress line alone.
  window.fields[1] = L"before";
  app.on_timer(timer_id::download);
  EXPECT_EQ(app.status.state, launcher_state::checking);
  EXPECT_EQ(window.fields[0], L"checking Fenwix");
  EXPECT_EQ(window.fields[1], L"before");

  app.on_timer(timer_id::download);
  EXPECT_EQ(app.status.state, launcher_state::downloading);
  EXPECT_EQ(window.fields[0], L"downloading Fenwix");
  // The first downloading tick is the baseline for the rate, so it shows 2.50 of 10.00 MB without
  // an estimate and clears the reset flag.
  EXPECT_EQ(window.fields[1], L"25%     2.50 of  10.00 MB @ 100.00 KiB/s ");
  EXPECT_FALSE(app.download.reset_download_rate);
  // Without this second the next tick would have no time to measure and show no estimate. With it,
  // 5 MiB left at 102400 bytes/s is 51.2 s, shown as 51.
  clock.advance(1000);
  app.on_timer(timer_id::download);
  EXPECT_NE(window.fields[1].find(L" ETA 0:00:00:51\n"), std::wstring::npos) << window.fields[1];
  EXPECT_FLOAT_EQ(window.progress, 0.5f);

  app.on_timer(timer_id::download);
  // Looked up in the call record, because the fields themselves may have been overwritten by the
  // time the tick returns.
  EXPECT_TRUE(called(L"field 0|downloaded Fenwix"));
  EXPECT_TRUE(called(L"field 1|"));
  EXPECT_FALSE(window.gauge_shown);
  EXPECT_EQ(window.timers.count(timer_id::download), 0u);
  EXPECT_EQ(window.uninstall_menu_enabled, true);
  EXPECT_TRUE(window.boxes.empty());
  const std::wstring log = log_text();
  EXPECT_NE(log.find(L"Downloading Torrent '/games/2009033101.torrent' to '/games/Fenwix'"),
            std::wstring::npos);
  EXPECT_NE(log.find(L"Downloading Finished"), std::wstring::npos);
}

// A torrent of 20 GiB: the gauge, the text in gigabytes and the estimate on the job's own ticks.
TEST_F(download_job_test, a_torrent_of_twenty_gibibytes_shows_its_progress) {
  scripted_session& session = install_session();
  const float total = 20.0f * 1073741824.0f;
  session.ticks = {{true, 0.25f, 10485760, L"downloading", total}, {true, 0.5f, 10485760, L"downloading", total}};
  app.on_command(command_id::start_download);
  app.on_timer(timer_id::download);
  EXPECT_EQ(window.fields[1], L"25%     5.00 of  20.00 GB @ 10240.00 KiB/s ");
  EXPECT_EQ(gauge_value(window.progress), 47);
  clock.advance(1000);
  app.on_timer(timer_id::download);
  // 10 GiB left at 10 MiB/s is 1024 s, or 17 min 4 s.
  EXPECT_EQ(window.fields[1], L"50%    10.00 of  20.00 GB @ 10240.00 KiB/s  ETA 0:00:17:04\n");
  EXPECT_EQ(gauge_value(window.progress), 95);
}

TEST_F(download_job_test, a_patch_torrent_must_fill_the_patch_folder) {
  scripted_session& session = install_session();
  app.download.patch_request->is_patch = true;
  // The record's version is still set, so this shows that the patch name wins over it once
  // is_patch is true.
  app.download.patch_request->patch_name = L"2009033101_2009040101";
  app.on_command(command_id::start_download);
  EXPECT_EQ(session.started_name, L"2009033101_2009040101");
}

// The download timer ticks while the failure box is open, as the box's event loop lets it.
void tick_behind_boxes(fake_window& window, application_core& app) {
  // The callback is stored in the window and holds references to both objects, so it must not
  // outlive them. It asks for the timer first: a job that stops its timer before opening the box
  // gets no tick, and one that does not is entered again while the box is open.
  window.while_box_open = [&window, &app] {
    if (window.timer_running(timer_id::download)) app.on_timer(timer_id::download);
  };
}

TEST_F(download_job_test, a_torrent_start_that_fails_or_does_not_listen_stops_the_job) {
  tick_behind_boxes(window, app);
  for (const bool listening : {true, false}) {
    scripted_session& session = install_session();
    // A start result of 0 means success here, so each round has one cause of failure: first a
    // start that reports 1 while listening, then a good start that does not listen.
    session.start_result = listening ? 1 : 0;
    session.listening = listening;
    window.boxes.clear();
    app.on_command(command_id::start_download);
    // Exactly one box, even with the timer able to tick behind it.
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].text,
              L"Failed to start download. Check Firewall and Internet options or try disabling bittorrent mode.");
    EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
    EXPECT_EQ(window.boxes[0].icon, box_icon::error);
    EXPECT_EQ(app.status.state, launcher_state::stopped);
    EXPECT_EQ(window.timers.count(timer_id::download), 0u);
    // Asks only that the menu is not left disabled, not that it was explicitly enabled.
    EXPECT_NE(window.uninstall_menu_enabled, false);
  }
  EXPECT_NE(log_text().find(L"EROR: Failed to start torrrent download '/games/2009033101.torrent'"),
            std::wstring::npos);
}

TEST_F(download_job_test, a_failed_poll_closes_the_session_posts_stop_and_tells_the_player) {
  scripted_session& session = install_session();
  // Copied out first because the failed tick destroys the session; the count is read through this
  // copy afterwards.
  const auto shutdowns = session.shutdowns;
  session.ticks = {{false, 0.0f, 0, L"downloading", 0.0f}};
  app.on_command(command_id::start_download);
  app.on_timer(timer_id::download);
  EXPECT_EQ(app.torrent_session, nullptr);
  EXPECT_EQ(*shutdowns, 1);
  EXPECT_EQ(window.fields[0], L"downloading failed");
  EXPECT_EQ(window.fields[1], L"");
  EXPECT_FALSE(window.gauge_shown);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"Failed to start download. Check Firewall and Internet options.");
  // The tick only posts the stop command. The stopped state is checked after run_pending has
  // delivered it.
  ASSERT_EQ(window.posted_history.size(), 1u);
  EXPECT_EQ(window.posted_history[0], command_id::stop_download);
  window.run_pending(app);
  EXPECT_EQ(app.status.state, launcher_state::stopped);
  EXPECT_EQ(window.timers.count(timer_id::download), 0u);
}

TEST_F(download_job_test, pause_reaches_the_session_only_when_there_is_one) {
  app.on_command(command_id::pause_download);  // no session: nothing happens
  EXPECT_EQ(app.torrent_session, nullptr);
  scripted_session& session = install_session();
  app.on_command(command_id::pause_download);
  EXPECT_EQ(session.pauses, 1);
}

TEST_F(download_job_test, a_direct_start_that_fails_shows_the_direct_box) {
  // This flag sends the start command down the direct path; the box then suggests enabling
  // BitTorrent, the reverse of the advice after a failed torrent start.
  app.download.direct_mode_shown = true;
  app.download.direct_download_url = "https://game.velqo.example/files/2009033101.exe";
  app.download.direct_download_target = "/nonexistent/2009033101.exe";
  tick_behind_boxes(window, app);
  app.on_command(command_id::start_download);  // no RPC client: the transfer cannot start
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text,
            L"Failed to start download. Check Firewall and Internet options or try enabling bittorrent mode.");
  EXPECT_EQ(app.status.state, launcher_state::stopped);
  EXPECT_FALSE(app.download.direct_transfer_running);
  EXPECT_NE(log_text().find(L"Failed to start direct download '/nonexistent/2009033101.exe' from "
                            L"'https://game.velqo.example/files/2009033101.exe'"),
            std::wstring::npos);
}

// Both halves let a tick find a running transfer that has ended, and only direct_download_mode
// differs. With it off the running flag is cleared and no finish is logged; with it on the end
// counts as a failure.
TEST_F(download_job_test, a_direct_transfer_ending_after_a_switch_to_bittorrent_is_not_finished) {
  app.download.direct_transfer_running = true;  // the RPC client is gone: poll_download says it ended
  app.transfer.direct_download_mode = false;
  app.on_timer(timer_id::download);
  EXPECT_FALSE(app.download.direct_transfer_running);
  EXPECT_EQ(log_text().find(L"Downloading Finished"), std::wstring::npos);

  // In direct mode a transfer that did not bring a whole success reply is a failed download.
  app.download.direct_transfer_running = true;
  app.transfer.direct_download_mode = true;
  app.on_timer(timer_id::download);
  // The log covers both ticks, so neither may have reported a finished download.
  EXPECT_EQ(log_text().find(L"Downloading Finished"), std::wstring::npos);
  EXPECT_NE(log_text().find(L"Downloading Failed"), std::wstring::npos);
  EXPECT_TRUE(called(L"field 0|downloading failed"));
  // The count also spans both halves: the tick after the switch to BitTorrent opened no box.
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"Failed to start download. Check Firewall and Internet options.");
}

}  // namespace
}  // namespace launcher
