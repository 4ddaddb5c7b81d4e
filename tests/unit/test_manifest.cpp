// The package manifest reader: entries found by plain search, the older form without ";",
// numbers that only count when the whole value is one, and files that are missing or odd.
#include <gtest/gtest.h>

#include <string>

#include "install/package_manifest.h"
#include "packages_files.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace launcher {
namespace {

struct manifest_case {
  const char* name;
  std::string text;
  package_manifest expected;
};

package_manifest make(bool compressed, bool patch, std::int32_t version, std::int32_t base, std::int32_t target,
                      std::wstring application, std::wstring base_text, std::wstring target_text,
                      std::wstring version_text) {
  package_manifest m;
  m.compressed = compressed;
  m.patch = patch;
  m.version = version;
  m.base_version = base;
  m.target_version = target;
  m.application = std::move(application);
  m.base_version_text = std::move(base_text);
  m.target_version_text = std::move(target_text);
  m.version_text = std::move(version_text);
  return m;
}

void expect_equal(const package_manifest& actual, const package_manifest& expected, const char* name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(actual.compressed, expected.compressed);
  EXPECT_EQ(actual.patch, expected.patch);
  EXPECT_EQ(actual.version, expected.version);
  EXPECT_EQ(actual.base_version, expected.base_version);
  EXPECT_EQ(actual.target_version, expected.target_version);
  EXPECT_EQ(actual.application, expected.application);
  EXPECT_EQ(actual.base_version_text, expected.base_version_text);
  EXPECT_EQ(actual.target_version_text, expected.target_version_text);
  EXPECT_EQ(actual.version_text, expected.version_text);
}

TEST(manifest, parses_the_forms_a_package_can_carry) {
  const package_manifest none;
  const manifest_case cases[] = {
      {"distribution", "Application=fenwix;Version=2009033101;Package=distribution;Archive=compressed;",
       make(true, false, 2009033101, 0, 0, L"fenwix", L"", L"", L"2009033101")},
      {"patch", "Archive=uncompressed;Package=patch;Base_Ver=7;Target_Ver=8;",
       make(false, true, 0, 7, 8, L"", L"7", L"8", L"")},
      {"entries on lines", "Package=patch;\r\nBase_Ver=2009033101;\r\nTarget_Ver=2009040101;\r\n",
       make(false, true, 0, 2009033101, 2009040101, L"", L"2009033101", L"2009040101", L"")},
      {"last entry without ;", "Package=distribution;Version=2009033101\n",
       make(false, false, 0, 0, 0, L"", L"", L"", L"2009033101\n")},
      {"last entry without ; or line break", "Archive=compressed;Version=12",
       make(true, false, 12, 0, 0, L"", L"", L"", L"12")},
      {"older form", "Archive=compressed", make(true, false, 0, 0, 0, L"", L"", L"", L"")},
      {"older form keeps nothing else", "Application=fenwix\nVersion=5\nArchive=compressed\n",
       make(true, false, 0, 0, 0, L"", L"", L"", L"")},
      {"older form with blanks", "Archive = compressed", none},
      {"older form, compressed before Archive", "=compressed Archive", none},
      {"patch searched from the first Package", "Package=distribution;Archive=compressed;Package=patch;",
       make(true, true, 0, 0, 0, L"", L"", L"", L"")},
      {"compressed needs the ;", "Archive=compressed ;Version=3;", make(false, false, 3, 0, 0, L"", L"", L"", L"3")},
      {"patch before Package does not count", "=patch;Package=distribution;", none},
      {"number followed by a letter", "Version=2009033101a;", make(false, false, 0, 0, 0, L"", L"", L"", L"2009033101a")},
      {"blanks and sign before a number", "Base_Ver= 7;Target_Ver=-8;Version=+9;",
       make(false, false, 9, 7, -8, L"", L" 7", L"-8", L"+9")},
      {"blank after a number", "Version=9 ;", make(false, false, 0, 0, 0, L"", L"", L"", L"9 ")},
      {"out of range", "Base_Ver=2147483648;Target_Ver=-2147483648;Version=99999999999999999999;",
       make(false, false, 0, 0, -2147483647 - 1, L"", L"2147483648", L"-2147483648", L"99999999999999999999")},
      {"empty values", "Version=;Application=;", none},
      {"any character after the key counts as =", "Version:42;Application fenwix;",
       make(false, false, 42, 0, 0, L"fenwix", L"", L"", L"42")},
      {"the first occurrence of a key wins", "Application=Versionless;Version=3;",
       make(false, false, 0, 0, 0, L"Versionless", L"", L"", L"ess")},
      {"key at the very end", "Archive=x;Version", none},
      {"case matters", "archive=compressed;package=patch;version=3;", none},
      {"text ends at the first NUL", std::string("Version=3;\0Package=patch;", 26), make(false, false, 3, 0, 0, L"", L"", L"", L"3")},
      {"bytes map one to one", "Application=F\xe9nwix\xff;", make(false, false, 0, 0, 0, L"F\u00e9nwix\u00ff", L"", L"", L"")},
      {"empty", "", none},
  };
  for (const auto& c : cases) {
    package_manifest m;
    parse_manifest(c.text, m);
    expect_equal(m, c.expected, c.name);
  }
}

class manifest_file : public testing::sandbox_test {
 protected:
  std::filesystem::path folder = home.path() / "fenwix" / "2009033101";
};

TEST_F(manifest_file, is_read_from_the_package_folder) {
  testing::write_text(folder / "manifest", "Application=fenwix;Version=2009033101;Package=distribution;Archive=compressed;");
  package_manifest m;
  read_manifest(folder.wstring(), m);
  expect_equal(m, make(true, false, 2009033101, 0, 0, L"fenwix", L"", L"", L"2009033101"), "file");
}

// A folder name outside the system's narrow code page (Cyrillic and CJK beside Latin-1) is read
// by its wide name.
TEST_F(manifest_file, is_read_from_a_folder_with_a_name_of_any_script) {
  const std::wstring named = platform::join_path(home.path().wstring(), L"Fenwix \u00e9\u0434\u0438\u0441\u043a \u540d\u524d");
  testing::write_text(platform::stream_path(platform::join_path(named, L"manifest")),
                      "Application=fenwix;Version=7;Package=distribution;");
  package_manifest m;
  read_manifest(named, m);
  expect_equal(m, make(false, false, 7, 0, 0, L"fenwix", L"", L"", L"7"), "named");
}

TEST_F(manifest_file, missing_empty_or_unreadable_leaves_the_defaults) {
  const package_manifest none;
  package_manifest m;
  read_manifest(folder.wstring(), m);  // no folder at all
  expect_equal(m, none, "missing");

  testing::write_text(folder / "manifest", "");
  read_manifest(folder.wstring(), m);
  expect_equal(m, none, "empty");

  std::filesystem::remove(folder / "manifest");
  std::filesystem::create_directories(folder / "manifest");  // a folder where the file should be
  read_manifest(folder.wstring(), m);
  expect_equal(m, none, "folder");
}

}  // namespace
}  // namespace launcher
