// The launcher's end: the order of the shutdown, and the records of errors that nobody handled
// (a processor fault with its crash report, an escaped exception, one in the main loop).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <csignal>
#include <string>
#include <vector>

#include "app/application_core.h"
#include "app/fatal_errors.h"
#include "flows/single_instance.h"
#include "log/log_file.h"
#include "platform/file_lock.h"
#include "sandbox.h"
#include "transfer/torrent_session.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path log_path(const testing::sandbox_home& home) {
  return home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log";
}

// Binary mode keeps the "\r\n" line ends that the tests look for. A file that cannot be opened
// reads as an empty string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What each part saw of the others when it was taken down.
struct shutdown_trace {
  // Steps are added in the order in which they happen, so comparing the vector checks the order as
  // well as the content.
  std::vector<std::string> steps;
};

// Stands in for the torrent session and notes, at its shutdown, whether the lock and the channel
// are still there.
class traced_session final : public torrent_session {
 public:
  traced_session(application_core& app, shutdown_trace& trace)
      : torrent_session(no_session_tag{}), app_(app), trace_(trace) {}
  // Reports a session although the base was built without one, so the application sees one to
  // close.
  bool has_session() const override { return true; }
  void shutdown() override {
    trace_.steps.push_back(std::string("session closed; lock ") + (app_.instance.instance_mutex ? "held" : "gone") +
                           "; channel " + (app_.instance.ipc ? "open" : "gone"));
  }

 private:
  // The application owns this object, so the reference stays valid for as long as the object is
  // used.
  application_core& app_;
  shutdown_trace& trace_;
};

class traced_channel final : public ipc_channel {
 public:
  traced_channel(application_core& app, shutdown_trace& trace, fs::path log) : app_(app), trace_(trace), log_(std::move(log)) {}
  // Records in the destructor, which marks the moment the application lets go of the channel. The
  // log is read back from disk at that point to see whether the closing line has been written yet.
  ~traced_channel() override {
    trace_.steps.push_back(std::string("channel closed; lock ") + (app_.instance.instance_mutex ? "held" : "gone") +
                           "; closedown " +
                           (read_text(log_).find("Closedown") == std::string::npos ? "not yet" : "written"));
  }
  // Neither call does anything; the trace is only about when the channel goes away.
  bool start_server(const std::wstring&) override { return true; }
  bool send_command(const std::wstring&, const std::wstring&, const std::wstring&) override { return true; }

 private:
  application_core& app_;
  shutdown_trace& trace_;
  fs::path log_;
};

TEST(shutdown, closes_the_session_then_the_channel_then_the_lock_and_writes_closedown_last) {
  // The order must be the same whether or not the instance is marked as running without its mutex.
  for (const bool no_mutex_held : {false, true}) {
    // Declared before the application, and so destroyed after it: the closing log line is still
    // written into this folder, and the trace still receives steps during the shutdown.
    testing::sandbox_home home;
    testing::fake_clock clock;
    shutdown_trace trace;
    const std::wstring lock_path = (home.path() / "instance.lock").wstring();
    {
      // Lives in an inner scope so that its destructor performs the whole shutdown before the
      // checks below.
      application_core app(clock);
      long error = 0;
      // Takes a real lock, because the trace tells "held" from "gone" by whether this member is
      // set.
      ASSERT_EQ(platform::lock_file(lock_path, 0, app.instance.instance_mutex, error), platform::lock_result::taken);
      app.instance.no_mutex_held = no_mutex_held;
      app.torrent_session = std::make_unique<traced_session>(app, trace);
      app.instance.ipc = std::make_unique<traced_channel>(app, trace, log_path(home));
      app.log->write(log_level::message, L"running");
    }
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"session closed; lock held; channel open",
                                                     "channel closed; lock held; closedown not yet"}));
    const std::string log = read_text(log_path(home));
    // Nothing may be logged after the closing line, so it has to be the very end of the file.
    EXPECT_EQ(log.substr(log.size() - std::string("MESS: Closedown\r\n").size()), "MESS: Closedown\r\n") << log;
    // The first and the last match are the same position, so the line was written once.
    EXPECT_EQ(log.find("Closedown"), log.rfind("Closedown")) << log;
  }
}

// The fault's record is called here outside a signal: the same code, observable.
class fatal_record_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports go to the private runtime folder, never to the temporary folder (shared, as /tmp is).
    reports = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velqo";
    // TearDown looks into this folder, so it has to exist even when nothing is ever written to it.
    fs::create_directories(shared);
    ::setenv("TMPDIR", shared.c_str(), 1);
    (void)platform::install_fault_handler(nullptr);  // the offset to UTC of the record's time
  }
  void TearDown() override {
    // A report that went to TMPDIR by mistake would be found here, after each test of this
    // fixture.
    EXPECT_TRUE(fs::is_empty(shared));
    ::unsetenv("TMPDIR");
  }
  std::vector<fs::path> report_files() const {
    std::vector<fs::path> files;
    // Iterating throws if the folder does not exist, so a test that calls this also needs the
    // folder to have been made.
    for (const auto& entry : fs::directory_iterator(reports)) {
      // Matches the start of the name only; other files in the folder are not counted.
      if (entry.path().filename().string().rfind("launcher-crash-", 0) == 0) files.push_back(entry.path());
    }
    return files;
  }
  // Must stay the first member: the initialiser of "shared" uses its path, and members are
  // initialised in the order of declaration.
  testing::sandbox_home home;
  testing::fake_clock clock;
  fs::path reports;
  fs::path shared = home.path() / "tmp";
};

TEST_F(fatal_record_test, logs_the_fault_writes_a_report_with_the_stack_and_logs_its_path) {
  log_file log(clock);
  ASSERT_TRUE(log.enabled());
  log.write(log_level::message, L"before");
  // Has to precede the record, which gets nothing but the fault: the log and the report's folder
  // are settled here.
  prepare_fatal_exception_record(&log);
  platform::fault_info fault;
  fault.signal_number = SIGSEGV;
  // A made-up address that is never read, only printed; the report must show it as "0x10".
  fault.address = reinterpret_cast<const void*>(0x10);
  record_fatal_exception(fault);

  const auto files = report_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string report = read_text(files[0]);
  EXPECT_NE(report.find("SIGSEGV"), std::string::npos) << report;
  // The newline in the search text makes sure that the address ends there and is not the start of
  // a longer number.
  EXPECT_NE(report.find("at address 0x10\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Stack of the faulting thread"), std::string::npos) << report;
  EXPECT_NE(report.find("test_shutdown"), std::string::npos) << "no frame of this program: " << report;
  EXPECT_NE(report.find("Loaded modules"), std::string::npos) << report;
  // Masks out everything but the rights of group and others, none of which may be set on a report.
  EXPECT_EQ(fs::status(files[0]).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // The two lines in the log's own format, after what was there.
  const std::string text = read_text(log_path(home));
  // The pattern has to match the whole log, so nothing may follow the second line. "[\s\S]*" is
  // used for the beginning because a dot does not match line ends.
  const std::regex lines(
      "[\\s\\S]*MESS: before\\r\\n"
      "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] EROR: Fatal Exception\\r\\n"
      "\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\] WARN: Fatal Exception '" + files[0].string() + "'\\r\\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST_F(fatal_record_test, a_report_that_cannot_be_written_leaves_one_line_and_no_log_leaves_none) {
  {
    log_file log(clock);
    // No private folder anywhere: the session's is missing, the launcher's own open to everyone.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", (home.path() / "missing").c_str(), 1);
    // Opened to everyone only while the preparation looks for a private folder; without one no
    // report can be written.
    fs::permissions(home.path(), fs::perms(0777));
    prepare_fatal_exception_record(&log);
    // Both settings are restored before the fault is recorded. The report is still missing
    // afterwards, which shows that the folder is chosen during preparation and not at the time of
    // the fault.
    fs::permissions(home.path(), fs::perms(0700));
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    record_fatal_exception({SIGBUS, nullptr});
    const std::string text = read_text(log_path(home));
    EXPECT_NE(text.find("EROR: Fatal Exception\r\n"), std::string::npos) << text;
    // The second line would carry the report's path, so it must be absent when there is no report.
    EXPECT_EQ(text.find("WARN: Fatal Exception '"), std::string::npos) << text;
  }
  // Without a log the report is still written.
  fs::remove(log_path(home));
  // Prepares again, now with the restored folder and no log, which replaces what the first
  // preparation had settled.
  prepare_fatal_exception_record(nullptr);
  record_fatal_exception({SIGILL, nullptr});
  EXPECT_FALSE(fs::exists(log_path(home)));
  // One file in total: this fault wrote its report, and the earlier one in this test left none.
  EXPECT_EQ(report_files().size(), 1u);
}

TEST(main_loop_exception, answers_and_log_lines) {
  struct row {
    const char* word;
    main_loop_exception_choice choice;
    const char* recorded;
  };
  // Only "retry" and "ignore" lead to something other than aborting. An unknown word such as "yes"
  // falls back to abort, and so does "default".
  for (const row& r : {row{"abort", main_loop_exception_choice::abort, "abort"},
                       row{"retry", main_loop_exception_choice::retry, "retry"},
                       row{"ignore", main_loop_exception_choice::ignore, "ignore"},
                       row{"default", main_loop_exception_choice::abort, "abort"},
                       row{"yes", main_loop_exception_choice::abort, "abort"}}) {
    EXPECT_EQ(main_loop_exception_choice_from_word(r.word), r.choice) << r.word;
    // The recorded word comes from the choice and not from the input, so "yes" is recorded as
    // "abort".
    EXPECT_STREQ(main_loop_exception_choice_word(main_loop_exception_choice_from_word(r.word)), r.recorded);
  }
  testing::sandbox_home home;
  testing::fake_clock clock;
  log_file log(clock);
  record_exception_in_main_loop(&log);
  record_unhandled_exception(&log);
  const std::string text = read_text(log_path(home));
  const auto in_main_loop = text.find("EROR: Exception InMainLoop\r\n");
  EXPECT_NE(in_main_loop, std::string::npos) << text;
  // Searches from the first line's position, which also checks that the two records are in the
  // order of the calls.
  EXPECT_NE(text.find("EROR: Unhandled Exception\r\n", in_main_loop), std::string::npos) << text;
}

}  // namespace
}  // namespace launcher
