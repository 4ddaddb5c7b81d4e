// One launcher per user, headless: the instance lock at start-up, a second start handing its URL
// over a fake command channel, and what the running launcher does with it in each state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/application_core.h"
#include "fake_window.h"
#include "flows/single_instance.h"
#include "flows/startup.h"
#include "platform/file_lock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::fake_clock;
using testing::fake_window;

// One send_command call, copied in full, so a test can compare all three parts after the channel
// that took the call is gone.
struct sent_command {
  std::wstring address;
  std::wstring topic;
  std::wstring command;
};

// Plays the command channel without any transport. A launcher that becomes the first instance
// leaves its address in served; one that finds another launcher leaves its command in sent. The
// tests tell the two paths apart by which of the lists is filled.
class fake_channel final : public ipc_channel {
 public:
  // Reports success for whatever address it gets, so start-up goes on as if the server were
  // listening.
  bool start_server(const std::wstring& address) override {
    served.push_back(address);
    return true;
  }
  // Records the command before giving the preset answer, so an unanswered command still counts as
  // sent. The busy-box test relies on this when it expects one entry.
  bool send_command(const std::wstring& address, const std::wstring& topic, const std::wstring& command) override {
    sent->push_back({address, topic, command});
    return running_launcher_answers;
  }
  // Not owned: points at the host's list, which outlives the channel. It must be set before the
  // first send_command, which uses it without a null check.
  std::vector<sent_command>* sent = nullptr;
  // Lives in the channel itself, so it has to be read while the application still owns the
  // channel.
  std::vector<std::wstring> served;
  bool running_launcher_answers = true;
};

// Counts the frames start-up builds and hands out fake channels.
class counting_host final : public startup_host {
 public:
  // The host keeps ownership and hands out the same window on each call, so the boxes and calls of
  // a start gather in one place; frames tells how often a frame was asked for.
  window_seam* create_main_frame(int, int) override {
    ++frames;
    return &window;
  }
  // Copies the preset answer into the channel at creation. A test that wants no answer must
  // therefore clear running_launcher_answers on the host before run_startup; a later change does
  // not reach a channel already made.
  std::unique_ptr<ipc_channel> create_ipc_channel() override {
    auto channel = std::make_unique<fake_channel>();
    channel->sent = &sent;
    channel->running_launcher_answers = running_launcher_answers;
    return channel;
  }
  fake_window window;
  int frames = 0;
  bool running_launcher_answers = true;
  std::vector<sent_command> sent;
};

// Takes the place of argv[0] in the argument lists given to run_startup; the URL, when there is
// one, follows it.
const std::wstring program = L"/opt/velqo/Launcher/launcher.exe";
// Nothing listens on the discard port: a server check fails at once.
const std::wstring url = L"velqo://fenwix/s1/127.0.0.1:9/";
// Compared character by character with the box, so a change to the launcher's wording has to be
// made here too.
const std::wstring busy_text =
    L"Sorry, the existing instance may be too busy too respond.\nPlease close any open dialogs and retry.";

// Prepares a start that passes the installation and host checks, so that a first instance gets as
// far as asking the server and a second one as far as sending its command.
class single_instance_test : public testing::sandbox_test {
 protected:
  void SetUp() override {
    ::setenv("VELQO_SERVER_HOSTS", "127.0.0.1", 1);
    // Stands for the installed protocol. With nothing registered, start-up would end at the box
    // that asks for the installer.
    create_key(registry_root::classes_root, L"Velqo");
    // XDG_RUNTIME_DIR must be set by now, since a null pointer from getenv cannot become a path.
    // The folder is only named here; start-up or hold_instance_lock creates it.
    runtime = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velqo";
  }
  void TearDown() override { ::unsetenv("VELQO_SERVER_HOSTS"); }

  // Reads the log below the fixture's own home. Tests that make a case_home have their log there
  // and read it by path.
  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }
  // Another launcher holds the instance lock.
  std::unique_ptr<platform::file_lock> hold_instance_lock() {
    fs::create_directories(runtime);
    // Start-up passes over a runtime folder that others can enter and works from another one.
    // Without owner-only rights here it would look for the lock elsewhere and take itself for the
    // first instance.
    fs::permissions(runtime, fs::perms::owner_all);
    std::unique_ptr<platform::file_lock> lock;
    long error = 0;
    // The lock shuts out a second attempt from the same process as well, which is what lets one
    // test process play both launchers.
    EXPECT_EQ(platform::lock_file((runtime / "velqo_launcher_mutex_innit").wstring(), 0, lock, error),
              platform::lock_result::taken);
    // The lock lasts as long as this pointer, so the caller has to keep it in a variable; dropping
    // the result would free the lock at once.
    return lock;
  }

  fake_clock clock;
  fs::path runtime;
};

// Follows a first launcher to its end. Lock and server are set up before the server check, so they
// can still be inspected after run_startup has returned false. The inner scope then destroys the
// application, and taking the lock once more shows that nothing else kept it.
TEST_F(single_instance_test, first_instance_holds_the_lock_and_serves_until_it_ends) {
  counting_host host;
  {
    application_core app(clock);
    EXPECT_FALSE(run_startup(app, {program, url}, host));  // the server check fails after
    EXPECT_EQ(host.frames, 1);
    ASSERT_NE(app.instance.instance_mutex, nullptr);
    // The cast gives null if start-up stored some other channel or none, so the pointer is
    // asserted before served is read through it.
    auto* channel = dynamic_cast<fake_channel*>(app.instance.ipc.get());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->served, std::vector<std::wstring>{(runtime / "velqo_launcher_ipc_service").wstring()});
    EXPECT_TRUE(host.sent.empty());
    // The folder was made private; another launcher now finds the lock taken.
    struct stat st {};
    // lstat looks at the entry itself, so a link to a private folder would not pass for the
    // folder.
    ASSERT_EQ(::lstat(runtime.c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves the permission bits. 0700 gives the
    // owner read, write and search, and group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::unique_ptr<platform::file_lock> other;
    long error = 0;
    EXPECT_EQ(platform::lock_file((runtime / "velqo_launcher_mutex_innit").wstring(), 0, other, error),
              platform::lock_result::held_elsewhere);
  }
  // Released by the application's end.
  std::unique_ptr<platform::file_lock> after;
  long error = 0;
  EXPECT_EQ(platform::lock_file((runtime / "velqo_launcher_mutex_innit").wstring(), 0, after, error),
            platform::lock_result::taken);
}

// With the lock held elsewhere, start-up neither takes the lock nor serves: it sends one command
// and ends. run_startup returns false although the hand-over worked, because this launcher has
// nothing left to run.
TEST_F(single_instance_test, second_instance_hands_its_argument_over_and_ends_without_a_window) {
  // Asked before the lock is taken, which also shows that the question leaves no lock behind:
  // otherwise hold_instance_lock could not take it on the next line.
  EXPECT_FALSE(another_launcher_runs());
  const auto first = hold_instance_lock();
  EXPECT_TRUE(another_launcher_runs());
  struct start_case {
    std::vector<std::wstring> arguments;
    std::wstring command;
  };
  const start_case cases[] = {
      {{program, url}, L"velqo_launcher_wake_up" + url},
      {{program}, L"velqo_launcher_wake_up"},  // no argument: the bare prefix
  };
  for (const auto& c : cases) {
    counting_host host;
    {
      application_core app(clock);
      EXPECT_FALSE(run_startup(app, c.arguments, host));
      EXPECT_EQ(app.instance.instance_mutex, nullptr);
      EXPECT_TRUE(dynamic_cast<fake_channel*>(app.instance.ipc.get())->served.empty());
    }
    // Can be checked after the application is gone, because the list belongs to the host.
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].address, (runtime / "velqo_launcher_ipc_service").wstring());
    EXPECT_EQ(host.sent[0].topic, L"velqo_launcher_ipc_topic");
    EXPECT_EQ(host.sent[0].command, c.command);
    EXPECT_EQ(host.frames, 0);
    EXPECT_TRUE(host.window.calls.empty());
  }
  // Both ends are in the log: the second instance's start and its closedown.
  const std::string log = log_text();
  EXPECT_NE(log.find("MESS: Initialised Version 143\r\n"), std::string::npos) << log;
  // Takes as many characters from the log's end as the line has, so anything logged after the
  // closedown makes the comparison differ.
  EXPECT_EQ(log.substr(log.size() - std::string("MESS: Closedown\r\n").size()), "MESS: Closedown\r\n") << log;
}

// The command is tried once and not repeated: one entry in sent, then the box. The box has its own
// caption and an information icon, unlike the error boxes that start-up shows for a refused start.
TEST_F(single_instance_test, second_instance_without_an_answer_shows_the_busy_box) {
  const auto first = hold_instance_lock();
  counting_host host;
  host.running_launcher_answers = false;
  application_core app(clock);
  EXPECT_FALSE(run_startup(app, {program, url}, host));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.frames, 1);  // built for the box only
  EXPECT_FALSE(host.window.shown);
  ASSERT_EQ(host.window.boxes.size(), 1u);
  const message_box_request& box = host.window.boxes[0];
  EXPECT_EQ(box.text, busy_text);
  EXPECT_EQ(box.caption, L"My application");
  EXPECT_EQ(box.icon, box_icon::information);
  EXPECT_EQ(box.buttons, box_buttons::ok);
  EXPECT_FALSE(box.has_parent);
}

// Puts something unsuitable where the runtime folder belongs. Start-up must not end over it: it
// becomes a first instance that locks and serves from a folder below its own home, and leaves a
// warning in the log.
TEST_F(single_instance_test, runtime_folder_that_is_not_private_is_passed_over) {
  struct folder_case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and work from the folder alone.
    // Rows written with commas do their steps from left to right and return the last operand,
    // true.
    bool (*make)(const fs::path& folder);  // false: cannot be made here
    const wchar_t* reason;
  };
  const folder_case cases[] = {
      {"open to the group",
       [](const fs::path& f) { return fs::create_directory(f), fs::permissions(f, fs::perms(0750)), true; },
       L"other users have access to it"},
      {"open to all",
       [](const fs::path& f) { return fs::create_directory(f), fs::permissions(f, fs::perms(0777)), true; },
       L"other users have access to it"},
      {"a link to a private folder",
       [](const fs::path& f) {
         fs::create_directory(f.parent_path() / "elsewhere");
         // The target would pass by itself, being a folder with owner-only rights. What is left to
         // object to is the link.
         fs::permissions(f.parent_path() / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         return true;
       },
       L"it is not a folder"},
      {"a file", [](const fs::path& f) { return static_cast<bool>(std::ofstream(f) << "x"); }, L"it is not a folder"},
      // Changing the owner needs root; elsewhere the row is left out.
      {"another user's",
       [](const fs::path& f) {
         fs::create_directory(f);
         // Owner-only rights leave the ownership as the sole reason for passing the folder over,
         // which the expected log text depends on.
         fs::permissions(f, fs::perms::owner_all);
         return ::chown(f.c_str(), 65534, 65534) == 0;
       },
       L"it belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A nested sandbox for this row, made before the key and the folder so that both belong to it.
    // Nothing an earlier row left behind can then decide this one.
    testing::sandbox_home case_home;
    create_key(registry_root::classes_root, L"Velqo");
    // Worked out anew for each row: the fixture's runtime was set from the outer sandbox and does
    // not follow case_home.
    const fs::path folder = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velqo";
    if (!c.make(folder)) continue;
    counting_host host;
    {
      application_core app(clock);
      EXPECT_FALSE(run_startup(app, {program, url}, host));  // the server check fails after
      // The launcher runs from its own folder instead, and nothing of the bad one is used.
      EXPECT_NE(app.instance.instance_mutex, nullptr);
      const fs::path fallback = case_home.path() / "runtime";
      // The channel address moves with the lock: both come from the folder start-up settled on,
      // not from the one it passed over.
      EXPECT_EQ(dynamic_cast<fake_channel*>(app.instance.ipc.get())->served,
                std::vector<std::wstring>{(fallback / "velqo_launcher_ipc_service").wstring()});
    }
    EXPECT_TRUE(host.sent.empty());
    std::error_code ec;
    // Trouble is reported through ec instead of thrown, since rows put a plain file or another
    // user's folder at this path.
    EXPECT_FALSE(fs::exists(folder / "velqo_launcher_mutex_innit", ec));
    // The passed-over folder is a matter for the log alone. A box may come from the failed server
    // check, but its text must not mention a folder.
    for (const auto& box : host.window.boxes) EXPECT_EQ(box.text.find(L"folder"), std::wstring::npos) << box.text;
    const std::string log = testing::read_file(case_home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
    EXPECT_NE(log.find("WARN: Runtime Folder Not Used '" + folder.string() + "': " + narrow(c.reason) + "\r\n"),
              std::string::npos)
        << log;
  }
}

// VELQO_HOME holds what the launcher runs: a folder there (or above it) that others can change ends
// every start, whatever the runtime folder, with a box naming the folder and what to do about it;
// nothing is sent, locked or served. Giving a folder to another user needs root; elsewhere that
// row is left out.
TEST_F(single_instance_test, a_launcher_folder_others_can_change_ends_the_start_with_a_box) {
  struct home_case {
    const char* name;
    // Prepares the case's root (VELQO_HOME is `home` below it) and names the folder at fault
    // (relative to the root; nullptr: the start goes on); false: cannot be made here.
    bool (*prepare)(const fs::path& root, const char*& at_fault);
    // Empty for the row whose start goes on; the loop leaves that row before the text is compared.
    const wchar_t* reason;
  };
  const home_case cases[] = {
      {"open to all",
       [](const fs::path& root, const char*& at_fault) {
         fs::permissions(root / "home", fs::perms(0777));
         // The assignment is the left side of the comma, so the row names its folder first and
         // then returns true.
         return at_fault = "home", true;
       },
       L"other users can change it"},
      {"a version folder open to the group",
       [](const fs::path& root, const char*& at_fault) {
         fs::create_directories(root / "home" / "Program Files" / "Velqo" / "fenwix" / "2010060101");
         // The group's write bit goes on Velqo, two levels above the version folder. The box has
         // to name Velqo, the folder actually open, and not the version folder below it.
         fs::permissions(root / "home" / "Program Files" / "Velqo", fs::perms(0775));
         return at_fault = "home/Program Files/Velqo", true;
       },
       L"other users can change it"},
      {"a version folder planted by another user",
       [](const fs::path& root, const char*& at_fault) {
         const fs::path planted = root / "home" / "Program Files" / "Velqo" / "fenwix" / "2010060101";
         fs::create_directories(planted);
         at_fault = "home/Program Files/Velqo/fenwix/2010060101";
         // Without the right to change owners this returns false, and the loop drops the row
         // before at_fault is read.
         return ::chown(planted.c_str(), 65534, 65534) == 0;
       },
       L"it belongs to another user"},
      {"a folder above it that others can write",
       [](const fs::path& root, const char*& at_fault) {
         fs::permissions(root, fs::perms(0777));
         // Empty means the root itself is at fault, which differs from null, where no folder is.
         return at_fault = "", true;
       },
       L"other users can change it"},
      {"above it a shared folder that keeps users apart",
       [](const fs::path& root, const char*& at_fault) {
         // The leading 1 is the sticky bit: others may add entries here but cannot rename or
         // remove those they do not own, so home stays in place. That is the one difference from
         // the row above, and it turns a refusal into a start.
         fs::permissions(root, fs::perms(01777));
         return at_fault = nullptr, true;
       },
       L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::sandbox_home case_home;
    // An extra level between the sandbox and VELQO_HOME, so that a row can open the folder above
    // home without touching the sandbox's own folder.
    const fs::path root = case_home.path() / "case";
    fs::create_directories(root / "home");
    // Set outright because folders are created subject to the umask. Each row then departs from a
    // known starting point.
    fs::permissions(root, fs::perms(0755));
    fs::permissions(root / "home", fs::perms(0700));
    ::setenv("VELQO_HOME", (root / "home").c_str(), 1);
    create_key(registry_root::classes_root, L"Velqo");
    const char* at_fault = nullptr;
    if (!c.prepare(root, at_fault)) continue;
    counting_host host;
    {
      application_core app(clock);
      EXPECT_FALSE(run_startup(app, {program, url}, host));  // the server check fails after a start
      // Ties both outcomes together: the lock is held exactly when no folder is at fault.
      EXPECT_EQ(app.instance.instance_mutex == nullptr, at_fault != nullptr);
    }
    fs::permissions(root / "home", fs::perms(0700));
    fs::permissions(root, fs::perms(0755));
    // Holds for both outcomes: a refused start sends nothing, and a first instance has no other
    // launcher to send to.
    EXPECT_TRUE(host.sent.empty());
    if (at_fault == nullptr) continue;
    // Joining an empty path would append a separator, giving case/ where the box says case, so the
    // root is used as it is.
    const fs::path folder = *at_fault == '\0' ? root : root / at_fault;
    ASSERT_EQ(host.window.boxes.size(), 1u);
    EXPECT_EQ(host.window.boxes[0].caption, L"The Fenwix Launcher Error");
    EXPECT_EQ(host.window.boxes[0].text,
              L"The launcher's folder \"" + folder.wstring() + L"\" is not safe to use: " + c.reason +
                  L". The launcher does not start, since a program in it could have been put there by someone "
                  L"else.\n\nMake sure that this folder and the folders in it are yours and that only you can change "
                  L"them (for example: chmod go-w \"" + folder.wstring() + L"\"), then start the launcher again.");
    const std::string log = testing::read_file(root / "home" / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
    // Matched up to the reason without a line end, so text after the reason does not matter here.
    EXPECT_NE(log.find("EROR: Launcher Folder Not Private '" + folder.string() + "': " + narrow(c.reason)),
              std::string::npos)
        << log;
  }
}

// The topic is compared whole but without regard to case. The topic one letter short rules out a
// match by prefix, and the modal flag refuses even the right topic.
TEST(ipc_connection_rule, only_the_topic_and_never_during_a_modal_dialog) {
  EXPECT_TRUE(accept_ipc_connection(L"velqo_launcher_ipc_topic", false));
  EXPECT_TRUE(accept_ipc_connection(L"VELQO_LAUNCHER_IPC_TOPIC", false));
  EXPECT_FALSE(accept_ipc_connection(L"velqo_launcher_ipc_topic", true));
  EXPECT_FALSE(accept_ipc_connection(L"velqo_launcher_ipc_topi", false));
  EXPECT_FALSE(accept_ipc_connection(L"", false));
}

// The running launcher, after a successful start with the first URL.
class wake_up_test : public testing::sandbox_test {
 protected:
  // Builds the state after a successful start by hand instead of through run_startup. The URL has
  // to be parsed before the client is made, since the client takes its host and session id from
  // the parsed fields.
  void SetUp() override {
    ::setenv("VELQO_SERVER_HOSTS", "127.0.0.1,game.velqo.example", 1);
    app.main_frame = &window;
    // A fatal failure in SetUp keeps the test body from running, so no test works on an unparsed
    // session.
    ASSERT_TRUE(app.parse_command_line(url));
    app.rpc_client = std::make_unique<launcher_rpc_client>(app.session.server_host, app.session.session_id);
    // The same number names the version folder in which game_running_checks_the_process_table puts
    // its executable.
    app.rpc_client->record.version = 2010060101;
    app.paths.executable_name = L"fenwix.exe";
    app.paths.application_path = (home.path() / "Program Files" / "Velqo" / "fenwix").wstring();
  }
  void TearDown() override { ::unsetenv("VELQO_SERVER_HOSTS"); }

  std::string log_text() const {
    return testing::read_file(home.path() / "ProgramData" / "Velqo" / "Launcher" / "launcher.log");
  }
  // The checks ran: the application check asked the (absent) server and said so.
  bool checks_ran() const {
    // Judges by the log, which keeps its lines for the whole test. Once true it stays true, so a
    // test has to expect false before the step that runs the checks.
    return log_text().find("EROR: Could not query server about 'Fenwix'") != std::string::npos;
  }
  // Shows which host and session the client would use, without sending a request.
  std::string server_url() const { return app.rpc_client->call_url("initialise", nullptr); }

  fake_clock clock;
  fake_window window;
  // Declared after clock, from which it is built, and after window, to which it gets a pointer.
  // Members are destroyed in reverse order, so the application goes first.
  application_core app{clock};
};

// The text after the prefix is parsed like a start argument. The client must follow as well: its
// URL changes to the new host and to sid/s2, so later calls do not go on with the old session.
TEST_F(wake_up_test, new_url_replaces_the_fields_and_repoints_the_client) {
  app.status.state = launcher_state::downloading;
  execute_ipc_command(app, L"velqo_launcher_wake_up" + std::wstring(L"velqo://fenwix/s2/game.velqo.example/"));
  EXPECT_EQ(app.session.session_id, "s2");
  EXPECT_EQ(app.session.server_host, "game.velqo.example");
  EXPECT_EQ(app.session.start_url, L"velqo://fenwix/s2/game.velqo.example/");
  EXPECT_EQ(server_url(), "https://game.velqo.example/json/rgc-01-00/sid/s2/VelqoLauncher/initialise");
  // While downloading only the window comes back.
  EXPECT_EQ(window.iconize_history, std::vector<bool>{false});
  EXPECT_EQ(window.calls, std::vector<std::wstring>{L"iconize false"});
}

// A refused command must leave the session as a whole alone. The refused URLs carry s3, so a parse
// that stored its fields before refusing would show up in session_id or in the client's URL.
TEST_F(wake_up_test, what_changes_nothing) {
  const std::string before_url = server_url();
  struct refusal {
    std::wstring command;
    const char* log_line;  // null: nothing logged beyond the wake-up
  };
  const refusal cases[] = {
      {L"velqo_launcher_wake_upvelqo://fenwix/s3/evil.example:443/", "EROR: Server host not allowed 'evil.example'"},
      {L"velqo_launcher_wake_upvelqo://fenwix/s3/127.0.0.1@evil.example/",
       "EROR: Server host not allowed '127.0.0.1@evil.example'"},
      {L"velqo_launcher_wake_upvelqo://../s3/127.0.0.1/", "EROR: Could not process command line"},
      {L"VELQO_LAUNCHER_WAKE_UPvelqo://fenwix/s3/127.0.0.1/", nullptr},  // prefixes compare case-sensitively
      {L"velqo_launcher_something_else", nullptr},
      {L"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.command));
    // An accepted wake-up brings the window back while downloading and runs the checks when
    // stopped. Trying each command in both states leaves neither reaction unseen.
    for (const launcher_state state : {launcher_state::downloading, launcher_state::stopped}) {
      app.status.state = state;
      execute_ipc_command(app, c.command);
      EXPECT_EQ(app.session.session_id, "s1");
      EXPECT_EQ(app.session.server_host, "127.0.0.1:9");
      EXPECT_EQ(app.session.url_application, "fenwix");
      EXPECT_EQ(app.session.start_url, url);
      EXPECT_EQ(server_url(), before_url);
    }
    if (c.log_line != nullptr) {
      EXPECT_NE(log_text().find(c.log_line), std::string::npos) << log_text();
    }
  }
  // One look after the loop is enough, since window.calls and the log gather over all rows.
  EXPECT_TRUE(window.calls.empty());
  EXPECT_FALSE(checks_ran());
}

TEST_F(wake_up_test, commands_from_another_user_or_too_long_are_refused) {
  // The state in which an accepted wake-up would run the checks, so their absence shows the
  // refusal.
  app.status.state = launcher_state::stopped;
  // A valid command in itself; false as the last argument marks the sender as another user, and
  // that alone refuses it.
  execute_ipc_command(app, L"velqo_launcher_wake_up" + url, false);
  // The argument alone fills the limit, so the 22 characters of the prefix push the command over
  // it.
  execute_ipc_command(app, L"velqo_launcher_wake_up" + std::wstring(ipc_command_limit, L'a'));
  EXPECT_TRUE(window.calls.empty());
  EXPECT_FALSE(checks_ran());
  EXPECT_NE(log_text().find("EROR: Command refused: the other launcher runs as another user"), std::string::npos);
  EXPECT_NE(log_text().find("EROR: Command refused: it is too long"), std::string::npos);
}

// The bare prefix is what a second start without a URL sends. Only start_url is emptied; host,
// session and application stay, so the launcher keeps its server while its window comes back.
TEST_F(wake_up_test, without_argument_keeps_the_fields_and_empties_the_start_url) {
  app.status.state = launcher_state::initial;
  execute_ipc_command(app, L"velqo_launcher_wake_up");
  EXPECT_EQ(app.session.start_url, L"");
  EXPECT_EQ(app.session.session_id, "s1");
  EXPECT_EQ(app.session.server_host, "127.0.0.1:9");
  EXPECT_EQ(app.session.url_application, "fenwix");
  EXPECT_EQ(window.calls, std::vector<std::wstring>{L"iconize false"});
}

// The same URL is used throughout, so the state alone decides. Initial, downloading and checking
// bring the window back; stopped runs the checks, which end in the connection box.
TEST_F(wake_up_test, states_that_bring_the_window_back_and_the_one_that_checks_again) {
  for (const launcher_state state : {launcher_state::initial, launcher_state::downloading, launcher_state::checking}) {
    app.status.state = state;
    window.calls.clear();
    handle_wake_up(app, url);
    EXPECT_EQ(window.calls, std::vector<std::wstring>{L"iconize false"});
  }
  EXPECT_FALSE(checks_ran());
  app.status.state = launcher_state::stopped;
  window.calls.clear();
  handle_wake_up(app, url);
  EXPECT_TRUE(checks_ran());
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"could not connect to server, has your session expired?");
}

// The system names a running image by its own route to the file: only the tail after the
// expected path's drive or root has to agree.
TEST(earlier_game, an_image_is_the_program_when_it_ends_with_the_path_after_its_root) {
  const std::wstring s(1, platform::path_separator());
  const std::wstring tail = L"Program Files" + s + L"Velqo" + s + L"fenwix" + s + L"2010060101" + s + L"fenwix.exe";
  // The drive and the separator after it are what the comparison drops; the tail is what an image
  // has to end with.
  const std::wstring expected = L"C:" + s + tail;
  const struct {
    std::wstring image;
    bool running;
  } rows[] = {
      {expected, true},
      {s + L"Device" + s + L"HarddiskVolume1" + s + tail, true},
      {s + L"mnt" + s + L"overlay" + s + L"C:" + s + tail, true},
      {s + L"Device" + s + L"HarddiskVolume1" + s + L"PROGRAM FILES" + s + L"Velqo" + s + L"Fenwix" + s + L"2010060101" +
           s + L"fenwix.exe",
       true},
      {s + L"Device" + s + L"HarddiskVolume1" + s + L"Program Files" + s + L"Velqo" + s + L"fenwix" + s + L"2010050101" +
           s + L"fenwix.exe",
       false},
      {s + L"usr" + s + L"bin" + s + L"sleep", false},
      {L"fenwix.exe", false},
      {L"", false},
  };
  // Case does not count, so PROGRAM FILES and Fenwix still match. The version folder does:
  // 2010050101 is not 2010060101. A bare fenwix.exe is shorter than the tail and fails too.
  for (const auto& row : rows) EXPECT_EQ(image_is_program(row.image, expected), row.running) << narrow(row.image);
  // Any text ends with an empty tail, so an empty expected path needs its own answer: it matches
  // nothing.
  EXPECT_FALSE(image_is_program(expected, L""));
}

TEST_F(wake_up_test, game_running_checks_the_process_table) {
  // The game as the launch built it: the version folder's executable, a real process.
  const fs::path folder = fs::path(app.paths.application_path) / "2010060101";
  fs::create_directories(folder);
  // A copy rather than a link: the system would name a linked program by its target, /bin/sleep,
  // and the image would not match the version folder.
  fs::copy_file("/bin/sleep", folder / "fenwix.exe");
  platform::process_info game;
  long error = 0;
  // Sleeps for 30 seconds, which leaves time for the checks below and ends the process by itself
  // if the test stops early.
  ASSERT_TRUE(platform::start_process((folder / "fenwix.exe").wstring(), {L"30"}, folder.wstring(), game, error));
  app.status.state = launcher_state::game_running;
  // The test keeps game as well: it needs the process id to put back later and the handle to wait
  // on.
  app.game.game_process = {game.process_handle, game.thread_handle, game.process_id, game.thread_id};
  EXPECT_EQ(earlier_game_state(app), earlier_game::running);
  handle_wake_up(app, url);
  // While the game runs, a wake-up neither brings the window back nor runs the checks.
  EXPECT_TRUE(window.calls.empty());
  EXPECT_FALSE(checks_ran());

  // Another program under the game's process id does not count.
  app.game.game_process.process_id = static_cast<std::uint32_t>(::getpid());
  // The test's own process is certainly alive, so a look at the id alone would say running. The
  // image behind the id is compared too, which gives ended.
  EXPECT_EQ(earlier_game_state(app), earlier_game::ended);

  // Once the game has ended, the checks run again.
  app.game.game_process.process_id = game.process_id;
  ::kill(static_cast<pid_t>(game.process_id), SIGKILL);
  std::uint32_t code = 0;
  // kill only sends the signal, and a child that has ended stays in the process table until it is
  // waited for. Without this wait the next check could still find the process.
  ASSERT_TRUE(platform::wait_process(game, code));
  EXPECT_EQ(earlier_game_state(app), earlier_game::ended);
  handle_wake_up(app, url);
  EXPECT_TRUE(checks_ran());
}

}  // namespace
}  // namespace launcher
