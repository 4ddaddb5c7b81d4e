// The registry store under real processes: writers killed in the middle of a write, two writers
// at once, read-only and damaged store files, and the velqo-reg tool end to end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "platform/registry_store.h"
#include "registry/registry.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::registry_error::success;
using testing::binary_dir;
using testing::sandbox_test;

fs::path tool_path() { return binary_dir() / "tools/velqo-reg/velqo-reg"; }
fs::path stress_path() { return binary_dir() / "tools/velqo-reg/velqo-reg-stress"; }

// A child process started from an argument vector with its standard output on a pipe.
class child_process {
 public:
  // Both pipes exist before the fork so that the child inherits them. The child puts the write
  // ends on descriptors 1 and 2 and closes the originals, the parent keeps the read ends, and a
  // program that cannot be started shows up as exit status 127.
  explicit child_process(const std::vector<std::string>& args, bool capture_stderr = false) {
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::close(err[0]);
      ::close(err[1]);
      // This runs in the child, which has its own copy of args, so the pointers stay valid up to
      // execv. The list must end with a null pointer, and args[0] is both the program's path and
      // its own argument zero.
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends by now. If it still held one, read would never report
    // the end of the stream, and finish would wait out its whole budget even after the child had
    // exited.
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  // A test that leaves early through an ASSERT still gets its child killed and reaped here, so no
  // writer goes on touching the store. After wait has run the pid is left alone, because the
  // system may have given it to another process.
  ~child_process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }

  // Reads what is available until `until` holds or the budget runs out; false on time-out.
  template <typename Until>
  bool read_until(Until&& until, std::chrono::milliseconds budget) {
    // The deadline is fixed once on the steady clock, so output arriving in small pieces cannot
    // stretch the budget and a change of the system time has no effect.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (!until()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      // A time-out and an interrupted poll both go back to the top of the loop, where the
      // condition and then the deadline decide. A descriptor of -1 is ignored by poll, so one
      // closed stream does not disturb waiting on the other.
      if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
      bool open = false;
      // Both streams are drained in each pass. Reading only one could leave the child blocked on a
      // full pipe for the other, and neither side would move again.
      open |= drain(fds[0], out_fd_, out);
      open |= drain(fds[1], err_fd_, err);
      // With both streams at their end nothing more can arrive, so a condition that still does not
      // hold fails at once instead of using up the budget. For finish the condition is exactly
      // this state, hence the second look at it.
      if (!open && !until()) return false;
    }
    return true;
  }

  // Reads both streams to their end and waits for the exit; -1 on time-out, 128+signal when killed.
  int finish(std::chrono::milliseconds budget) {
    // Reading comes before waiting because a child with more output than a pipe holds cannot exit
    // until someone reads it. On a time-out the child is killed first, so that the wait below
    // returns.
    const bool done = read_until([this] { return out_fd_ < 0 && err_fd_ < 0; }, budget);
    if (!done) ::kill(pid_, SIGKILL);
    const int status = wait();
    return done ? status : -1;
  }

  int wait() {
    int status = 0;
    // Only an interrupted waitpid is repeated.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    // A child ended by SIGKILL, signal 9, yields 137, the shell's convention. WEXITSTATUS has a
    // meaning only for a normal exit, so the signal case has to be tested first.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  std::string out;
  std::string err;

 private:
  // Makes at most one read per call and returns whether the stream is still open. A stream without
  // an event counts as open. At the end of the stream, or on a read error, it closes the
  // descriptor and sets it to -1 through the reference, which is what finish waits for.
  bool drain(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0) return false;
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    ::close(fd);
    fd = -1;
    return false;
  }

  // A descriptor of -1 means not opened or already closed; drain, read_until and the destructor
  // all go by that.
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
};

struct tool_result {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool to its end with its own path put in front of the arguments. A status of -1 means
// it did not finish within 30 seconds, and the output gathered until then is still returned.
tool_result velqo_reg(std::vector<std::string> args) {
  args.insert(args.begin(), tool_path().string());
  child_process child(args);
  const int status = child.finish(std::chrono::seconds(30));
  return {status, child.out, child.err};
}

// The text velqo-reg-stress writes as value i.
std::wstring stress_text(long long i, std::size_t size) {
  // For i = 12 and size = 10 the start "value 12 " has 9 characters, and one digit 12 % 10 = 2
  // makes it "value 12 2". A start already longer than size is not cut.
  std::wstring text = L"value " + std::to_wstring(i) + L" ";
  while (text.size() < size) text += std::to_wstring(i % 10);
  return text;
}

// Values are spread over 16 keys, so 3, 19 and 35 all go to k3. Their names v3, v19 and v35
// differ, so no value replaces an earlier one and every number can still be read back at the end.
std::wstring stress_key(const std::wstring& prefix, long long i) { return L"Stress\\" + prefix + L"\\k" + std::to_wstring(i % 16); }

// Every line the writer printed is a write that has committed.
long long last_committed(const std::string& out) {
  // Only lines closed by a newline count. From "12\n13\n1" the result is 13, because the kill may
  // have cut the last number short. Without a complete line the result is -1, which is below any
  // first number.
  long long last = -1;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    last = std::stoll(out.substr(start, nl - start));
  }
  return last;
}

// Both ends of the range are included. The ASSERTs leave only this helper, at the first lost or
// altered value, so one break does not produce thousands of messages, but the calling test runs
// on.
void expect_values(const std::wstring& prefix, long long first, long long last, std::size_t size) {
  for (long long i = first; i <= last; ++i) {
    std::wstring text;
    ASSERT_EQ(platform::reg_query_string(registry_root::classes_root, stress_key(prefix, i), L"v" + std::to_wstring(i), text, SIZE_MAX),
              success)
        << "value " << i << " was committed and is lost";
    ASSERT_EQ(text, stress_text(i, size)) << "value " << i;
  }
}

void expect_store_whole() {
  std::string detail;
  EXPECT_TRUE(platform::reg_verify_store(detail)) << detail;
}

using registry_store_test = sandbox_test;

TEST_F(registry_store_test, a_writer_killed_at_random_moments_never_damages_the_store) {
  ASSERT_TRUE(fs::exists(stress_path())) << "build the velqo-reg-stress target";
  constexpr std::size_t size = 2000;
  // The fixed seed repeats the same series of delays in each run. Where in a write the kill lands
  // still depends on scheduling.
  std::mt19937 random(20090331);
  long long next = 0;
  int killed_mid_run = 0;
  for (int round = 0; round < 30; ++round) {
    // The arguments are prefix, first number, count and text size. With a count of 0 the writer
    // has to keep going until it is killed, since a writer that ends by itself fails the check for
    // 137 below.
    child_process writer({stress_path().string(), "kill", std::to_string(next), "0", std::to_string(size)});
    // The delay starts only after the first printed line, so each round has at least one committed
    // write, and the kill falls among writes rather than into the program's start.
    ASSERT_TRUE(writer.read_until([&] { return writer.out.find('\n') != std::string::npos; }, std::chrono::seconds(20)))
        << "the writer did not start: " << writer.err;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random)));
    ::kill(writer.pid(), SIGKILL);
    // Lines still in the pipe outlive the killed process. They are read to the end here, so
    // writer.out holds each line that was printed before the kill.
    const int status = writer.finish(std::chrono::seconds(20));
    ASSERT_EQ(status, 128 + SIGKILL) << writer.err;
    // This look must come before the store is opened again: SQLite rolls back a journal left by a
    // dead writer when it next reads the database, and the file would then normally be gone.
    if (fs::exists(platform::registry_store_path() + L"-journal")) ++killed_mid_run;
    const long long last = last_committed(writer.out);
    ASSERT_GE(last, next);
    expect_store_whole();
    expect_values(L"kill", next, last, size);
    // The writer may have committed last + 1 and died before printing it. The next round starts at
    // that number and writes the same text to the same place, so the overlap does no harm.
    next = last + 1;
  }
  // Each round checked only its own numbers. This pass over all of them shows that later kills and
  // recoveries did not take away values from earlier rounds.
  expect_values(L"kill", 0, next - 1, size);
  expect_store_whole();
  std::printf("[          ] %lld writes committed over 30 kills; %d kills left a journal behind\n", next, killed_mid_run);
}

TEST_F(registry_store_test, two_processes_writing_at_once_both_succeed) {
  ASSERT_TRUE(fs::exists(stress_path())) << "build the velqo-reg-stress target";
  constexpr long long count = 300;
  // Both writers are started before either is waited for, so their writes compete for one store
  // file. Different prefixes keep their keys apart, and each result can be checked as if the other
  // had not run.
  child_process a({stress_path().string(), "a", "0", std::to_string(count), "300"});
  child_process b({stress_path().string(), "b", "0", std::to_string(count), "300"});
  // While a is read to its end, b's output waits in its pipe. The numbers 0 to 299, one to a line,
  // take 1090 bytes, which fits, so b is not held up by it.
  EXPECT_EQ(a.finish(std::chrono::seconds(90)), 0) << a.err;
  EXPECT_EQ(b.finish(std::chrono::seconds(90)), 0) << b.err;
  EXPECT_EQ(last_committed(a.out), count - 1);
  EXPECT_EQ(last_committed(b.out), count - 1);
  expect_values(L"a", 0, count - 1, 300);
  expect_values(L"b", 0, count - 1, 300);
  expect_store_whole();
}

class read_only_store_test : public sandbox_test {
 protected:
  void SetUp() override {
    // The store has to be created and filled while the sandbox is still writable; the tests take
    // the permissions away afterwards.
    create_key(registry_root::classes_root, L"Velqo\\Launcher");
    ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\Launcher", L"max_upload_rate", L"5"));
  }
  static void expect_writes_denied_and_reads_working() {
    EXPECT_EQ(platform::reg_set_string(registry_root::classes_root, L"Velqo\\Launcher", L"max_upload_rate", L"6"),
              platform::registry_error::access_denied);
    EXPECT_EQ(platform::reg_create_key(registry_root::classes_root, L"Velqo\\Other"), platform::registry_error::access_denied);
    EXPECT_EQ(platform::reg_delete_tree(registry_root::classes_root, L"Velqo"), platform::registry_error::access_denied);
    ::testing::internal::CaptureStdout();
    // Only this call is captured, because its exact output is compared: the system message with
    // its own line ending, followed by one more newline.
    EXPECT_FALSE(write_string(registry_root::classes_root, L"Velqo\\Launcher", L"max_upload_rate", L"6"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Formatted message: Access is denied.\r\n\n");
    int value = 0;
    // Reading 5 rather than 6 shows that the refused writes changed nothing and that the refused
    // tree deletion left the key in place.
    ASSERT_TRUE(read_number(L"Velqo\\Launcher", L"max_upload_rate", value));
    EXPECT_EQ(value, 5);

    // The same rules are checked from a second process, which opens the store itself: the change
    // is refused with status 1 and the query still works.
    const auto result = velqo_reg({"add", "HKCR\\Velqo\\Launcher", "/v", "max_upload_rate", "/d", "7", "/f"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ERROR: Access is denied.\n");
    EXPECT_EQ(velqo_reg({"query", "HKCR\\Velqo\\Launcher", "/v", "max_upload_rate"}).status, 0);
  }
};

TEST_F(read_only_store_test, a_read_only_store_file_refuses_writes_with_access_denied) {
  const fs::path file = home.path() / "registry.sqlite";
  // Permission bits do not hold back root, so both read-only tests need an ordinary user.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  expect_writes_denied_and_reads_working();
}

TEST_F(read_only_store_test, a_read_only_folder_refuses_writes_with_access_denied) {
  // The file itself stays writable here, but SQLite cannot create its journal beside it. The
  // execute bit stays, since without it the file could not even be opened for reading.
  fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
  expect_writes_denied_and_reads_working();
}

TEST_F(registry_store_test, a_damaged_store_is_reported_and_kept_as_it_is) {
  const fs::path file = home.path() / "registry.sqlite";
  {
    // The inner scope closes the stream, so the whole text is on disk before the bytes are read
    // for the later comparison.
    std::ofstream garbage(file, std::ios::binary);
    for (int i = 0; i < 512; ++i) garbage << "not a registry " << i << '\n';
  }
  const std::string before = testing::read_file(file);

  ::testing::internal::CaptureStderr();
  // Readers see a damaged store as one without the key, so they need no extra error case. Writers
  // get bad_database, which keeps them from starting a new store over the damaged one.
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L"Velqo"), platform::registry_error::file_not_found);
  std::wstring text;
  EXPECT_EQ(platform::reg_query_string(registry_root::classes_root, L"Velqo", L"", text, 512), platform::registry_error::file_not_found);
  EXPECT_EQ(platform::reg_create_key(registry_root::classes_root, L"Velqo"), platform::registry_error::bad_database);
  EXPECT_EQ(platform::reg_set_string(registry_root::classes_root, L"", L"x", L"1"), platform::registry_error::bad_database);
  // The capture spans all four calls, so it does not matter which of them prints the message.
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostic.find("is damaged"), std::string::npos) << diagnostic;
  EXPECT_NE(diagnostic.find(file.string()), std::string::npos) << diagnostic;

  std::string detail;
  EXPECT_FALSE(platform::reg_verify_store(detail));

  const auto query = velqo_reg({"query", "HKCR\\Velqo"});
  EXPECT_EQ(query.status, 1);
  EXPECT_NE(query.err.find("is damaged"), std::string::npos) << query.err;
  const auto add = velqo_reg({"add", "HKCR\\Velqo", "/ve", "/d", "x"});
  EXPECT_EQ(add.status, 1);
  EXPECT_NE(add.err.find("damaged; it was left as it is"), std::string::npos) << add.err;
  EXPECT_EQ(velqo_reg({"check"}).status, 1);

  // The comparison comes last, after two direct write attempts and the tool's add and check, so a
  // change by any of them shows.
  EXPECT_EQ(testing::read_file(file), before) << "the damaged store was overwritten";
}

TEST_F(registry_store_test, a_sqlite_file_of_another_program_is_not_taken_for_a_store) {
  const fs::path file = home.path() / "registry.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // This is a sound SQLite database that merely lacks the registry's content, so the store has to
  // recognise its own files and not just readable ones.
  ASSERT_EQ(::sqlite3_exec(db, "CREATE TABLE other(x); INSERT INTO other VALUES(1);", nullptr, nullptr, nullptr), SQLITE_OK);
  ::sqlite3_close(db);
  const std::string before = testing::read_file(file);

  ::testing::internal::CaptureStderr();
  // The empty path names the root itself, and even that is reported as not found in a foreign
  // file.
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L""), platform::registry_error::file_not_found);
  EXPECT_EQ(platform::reg_create_key(registry_root::classes_root, L"Velqo"), platform::registry_error::bad_database);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a registry store"), std::string::npos);
  EXPECT_EQ(testing::read_file(file), before);
}

class velqo_reg_test : public sandbox_test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(tool_path())) << "build the velqo-reg target"; }
  // The ASSERT ends only this helper. After a failed command the test goes on, and later checks
  // may fail as a consequence, so the first failure is the one to read.
  static void ok(const std::vector<std::string>& args) {
    const auto r = velqo_reg(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "The operation completed successfully.\n");
  }
};

TEST_F(velqo_reg_test, adds_queries_and_exports_keys_and_values) {
  // Without /v the data goes to the default value, with or without /ve, and /v without /d stores
  // empty text. Missing parent keys such as shell and open are created on the way.
  ok({"add", "HKCR\\Velqo", "/ve", "/d", "URL:Velqo Protocol"});
  ok({"add", "HKCR\\Velqo", "/v", "URL Protocol", "/f"});
  ok({"add", "hkey_classes_root\\Velqo\\shell\\open\\command", "/d", "C:\\Program Files\\Velqo\\Launcher\\launcher.exe"});
  ok({"add", "HKCR\\Velqo\\Launcher", "/v", "max_upload_rate", "/t", "REG_SZ", "/d", "0"});
  // Key and value names match without regard to case, and the first spelling stays: the export
  // below still shows max_upload_rate, now with 50.
  ok({"add", "HKCR\\velqo\\launcher", "/v", "MAX_UPLOAD_RATE", "/d", "50"});  // overwrites without asking
  ok({"add", "HKLM\\SOFTWARE\\Velqo", "/v", "quote", "/d", "say \"hi\"\\"});

  // The launcher's own operations see what the tool wrote.
  std::wstring command;
  read_launcher_command(command);
  EXPECT_EQ(command, L"C:\\Program Files\\Velqo\\Launcher\\launcher.exe");
  int rate = 0;
  ASSERT_TRUE(read_number(L"Velqo\\Launcher", L"max_upload_rate", rate));
  EXPECT_EQ(rate, 50);

  // A plain query prints the key's own values and then the names of its direct subkeys, without
  // going into them.
  auto r = velqo_reg({"query", "HKCR\\Velqo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_CLASSES_ROOT\\Velqo\n"
            "    (Default)    REG_SZ    URL:Velqo Protocol\n"
            "    URL Protocol    REG_SZ    \n"
            "\n"
            "HKEY_CLASSES_ROOT\\Velqo\\Launcher\n"
            "HKEY_CLASSES_ROOT\\Velqo\\shell\n");

  // Here the names come back as typed in the command, not as stored.
  r = velqo_reg({"query", "hkcr\\velqo\\LAUNCHER", "/v", "Max_Upload_Rate"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "\nHKEY_CLASSES_ROOT\\velqo\\LAUNCHER\n    Max_Upload_Rate    REG_SZ    50\n\n");

  r = velqo_reg({"query", "HKCR\\Velqo", "/s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_CLASSES_ROOT\\Velqo\n"
            "    (Default)    REG_SZ    URL:Velqo Protocol\n"
            "    URL Protocol    REG_SZ    \n"
            "\n"
            "HKEY_CLASSES_ROOT\\Velqo\\Launcher\n"
            "    max_upload_rate    REG_SZ    50\n"
            "\n"
            "HKEY_CLASSES_ROOT\\Velqo\\shell\n"
            "\n"
            "HKEY_CLASSES_ROOT\\Velqo\\shell\\open\n"
            "\n"
            "HKEY_CLASSES_ROOT\\Velqo\\shell\\open\\command\n"
            "    (Default)    REG_SZ    C:\\Program Files\\Velqo\\Launcher\\launcher.exe\n"
            "\n");

  // With a value selected, keys that lack it are left out, so Launcher, shell and open do not
  // appear.
  r = velqo_reg({"query", "HKCR\\Velqo", "/ve", "/s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_CLASSES_ROOT\\Velqo\n"
            "    (Default)    REG_SZ    URL:Velqo Protocol\n\n"
            "HKEY_CLASSES_ROOT\\Velqo\\shell\\open\\command\n"
            "    (Default)    REG_SZ    C:\\Program Files\\Velqo\\Launcher\\launcher.exe\n\n");

  r = velqo_reg({"export"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[HKEY_CLASSES_ROOT]\n\n"
            "[HKEY_CLASSES_ROOT\\Velqo]\n"
            "@=\"URL:Velqo Protocol\"\n"
            "\"URL Protocol\"=\"\"\n\n"
            "[HKEY_CLASSES_ROOT\\Velqo\\Launcher]\n"
            "\"max_upload_rate\"=\"50\"\n\n"
            "[HKEY_CLASSES_ROOT\\Velqo\\shell]\n\n"
            "[HKEY_CLASSES_ROOT\\Velqo\\shell\\open]\n\n"
            "[HKEY_CLASSES_ROOT\\Velqo\\shell\\open\\command]\n"
            "@=\"C:\\\\Program Files\\\\Velqo\\\\Launcher\\\\launcher.exe\"\n\n"
            "[HKEY_LOCAL_MACHINE]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velqo]\n"
            "\"quote\"=\"say \\\"hi\\\"\\\\\"\n\n");
  EXPECT_EQ(velqo_reg({"export"}).out, r.out) << "export is not stable";

  r = velqo_reg({"check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(velqo_reg_test, deletes_values_and_whole_subtrees) {
  ok({"add", "HKCR\\Velqo\\Applications\\fenwix\\2009033101", "/v", "path", "/d", "x"});
  ok({"add", "HKCR\\Velqo\\Applications\\fenwix", "/v", "width", "/d", "800"});
  ok({"add", "HKCR\\Velqo\\Applications\\fenwix", "/v", "height", "/d", "600"});

  // The name is given in other case than it was stored. Height has to survive this step, or the
  // /va step below would have nothing to remove.
  ok({"delete", "HKCR\\Velqo\\Applications\\fenwix", "/v", "WIDTH", "/f"});
  std::wstring text;
  EXPECT_EQ(platform::reg_query_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"width", text, 512),
            platform::registry_error::file_not_found);
  ok({"delete", "HKCR\\Velqo\\Applications\\fenwix", "/va"});
  EXPECT_EQ(platform::reg_query_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"height", text, 512),
            platform::registry_error::file_not_found);
  // Removing all values of a key leaves its subkeys alone; only deleting the key itself takes the
  // tree below it.
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L"Velqo\\Applications\\fenwix\\2009033101"), success);

  // The whole branch goes, but the parent Velqo stays although it holds no values.
  ok({"delete", "HKCR\\velqo\\applications"});
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L"Velqo\\Applications"), platform::registry_error::file_not_found);
  EXPECT_EQ(platform::reg_open_key(registry_root::classes_root, L"Velqo"), success);
  expect_store_whole();
}

TEST_F(velqo_reg_test, failures_and_bad_arguments_exit_non_zero_with_a_message) {
  constexpr const char* missing = "ERROR: The system was unable to find the specified registry key or value.\n";
  struct row {
    std::vector<std::string> args;
    int status;
    const char* err;  // exact text, or nullptr when only a prefix "ERROR:" is checked
  };
  // Status 1 means a well-formed command that found nothing. Status 2 means the arguments were
  // refused: an unsupported root or type, an option without its text, an option that does not
  // belong to the command, or deletion of a whole root.
  const std::vector<row> rows = {
      {{"query", "HKCR\\Nothing"}, 1, missing},
      {{"query", "HKCR\\Nothing", "/v", "x"}, 1, missing},
      {{"delete", "HKCR\\Nothing"}, 1, missing},
      {{"delete", "HKLM\\Nothing", "/v", "x", "/f"}, 1, missing},
      {{"query", "HKCU\\Software"}, 2, nullptr},
      {{"query"}, 2, nullptr},
      {{"frobnicate", "HKCR\\Velqo"}, 2, nullptr},
      {{"add", "HKCR\\Velqo", "/t", "REG_DWORD", "/d", "1"}, 2, nullptr},
      {{"add", "HKCR\\Velqo", "/v"}, 2, nullptr},
      {{"query", "HKCR\\Velqo", "/d", "x"}, 2, nullptr},
      {{"delete", "HKCR"}, 2, nullptr},
  };
  for (const auto& r : rows) {
    const auto result = velqo_reg(r.args);
    EXPECT_EQ(result.status, r.status) << r.args[0];
    if (r.err != nullptr) {
      EXPECT_EQ(result.err, r.err);
    } else {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test.
      EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
    }
    EXPECT_EQ(result.out, "");
  }
  const auto none = velqo_reg({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage:"), std::string::npos);
  const auto help = velqo_reg({"/?"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("velqo-reg query  KEY [/v NAME | /ve] [/s]"), std::string::npos);
  // This holds only while nothing in the test or its SetUp writes to the store, so a row with a
  // successful add does not belong in the table.
  EXPECT_FALSE(fs::exists(home.path() / "registry.sqlite")) << "a failed command created the store";
}

}  // namespace
}  // namespace launcher
