// Installed-application records in the registry store, and the launch settings the game's start
// reads whenever a record's key opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/application_core.h"
#include "flows/game_start.h"
#include "install/installed_records.h"
#include "registry/registry.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

class records_test : public testing::sandbox_test {
 protected:
  // The version is text, not a number, so a test can also make subkeys that are no version at all.
  // With with_value false the key exists but holds no value. A failed ASSERT here ends only this
  // helper, and the calling test runs on.
  void add_record(const std::wstring& version, const std::wstring& value, bool with_value = true) {
    const std::wstring key = L"Velqo\\Applications\\Fenwix\\" + version;
    create_key(registry_root::classes_root, key);
    if (with_value) {
      ASSERT_TRUE(write_string(registry_root::classes_root, key, L"", value));
    }
  }
};

TEST_F(records_test, written_record_is_found_whatever_the_case_of_the_name) {
  write_installed_record("fenwix", 2009033101, L"");
  EXPECT_TRUE(is_version_installed("Fenwix", 2009033101));
  EXPECT_FALSE(is_version_installed("Fenwix", 2009033102));
  // The latest version comes back as a number; -1, as at the end of this test, means that no
  // version was found.
  EXPECT_EQ(latest_installed_version("Fenwix"), 2009033101);
  std::vector<std::wstring> versions;
  list_installed_versions("Fenwix", versions);
  EXPECT_EQ(versions, std::vector<std::wstring>{L"2009033101"});
  remove_installed_record(L"Fenwix", L"2009033101");
  EXPECT_FALSE(is_version_installed("Fenwix", 2009033101));
  EXPECT_EQ(latest_installed_version("Fenwix"), -1);
}

TEST_F(records_test, incomplete_record_counts_for_latest_but_not_as_installed) {
  add_record(L"2009033101", L"downloading");
  // A key alone is enough for the latest version: this one has no value, yet its 2009040101 wins
  // over 2009033101.
  add_record(L"2009040101", L"", false);
  EXPECT_FALSE(is_version_installed("Fenwix", 2009033101));
  EXPECT_FALSE(is_version_installed("Fenwix", 2009040101));
  EXPECT_EQ(latest_installed_version("Fenwix"), 2009040101);
  // Text around the word does no harm, while "downloading" above fails although it begins with the
  // same "download".
  add_record(L"2009050101", L"fully downloaded.");  // a substring test
  EXPECT_TRUE(is_version_installed("Fenwix", 2009050101));
}

TEST_F(records_test, launch_settings_load_only_when_the_record_key_opens) {
  testing::fake_clock clock;
  application_core app{clock};
  // No application key: nothing is loaded or written.
  bool key_opened = true;
  // key_opened starts as true, so the false checked next must have been written by the call.
  EXPECT_FALSE(is_version_installed("Fenwix", 1, &key_opened));
  EXPECT_FALSE(key_opened);
  EXPECT_FALSE(version_ready_to_launch(app, "Fenwix", 1));
  EXPECT_EQ(latest_installed_version("Fenwix"), -1);
  std::wstring value;
  // The failed calls above must not have created the setting as a side effect.
  EXPECT_FALSE(read_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"heartbeat", value));

  // With the key, missing settings are written back with the current values.
  app.game.launch.heartbeat = L"20000";
  app.game.launch.fullscreen = L"no";
  add_record(L"7", L"nothing");
  // The two results are separate: the key opens, but its value "nothing" does not count as
  // installed.
  EXPECT_FALSE(is_version_installed("Fenwix", 7, &key_opened));
  EXPECT_TRUE(key_opened);
  // Still not ready, but this call gets app and the record's key opens, so the settings are
  // synchronised before it returns false. They are kept in the application's key, not in the
  // version's.
  EXPECT_FALSE(version_ready_to_launch(app, "Fenwix", 7));
  ASSERT_TRUE(read_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"heartbeat", value));
  EXPECT_EQ(value, L"20000");
  // A stored value replaces the member.
  ASSERT_TRUE(write_string(registry_root::classes_root, L"Velqo\\Applications\\fenwix", L"fullscreen", L"yes"));
  // The member still holds "no" from above until this call reads the stored "yes".
  EXPECT_FALSE(version_ready_to_launch(app, "Fenwix", 7));
  EXPECT_EQ(app.game.launch.fullscreen, L"yes");
}

TEST_F(records_test, a_non_numeric_subkey_ends_the_search_for_the_latest) {
  add_record(L"2009033101", L"downloaded");
  add_record(L"beta", L"downloaded");        // enumerates after the digits
  add_record(L"2009040101", L"downloaded");  // enumerates before "beta"
  EXPECT_EQ(latest_installed_version("Fenwix"), 2009040101);
  // Its sixth character, 3, sorts before the 4 in 2009040101, so the search meets this name first.
  add_record(L"2009033101x", L"downloaded");
  // Enumeration by name: 2009033101, 2009033101x -> stops; 2009040101 is never seen.
  EXPECT_EQ(latest_installed_version("Fenwix"), 2009033101);
}

TEST_F(records_test, writing_the_record_removes_the_torrent_and_resume_files) {
  struct files_case {
    std::string torrent;
    std::string resume;
  };
  const files_case cases[] = {
      {"2009033101.torrent", "2009033101.fastresume"},
      {"package", "package.fastresume"},
  };
  for (const auto& c : cases) {
    const fs::path torrent = home.path() / c.torrent;
    const fs::path resume = home.path() / c.resume;
    // The temporary stream closes at the end of the statement, so the file is complete and no
    // longer open when the record is written.
    std::ofstream(torrent) << "t";
    std::ofstream(resume) << "r";
    write_installed_record("fenwix", 2009033101, torrent.wstring());
    EXPECT_FALSE(fs::exists(torrent)) << c.torrent;
    EXPECT_FALSE(fs::exists(resume)) << c.resume;
  }
}

}  // namespace
}  // namespace launcher
