// The launcher's calls (initialise, ping, patch, filecheck, the download helpers) against the
// substitute game server: what they send, what they copy into the record, and what they log.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "app/application_core.h"
#include "app/seams.h"
#include "log/log_file.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc_game_server.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

using testing::rpc_game_server;

constexpr std::int32_t current_version = 2009033101;
constexpr std::int32_t old_version = 2009030101;

class rpc_calls : public testing::sandbox_test {
 protected:
  // Members are built in the order of their declaration, not of this list. The client takes the
  // server's address and a pointer to the log, so it must stay declared after both, and it is
  // destroyed before them.
  rpc_calls() : log(clock), client(server.server(), "42", &log) { client.set_time_limits(5000, 20000); }

  [[nodiscard]] std::string log_text() const { return testing::read_file(narrow(log.path())); }

  // A record with a value in every field, to see which fields a call leaves alone.
  void fill_record() {
    // The values are given by position: version, target_version, filecheck_size, patch_size, size,
    // then the four texts. Reordering the record's members would silently shift them, and a later
    // test counts on patch_size being 4.
    client.record = {1, 2, 3, 4, 5, "patch-url", "torrent-url", "exe", "check-url"};
  }

  // EXPECT is used throughout, so one run shows all fields that differ. A field added to the
  // record needs a line here, or changes to it go unnoticed.
  static void expect_record(const application_record& r, const application_record& expected) {
    EXPECT_EQ(r.version, expected.version);
    EXPECT_EQ(r.target_version, expected.target_version);
    EXPECT_EQ(r.filecheck_size, expected.filecheck_size);
    EXPECT_EQ(r.patch_size, expected.patch_size);
    EXPECT_EQ(r.size, expected.size);
    EXPECT_EQ(r.patch_torrent_url, expected.patch_torrent_url);
    EXPECT_EQ(r.torrent_url, expected.torrent_url);
    EXPECT_EQ(r.executable, expected.executable);
    EXPECT_EQ(r.filecheck_torrent_url, expected.filecheck_torrent_url);
  }

  rpc_game_server server;
  testing::fake_clock clock;
  log_file log;
  launcher_rpc_client client;
};

TEST_F(rpc_calls, each_call_sends_its_parameters_in_order_and_fills_its_fields) {
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  ASSERT_TRUE(client.patch(old_version, "Fenwix"));
  ASSERT_TRUE(client.filecheck(current_version, "Fenwix"));
  // The three calls fill separate fields: 1234 comes from initialise, 567 from patch and 89 from
  // filecheck. None of the filler values may be left after all three.
  expect_record(client.record, {current_version, current_version, 89, 567, 1234,
                                server.https_url("/files/2009030101_2009033101.torrent"),
                                server.https_url("/files/2009033101.torrent"), "fenwix.exe",
                                server.https_url("/files/filecheck_2009033101.torrent")});
  // The timestamp has no field in the record; it can be read only from the stored reply.
  EXPECT_EQ(client.initialise_reply["package"]["timestamp"].asInt(), 1238457600);

  const auto lines = server.requests();
  ASSERT_EQ(lines.size(), 3u);
  const std::string base = "/json/rgc-01-00/sid/42/VelqoLauncher/";
  EXPECT_EQ(lines[0].path, base + "initialise/");
  // The whole query is compared as text, so the order of the parameters counts as well as their
  // values. Only patch and filecheck add client_version.
  EXPECT_EQ(lines[0].query, "session_id=42&appname=Fenwix");
  EXPECT_EQ(lines[1].path, base + "patch/");
  EXPECT_EQ(lines[1].query, "session_id=42&appname=Fenwix&client_version=2009030101");
  EXPECT_EQ(lines[2].path, base + "filecheck/");
  EXPECT_EQ(lines[2].query, "session_id=42&appname=Fenwix&client_version=2009033101");
  // The calls themselves write nothing to the log.
  EXPECT_EQ(log_text().find("Fenwix"), std::string::npos);
}

// Sessions of only dots are dot segments in a path: the call must still reach the server's
// path of that session, not the path that removing the segment would leave.
TEST_F(rpc_calls, dot_sessions_reach_the_server_as_built) {
  const struct {
    const char* session;
    // A session made up only of dots is escaped in full, even with three of them, while the dot in
    // a.b stays as it is.
    const char* segment;
  } rows[] = {{".", "%2E"}, {"..", "%2E%2E"}, {"...", "%2E%2E%2E"}, {"a.b", "a.b"}};
  for (const auto& row : rows) {
    server.clear_requests();
    // The session is given at construction, so each row needs its own client. It shares the
    // fixture's server, whose request list is cleared first so that exactly one request is
    // expected.
    launcher_rpc_client dots(server.server(), row.session, &log);
    dots.set_time_limits(5000, 20000);
    EXPECT_TRUE(dots.initialise("Fenwix")) << row.session;
    EXPECT_EQ(dots.record.version, current_version) << row.session;
    const auto lines = server.requests();
    ASSERT_EQ(lines.size(), 1u) << row.session;
    EXPECT_EQ(lines[0].path, std::string("/json/rgc-01-00/sid/") + row.segment + "/VelqoLauncher/initialise/");
  }
}

TEST_F(rpc_calls, the_launcher_package_is_asked_for_by_name) {
  // The same method serves both packages; the application name alone selects which one the server
  // describes.
  ASSERT_TRUE(client.initialise("Launcher"));
  EXPECT_EQ(client.record.version, 144);
  EXPECT_EQ(client.record.executable, "launcher.exe");
  EXPECT_EQ(client.record.torrent_url, server.https_url("/launcher/launcher_update_144.torrent"));
}

// Replies that refuse, or hold members that do not convert, fail the call and leave the record.
TEST_F(rpc_calls, refusals_and_bad_members_leave_the_record_unchanged) {
  // Each row makes one call fail, by a refusal, a missing or unusable err, or a member of the
  // wrong type or range. An err of "0" fails because it is text, and a size of -3000000000 fails
  // although it fits 64 bits.
  struct {
    const char* method;
    std::string fault;
  } cases[] = {
      {"initialise", R"({"kind":"refuse","err":3})"},
      {"initialise", R"({"kind":"out_of_range","member":"size"})"},
      {"initialise", R"({"kind":"wrong_type","member":"size"})"},
      {"initialise", R"({"kind":"wrong_type","member":"torrent_url"})"},
      {"initialise", R"({"kind":"merge","package":{"version":2009033101.5e10}})"},
      {"initialise", R"({"kind":"merge","package":{"executable":["a"]}})"},
      {"initialise", R"({"kind":"reply","body":{"err":"0"}})"},
      {"patch", R"({"kind":"refuse","err":4})"},
      {"patch", R"({"kind":"reply","body":{"err":0,"package":{}}})"},
      {"patch", R"({"kind":"reply","body":{"err":0,"package":"x"}})"},
      {"patch", R"({"kind":"merge","package":{"Target_ver":"2009033101"}})"},
      {"patch", R"({"kind":"out_of_range","member":"size"})"},
      {"filecheck", R"({"kind":"reply","body":{"package":{"torrent_url":"u","size":1}}})"},
      {"filecheck", R"({"kind":"reply","body":{"err":null}})"},
      {"filecheck", R"({"kind":"refuse","err":6})"},
      {"filecheck", R"({"kind":"merge","package":{"size":-3000000000}})"},
      {"filecheck", R"({"kind":"merge","package":{"torrent_url":17}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.fault);
    // The record is filled again for each row, so a partial write in one row cannot hide in the
    // next. A call therefore has to convert all members before it stores the first.
    fill_record();
    const application_record before = client.record;
    ASSERT_TRUE(server.set_fault(c.method, c.fault));
    const std::string method = c.method;
    const bool ok = method == "initialise" ? client.initialise("Fenwix")
                    : method == "patch"    ? client.patch(old_version, "Fenwix")
                                           : client.filecheck(current_version, "Fenwix");
    EXPECT_FALSE(ok);
    expect_record(client.record, before);
  }
  // A refused or unusable reply is reported only through the return value; no error line is
  // written for it.
  EXPECT_EQ(log_text().find("EROR"), std::string::npos);
}

// JsonCpp's own conversions where they are defined: null reads 0 or empty, booleans 0 or 1,
// reals truncated.
TEST_F(rpc_calls, members_convert_as_the_json_reader_does) {
  // An err of 0.0 counts as success, unlike the text "0" refused above. The version true becomes
  // 1, the size 1234.9 becomes 1234, and the null URL becomes empty text instead of keeping the
  // filler.
  ASSERT_TRUE(server.set_fault(
      "initialise",
      R"({"kind":"reply","body":{"err":0.0,"package":{"version":true,"size":1234.9,"torrent_url":null,"executable":"x"}}})"));
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  EXPECT_EQ(client.record.version, 1);
  EXPECT_EQ(client.record.size, 1234);
  EXPECT_EQ(client.record.torrent_url, "");
  EXPECT_EQ(client.record.executable, "x");
}

// A package of today's size: the catalogue's 20 GiB (and a patch and a file check past 4 GiB)
// go out digit for digit and each call's size takes them whole.
TEST_F(rpc_calls, sizes_past_32_bits_come_through_whole) {
  std::string catalogue = rpc_game_server::default_catalogue();
  // The values expose narrowing: cut to 32 bits, 21474836480 would read 0 and 4294967297 would
  // read 1. The last one is the largest signed 64-bit number, which a detour through double would
  // round.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"size\": 1234,", "\"size\": 21474836480,"},
                                 {"\"size\": 567", "\"size\": 4294967297"},
                                 {"\"size\": 89", "\"size\": 9223372036854775807"}}) {
    const auto at = catalogue.find(from);
    // If the catalogue's text changes, the test stops here instead of passing on the old small
    // sizes. Only the first match of each text is replaced.
    ASSERT_NE(at, std::string::npos) << from;
    catalogue.replace(at, from.size(), to);
  }
  ASSERT_TRUE(server.replace_catalogue(catalogue));
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  ASSERT_TRUE(client.patch(old_version, "Fenwix"));
  ASSERT_TRUE(client.filecheck(current_version, "Fenwix"));
  EXPECT_EQ(client.record.size, 21474836480);
  EXPECT_EQ(client.record.patch_size, 4294967297);
  EXPECT_EQ(client.record.filecheck_size, INT64_MAX);
}

TEST_F(rpc_calls, replies_without_members_read_as_zero_and_empty) {
  // initialise with only "err": a record of zeros and empty text.
  ASSERT_TRUE(server.set_fault("initialise", R"({"kind":"reply","body":{"err":0}})"));
  // The filler makes the zeros below meaningful: they must have been written by the call and not
  // merely left from a new record.
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  EXPECT_EQ(client.record.version, 0);
  EXPECT_EQ(client.record.size, 0);
  EXPECT_EQ(client.record.torrent_url, "");
  EXPECT_EQ(client.record.executable, "");
  EXPECT_EQ(client.record.patch_size, 4);  // not initialise's field

  // filecheck with only "err": empty URL and size 0.
  ASSERT_TRUE(server.set_fault("filecheck", R"({"kind":"reply","body":{"err":0}})"));
  // The filler from above is still in the file check fields, so an empty URL and size 0 show that
  // this call overwrote both.
  ASSERT_TRUE(client.filecheck(current_version, "Fenwix"));
  EXPECT_EQ(client.record.filecheck_torrent_url, "");
  EXPECT_EQ(client.record.filecheck_size, 0);

  // A reply that is no object reads as one without members.
  ASSERT_TRUE(server.set_fault("initialise", R"({"kind":"reply","body":[1,2]})"));
  fill_record();
  EXPECT_TRUE(client.initialise("Fenwix"));
  EXPECT_EQ(client.record.version, 0);
}

TEST_F(rpc_calls, an_error_page_on_the_first_call_reads_as_an_empty_reply) {
  // The fault covers a single request, so the next call gets the normal reply again. An HTTP error
  // still counts as a completed call: it returns true with a null reply, which then reads as zeros
  // and empty text.
  ASSERT_TRUE(server.set_fault("initialise", R"({"kind":"status","status":500,"times":1})"));
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  EXPECT_TRUE(client.initialise_reply.isNull());
  EXPECT_EQ(client.record.version, 0);
  EXPECT_EQ(client.record.torrent_url, "");

  // Later, the page leaves the previous reply of that kind in place.
  ASSERT_TRUE(client.initialise("Fenwix"));
  ASSERT_TRUE(server.set_fault("initialise", R"({"kind":"status","status":404,"times":1})"));
  // The version is set back to 1 first. Finding current_version afterwards shows that the record
  // was filled again from the reply kept from the previous call.
  fill_record();
  ASSERT_TRUE(client.initialise("Fenwix"));
  EXPECT_EQ(client.record.version, current_version);
}

TEST_F(rpc_calls, a_failed_transfer_after_a_patch_keeps_the_earlier_values) {
  ASSERT_TRUE(client.patch(old_version, "Fenwix"));
  const application_record before = client.record;
  // The connection breaks after five bytes. Unlike an error page, this makes the call return
  // false, and the record is not filled again from the earlier reply.
  ASSERT_TRUE(server.set_fault("patch", R"({"kind":"broken","after_bytes":5})"));
  EXPECT_FALSE(client.patch(old_version, "Fenwix"));
  expect_record(client.record, before);
  // Confirms that the values compared above came from the successful patch and were not just the
  // defaults of an unused record.
  EXPECT_EQ(client.record.target_version, current_version);
}

TEST_F(rpc_calls, ping_returns_err_or_24_and_logs) {
  EXPECT_EQ(client.ping(), 0);
  ASSERT_TRUE(server.set_fault("ping", R"({"kind":"refuse","err":9})"));
  // A refusal hands the server's number through unchanged, while a transfer that breaks off gives
  // 24.
  EXPECT_EQ(client.ping(), 9);
  ASSERT_TRUE(server.set_fault("ping", R"({"kind":"broken","after_bytes":0})"));
  EXPECT_EQ(client.ping(), 24);

  const std::string text = log_text();
  EXPECT_NE(text.find("MESS: Ping Server\r\n"), std::string::npos) << text;
  const auto failed = text.find("EROR: Ping Server Failed\r\n");
  EXPECT_NE(failed, std::string::npos) << text;
  // The search starts 10 characters into the line found above, past the point where its own "Ping
  // Server Failed" begins, so only a second line could match. The refusal with 9 must not log a
  // failure.
  EXPECT_EQ(text.find("Ping Server Failed", failed + 10), std::string::npos);  // once
  // Three pings made three requests, so the broken one was not tried again.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(rpc_calls, download_helpers_log_what_they_fetch) {
  server.write_file("files/2009033101.torrent", "d4:infoe");
  const auto target = home.path() / "2009033101.torrent";
  const std::string url = server.https_url("/files/2009033101.torrent");
  ASSERT_TRUE(client.files.download_torrent(url, target.string()));
  EXPECT_EQ(testing::read_file(target), "d4:infoe");

  // The URL is good but the folder does not exist, so the failure comes from writing the target
  // and not from the server.
  const std::string missing = home.path().string() + "/no/such/folder/x.torrent";
  EXPECT_FALSE(client.files.download_torrent(url, missing));
  // The opposite case: the target could be written, but port 1 on this machine is expected to
  // refuse the connection.
  EXPECT_FALSE(client.files.download_file("http://127.0.0.1:1/manifest", (home.path() / "manifest").string()));

  const std::string text = log_text();
  EXPECT_NE(text.find("MESS: Download Torrent '" + url + "' to '" + target.string() + "'"), std::string::npos) << text;
  // One torrent download logs both a torrent line and a file line for the same URL, and a failed
  // one logs both errors.
  EXPECT_NE(text.find("MESS: Download File '" + url + "' to '" + target.string() + "'"), std::string::npos);
  EXPECT_NE(text.find("EROR: Download File failed '" + url + "'"), std::string::npos);
  EXPECT_NE(text.find("EROR: Download Torrent failed '" + url + "'"), std::string::npos);
  EXPECT_NE(text.find("EROR: Download File failed 'http://127.0.0.1:1/manifest'"), std::string::npos);
  // The plain file download failed too, but it must leave only the file error; the torrent wording
  // belongs to the torrent helper alone.
  EXPECT_EQ(text.find("Download Torrent failed 'http://"), std::string::npos);
}

// Start-up creates the client from the launch URL's fields; the keep-alive timer pings it.
TEST_F(rpc_calls, start_up_creates_the_client_and_the_timer_pings) {
  application_core app(clock);
  app.log = std::make_unique<log_file>(clock);
  // The timer may fire before start-up has created the client, so a missing client has to be
  // accepted quietly.
  keep_alive(app);  // no client yet: nothing happens
  // Host and session must be set before create_rpc_client, which builds the client from them; the
  // path checked below contains this 77.
  app.session.server_host = server.server();
  app.session.session_id = "77";
  create_rpc_client(app);
  ASSERT_TRUE(app.rpc_client);
  app.rpc_client->set_time_limits(5000, 20000);
  server.clear_requests();
  keep_alive(app);
  const auto lines = server.requests();
  ASSERT_EQ(lines.size(), 1u);
  // The ping path ends without a slash, unlike those of initialise, patch and filecheck.
  EXPECT_EQ(lines[0].path, "/json/rgc-01-00/sid/77/VelqoLauncher/ping");

  // Through the keep-alive timer: a ping, except while a direct transfer runs.
  for (const bool direct_running : {false, true, false}) {
    server.clear_requests();
    app.download.direct_transfer_running = direct_running;
    app.on_timer(timer_id::ping);
    EXPECT_EQ(server.requests().size(), direct_running ? 0u : 1u) << "direct transfer running: " << direct_running;
  }
}

// Server traffic has fixed bounds; the environment may shorten each, never lengthen it, and a
// value that is not a positive whole number changes nothing.
TEST(rpc_time_bounds, defaults_and_what_the_environment_may_change) {
  // Each expected bound is the smaller of its default and the given value. With 45000 the two
  // 30-second bounds stay and the two 60-second bounds drop to 45000. Text such as 12abc is
  // refused whole, not read as 12.
  struct row {
    const char* value;  // of each of the three variables; null: unset
    long connect_ms, call_stall_ms, call_time_ms, download_stall_ms;
  };
  const row rows[] = {
      {nullptr, 30000, 30000, 60000, 60000},
      {"500", 500, 500, 500, 500},
      {"45000", 30000, 30000, 45000, 45000},
      {"600000", 30000, 30000, 60000, 60000},
      {"0", 30000, 30000, 60000, 60000},
      {"-5", 30000, 30000, 60000, 60000},
      {"12abc", 30000, 30000, 60000, 60000},
  };
  for (const row& r : rows) {
    // The overrides must be in place before the client is built and live until the end of the
    // round. Three variables cover four bounds, and all get the same value.
    const testing::rpc_environment_override connect("VELQO_RPC_CONNECT_TIMEOUT_MS", r.value);
    const testing::rpc_environment_override stall("VELQO_RPC_STALL_TIMEOUT_MS", r.value);
    const testing::rpc_environment_override call("VELQO_RPC_CALL_TIMEOUT_MS", r.value);
    // No call is made, so nothing has to answer at this address.
    const json_rpc_client client("127.0.0.1:1", "s");
    const auto bounds = client.bounds();
    // A std::string must not be built from a null pointer, so the unset row gets a label of its
    // own.
    const std::string label = r.value != nullptr ? r.value : "(unset)";
    EXPECT_EQ(bounds.connect_ms, r.connect_ms) << label;
    EXPECT_EQ(bounds.call_stall_ms, r.call_stall_ms) << label;
    EXPECT_EQ(bounds.call_time_ms, r.call_time_ms) << label;
    EXPECT_EQ(bounds.download_stall_ms, r.download_stall_ms) << label;
  }
}

}  // namespace
}  // namespace launcher
