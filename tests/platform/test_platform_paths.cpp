// Paths through the platform seam: separators, case-insensitive resolution that keeps the case
// on disk, folders made level by level, and the known folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folders.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Checks path handling on two levels. The path-text tests compare strings and need no disk, while
// the tests on this fixture make real folders and files below the sandbox's home and ask for them
// again in another case. Paths built with at() start with the home path, so an expected result
// covers that prefix as well as the part under test. The last tests cover the conversion between
// native bytes and wide text, and the folders the system reports.
class platform_paths : public testing::sandbox_test {
 protected:
  std::wstring at(const std::wstring& relative) const { return platform::join_path(home.path().wstring(), relative); }
};

TEST(platform_path_text, join_and_split_with_the_platform_separator) {
  // The separator is taken from the platform, so the same expectations hold with a slash or a
  // backslash.
  const std::wstring s(1, platform::path_separator());
  EXPECT_EQ(platform::join_path(L"a", L"b"), L"a" + s + L"b");
  EXPECT_EQ(platform::join_path(L"a" + s, L"b"), L"a" + s + L"b");
  // An empty left part adds no separator; otherwise a relative name would turn into a path from
  // the root.
  EXPECT_EQ(platform::join_path(L"", L"b"), L"b");
  EXPECT_EQ(platform::directory_part(L"a" + s + L"b" + s + L"c.txt"), L"a" + s + L"b");
  EXPECT_EQ(platform::file_name_part(L"a" + s + L"b" + s + L"c.txt"), L"c.txt");
  EXPECT_EQ(platform::directory_part(L"c.txt"), L"");
  EXPECT_EQ(platform::file_name_part(L"c.txt"), L"c.txt");
  EXPECT_EQ(platform::file_name_part(L"a" + s), L"");
}

TEST(platform_path_text, the_backslash_platform_reads_a_slash_as_a_separator_too) {
  // Elsewhere a backslash is an ordinary character in a name, so these expectations would not
  // hold.
  if (platform::path_separator() != L'\\') GTEST_SKIP() << "a slash is the only separator here";
  EXPECT_EQ(platform::directory_part(L"C:\\a/b"), L"C:\\a");
  EXPECT_EQ(platform::file_name_part(L"C:\\a/b"), L"b");
  // The trailing slash already separates the parts, so no backslash is added.
  EXPECT_EQ(platform::join_path(L"C:\\a/", L"b"), L"C:\\a/b");
}

TEST_F(platform_paths, resolution_keeps_the_case_on_disk_and_the_rest_as_written) {
  fs::create_directories(home.path() / "Fenwix" / "Data");
  const std::wstring s(1, platform::path_separator());
  // The two folders exist and take their case from disk; New.txt does not exist, so it stays as
  // written.
  EXPECT_EQ(platform::resolve_path(at(L"fenwix" + s + L"DATA" + s + L"New.txt")),
            at(L"Fenwix" + s + L"Data" + s + L"New.txt"));
  EXPECT_EQ(platform::resolve_path(at(L"Fenwix")), at(L"Fenwix"));
  EXPECT_TRUE(platform::directory_exists(at(L"FENWIX" + s + L"data")));
  EXPECT_FALSE(platform::file_exists(at(L"fenwix")));
  // Names with pattern characters are never matched against other names.
  EXPECT_EQ(platform::resolve_path(at(L"fenwi?")), at(L"fenwi?"));
  EXPECT_EQ(platform::resolve_path(L""), L"");
}

TEST_F(platform_paths, folders_are_made_level_by_level_and_files_removed) {
  const std::wstring s(1, platform::path_separator());
  const std::wstring deep = at(L"one" + s + L"two" + s + L"three");
  // Fails because the parents "one" and "two" are missing, so it has to run before
  // make_directory_path creates them.
  EXPECT_FALSE(platform::make_directory(deep));  // one level only
  EXPECT_TRUE(platform::make_directory_path(deep));
  EXPECT_TRUE(platform::directory_exists(deep));
  EXPECT_TRUE(platform::make_directory(deep));  // an existing folder is fine
  { std::ofstream(home.path() / "one" / "file.txt") << "x"; }
  // The folder on disk is "one", so the checks below also depend on case-insensitive lookup.
  const std::wstring file = at(L"ONE" + s + L"file.txt");
  EXPECT_TRUE(platform::file_exists(file));
  EXPECT_FALSE(platform::directory_exists(file));
  EXPECT_FALSE(platform::make_directory(file));  // a file stands there
  EXPECT_TRUE(platform::remove_file(file));
  EXPECT_FALSE(platform::file_exists(file));
  EXPECT_FALSE(platform::remove_file(file));
}

TEST(platform_text, native_bytes_round_trip) {
  EXPECT_EQ(platform::from_native(platform::to_native(L"Program Files/Velqo 1.txt")), L"Program Files/Velqo 1.txt");
#ifndef _WIN32
  // Names are bytes here: any bytes come back unchanged, and valid UTF-8 reads as its characters.
  for (const std::string bytes : {"save\xff\xfe.dat", "\xc0\xaf", "cut\xe2\x82", "\xed\xb2\x80", "\xf4\x90\x80\x80",
                                  "\xef\xbf\xbd", "caf\xc3\xa9 \xe2\x82\xac"}) {
    // Replacing malformed bytes with a substitute character would lose them, and the name could no
    // longer be turned back into the one on disk.
    EXPECT_EQ(platform::to_native(platform::from_native(bytes)), bytes) << bytes;
  }
  EXPECT_EQ(platform::from_native("caf\xc3\xa9 \xe2\x82\xac"), L"caf\u00e9 \u20ac");
#endif
}

TEST(platform_folders, known_folders_exist_and_name_this_program) {
  std::wstring appdata;
  ASSERT_TRUE(platform::common_appdata_folder(appdata));
  EXPECT_TRUE(platform::directory_exists(appdata)) << ::testing::PrintToString(appdata);
  const std::wstring temp = platform::temp_folder();
  EXPECT_TRUE(platform::directory_exists(temp));
  EXPECT_NE(temp.back(), platform::path_separator());
  EXPECT_FALSE(platform::program_files_folder().empty());
  const std::wstring self = platform::executable_path();
  EXPECT_TRUE(platform::file_exists(self));
  // Searches within the name instead of comparing it whole, since some platforms add an extension
  // such as .exe.
  EXPECT_NE(platform::file_name_part(self).find(L"test_platform_paths"), std::wstring::npos);
}

}  // namespace
}  // namespace launcher
