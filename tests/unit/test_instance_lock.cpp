// What the single instance needs of this system beyond the portable interface tests: locks that
// end with a killed holder, no lock through a link, asking for a lock without taking it, the
// private runtime folder and its fallbacks.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_lock.h"
#include "platform/folders.h"
#include "platform/local_socket.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::lock_result;
using clock_type = std::chrono::steady_clock;

// TMPDIR for one scope; the previous value comes back afterwards.
class temp_folder_set {
 public:
  explicit temp_folder_set(const std::filesystem::path& folder) {
    if (const char* value = std::getenv("TMPDIR")) previous_ = value;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~temp_folder_set() {
    if (previous_.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", previous_.c_str(), 1);
    }
  }

 private:
  std::string previous_;
};

class instance_lock_test : public testing::sandbox_test {
 protected:
  lock_result try_lock(std::unique_ptr<platform::file_lock>& lock, int wait_ms = 0) {
    long error = 0;
    return platform::lock_file(path.wstring(), wait_ms, lock, error);
  }
  fs::path path = home.path() / "instance.lock";
};

TEST_F(instance_lock_test, held_is_asked_without_taking_the_lock) {
  EXPECT_FALSE(platform::file_lock_held(path.wstring()));  // no file
  std::unique_ptr<platform::file_lock> lock;
  ASSERT_EQ(try_lock(lock), lock_result::taken);
  EXPECT_TRUE(platform::file_lock_held(path.wstring()));
  EXPECT_FALSE(platform::file_lock_held(path.wstring(), true));  // held by this process
  // Another file on the same device is not this one.
  std::unique_ptr<platform::file_lock> other;
  long error = 0;
  ASSERT_EQ(platform::lock_file((home.path() / "other.lock").wstring(), 0, other, error), lock_result::taken);
  other.reset();
  EXPECT_FALSE(platform::file_lock_held((home.path() / "other.lock").wstring()));
  lock.reset();
  EXPECT_FALSE(platform::file_lock_held(path.wstring()));
}

TEST_F(instance_lock_test, released_when_the_holder_is_killed) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<platform::file_lock> lock;
    long error = 0;
    const char state = platform::lock_file(path.wstring(), 0, lock, error) == lock_result::taken ? '1' : '0';
    (void)!::write(ready[1], &state, 1);
    ::pause();
    ::_exit(0);
  }
  char state = 0;
  ASSERT_EQ(::read(ready[0], &state, 1), 1);
  ASSERT_EQ(state, '1');
  std::unique_ptr<platform::file_lock> lock;
  EXPECT_EQ(try_lock(lock), lock_result::held_elsewhere);
  EXPECT_TRUE(platform::file_lock_held(path.wstring(), true));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(try_lock(lock), lock_result::taken);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(instance_lock_test, never_through_a_link) {
  fs::create_symlink(home.path() / "elsewhere.lock", path);
  std::unique_ptr<platform::file_lock> lock;
  long error = 0;
  EXPECT_EQ(platform::lock_file(path.wstring(), 0, lock, error), lock_result::failed);
  EXPECT_EQ(error, ELOOP);
  EXPECT_FALSE(fs::exists(home.path() / "elsewhere.lock"));
}

// The candidates in their order, each passed over for what is wrong with it. Only root can give a
// folder to another user; elsewhere those rows are left out.
TEST(runtime_folder, only_a_private_folder_is_used_and_a_bad_one_never_blocks) {
  using problem = platform::runtime_folder_problem;
  const std::wstring socket = L"velqo_launcher_ipc_service";
  struct folder_case {
    const char* name;
    // Prepares the sandbox (XDG_RUNTIME_DIR is `run`, VELQO_HOME is `home`); false: not here.
    bool (*prepare)(const fs::path& run, const fs::path& home);
    const char* used;  // relative to the sandbox's root; "" for a random folder in TMPDIR
    std::vector<std::pair<const char*, problem>> passed_over;
  };
  const folder_case cases[] = {
      {"the session's runtime folder", [](const fs::path&, const fs::path&) { return true; }, "run/velqo", {}},
      {"no session folder",
       [](const fs::path& run, const fs::path&) { return fs::remove(run); },
       "home/runtime",
       {{"run", problem::cannot_create}}},
      {"a session folder open to others",
       [](const fs::path& run, const fs::path&) { return fs::permissions(run, fs::perms(0755)), true; },
       "home/runtime",
       {{"run", problem::open_to_others}}},
      {"velqo in it is a link",
       [](const fs::path& run, const fs::path& home) {
         fs::create_directory_symlink(home, run / "velqo");
         return true;
       },
       "home/runtime",
       {{"run/velqo", problem::not_a_folder}}},
      {"velqo in it is open to the group",
       [](const fs::path& run, const fs::path&) {
         fs::create_directory(run / "velqo");
         fs::permissions(run / "velqo", fs::perms(0770));
         return true;
       },
       "home/runtime",
       {{"run/velqo", problem::open_to_others}}},
      {"velqo in it is another user's",
       [](const fs::path& run, const fs::path&) {
         fs::create_directory(run / "velqo");
         fs::permissions(run / "velqo", fs::perms(0700));
         return ::chown((run / "velqo").c_str(), 65534, 65534) == 0;
       },
       "home/runtime",
       {{"run/velqo", problem::other_owner}}},
      {"and so is the one in VELQO_HOME",
       [](const fs::path& run, const fs::path& home) {
         fs::remove(run);
         fs::create_directory(home / "runtime");
         fs::permissions(home / "runtime", fs::perms(0700));
         return ::chown((home / "runtime").c_str(), 65534, 65534) == 0;
       },
       "",
       {{"run", problem::cannot_create}, {"home/runtime", problem::other_owner}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::sandbox_home sandbox;
    const fs::path root = sandbox.path() / "case";
    for (const char* folder : {"run", "home", "tmp"}) {
      fs::create_directories(root / folder);
      fs::permissions(root / folder, fs::perms::owner_all);
    }
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("VELQO_HOME", (root / "home").c_str(), 1);
    const temp_folder_set temp(root / "tmp");
    if (c.prepare(root / "run", root / "home")) {
      std::wstring folder;
      std::vector<platform::passed_over_folder> passed_over;
      EXPECT_EQ(platform::runtime_folder(folder, socket, passed_over), problem::none);
      if (*c.used != '\0') {
        EXPECT_EQ(folder, (root / c.used).wstring());
      } else {
        EXPECT_EQ(fs::path(folder).parent_path(), root / "tmp");
      }
      EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
      ASSERT_EQ(passed_over.size(), c.passed_over.size());
      for (std::size_t i = 0; i < passed_over.size(); ++i) {
        EXPECT_EQ(passed_over[i].folder, (root / c.passed_over[i].first).wstring());
        EXPECT_EQ(passed_over[i].problem, c.passed_over[i].second);
      }
    }
  }
}

// A socket path in VELQO_HOME too long for the system: a folder with a random name, found again
// through the record, and replaced when it is no longer private.
TEST(runtime_folder, random_folder_found_through_its_record) {
  testing::sandbox_home sandbox;
  const temp_folder_set temp(sandbox.path());
  ::unsetenv("XDG_RUNTIME_DIR");
  const fs::path home = sandbox.path() / std::string(100, 'h');
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all);
  ::setenv("VELQO_HOME", home.c_str(), 1);
  const std::wstring socket = L"velqo_launcher_ipc_service";
  std::wstring first;
  std::vector<platform::passed_over_folder> passed_over;
  ASSERT_EQ(platform::runtime_folder(first, socket, passed_over), platform::runtime_folder_problem::none);
  EXPECT_EQ(fs::path(first).parent_path(), sandbox.path());
  ASSERT_EQ(passed_over.size(), 1u);
  EXPECT_EQ(passed_over[0].problem, platform::runtime_folder_problem::address_too_long);
  EXPECT_EQ(testing::read_file(home / "runtime-folder"), fs::path(first).string() + "\n");

  std::wstring again;
  ASSERT_EQ(platform::runtime_folder(again, socket, passed_over), platform::runtime_folder_problem::none);
  EXPECT_EQ(again, first);

  // Opened to others (as a folder someone else made under that name would be): a new one.
  fs::permissions(first, fs::perms(0777));
  passed_over.clear();
  std::wstring replaced;
  ASSERT_EQ(platform::runtime_folder(replaced, socket, passed_over), platform::runtime_folder_problem::none);
  EXPECT_NE(replaced, first);
  ASSERT_EQ(passed_over.size(), 2u);
  EXPECT_EQ(passed_over[1].folder, first);
  EXPECT_EQ(passed_over[1].problem, platform::runtime_folder_problem::open_to_others);
  EXPECT_EQ(testing::read_file(home / "runtime-folder"), fs::path(replaced).string() + "\n");

  // A record naming a private folder of ours inside a folder where others may move it away and
  // put theirs in its stead: judged with the folders above it, and passed over; so is a record
  // that names no folder.
  const fs::path open_parent = sandbox.path() / "open";
  fs::create_directories(open_parent / "velqo-ours");
  fs::permissions(open_parent / "velqo-ours", fs::perms::owner_all);
  fs::permissions(open_parent, fs::perms(0777));
  struct record_case {
    std::string text;
    std::wstring passed_over;
    platform::runtime_folder_problem problem;
  };
  const record_case records[] = {
      {(open_parent / "velqo-ours").string() + "\n", open_parent.wstring(), platform::runtime_folder_problem::open_to_others},
      {"velqo-somewhere\n", (home / "runtime-folder").wstring(), platform::runtime_folder_problem::not_a_folder},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.text);
    {
      std::ofstream(home / "runtime-folder", std::ios::trunc) << r.text;
    }
    passed_over.clear();
    std::wstring chosen;
    ASSERT_EQ(platform::runtime_folder(chosen, socket, passed_over), platform::runtime_folder_problem::none);
    EXPECT_EQ(fs::path(chosen).parent_path(), sandbox.path());
    ASSERT_EQ(passed_over.size(), 2u);
    EXPECT_EQ(passed_over[1].folder, r.passed_over);
    EXPECT_EQ(passed_over[1].problem, r.problem);
  }

  // A launcher folder that others can write cannot hold the user's private things.
  fs::permissions(home, fs::perms(0777));
  std::wstring refused;
  EXPECT_EQ(platform::runtime_folder(refused, socket, passed_over), platform::runtime_folder_problem::open_to_others);
  EXPECT_EQ(refused, home.wstring());
}

TEST(local_socket, address_length) {
  EXPECT_TRUE(platform::fits_local_socket_address(std::wstring(107, L'a')));
  EXPECT_FALSE(platform::fits_local_socket_address(std::wstring(108, L'a')));
}

}  // namespace
}  // namespace launcher
