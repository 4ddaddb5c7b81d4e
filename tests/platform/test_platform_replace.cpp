// Replacing a file through the platform seam: the whole new file or the old one, a target that
// cannot be opened for writing left alone, and the platform's rule for names ending in ".".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_attributes.h"
#include "platform/replace_file.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using platform::replace_result;

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class platform_replace : public testing::sandbox_test {
 protected:
  fs::path source = home.path() / "source.bin";
  fs::path target = home.path() / "target.bin";
};

TEST_F(platform_replace, the_target_takes_the_new_bytes_and_nothing_is_left_beside_it) {
  write(source, std::string(10000, 'n'));
  write(target, "old");
  EXPECT_EQ(platform::replace_file(source.wstring(), target.wstring()), replace_result::replaced);
  EXPECT_EQ(testing::read_file(target), std::string(10000, 'n'));
  // A new target is made; the source stays.
  const fs::path fresh = home.path() / "fresh.bin";
  EXPECT_EQ(platform::replace_file(source.wstring(), fresh.wstring()), replace_result::replaced);
  EXPECT_EQ(testing::read_file(fresh), std::string(10000, 'n'));
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    if (entry.is_regular_file()) ++entries;
  }
  EXPECT_EQ(entries, 3);
}

TEST_F(platform_replace, a_target_that_cannot_be_opened_for_writing_stays_as_it_was) {
  write(source, "new");
  write(target, "old");
  ASSERT_TRUE(platform::set_file_attributes(target.wstring(), platform::file_attribute::read_only));
  EXPECT_EQ(platform::replace_file(source.wstring(), target.wstring()), replace_result::target_locked);
  EXPECT_EQ(testing::read_file(target), "old");
  ASSERT_TRUE(platform::set_file_attributes(target.wstring(), platform::file_attribute::normal));
  // A folder where the file would go is no file to replace.
  fs::create_directory(home.path() / "folder");
  EXPECT_EQ(platform::replace_file(source.wstring(), (home.path() / "folder").wstring()),
            replace_result::target_locked);
  // Without a readable source nothing changes.
  EXPECT_EQ(platform::replace_file((home.path() / "missing").wstring(), target.wstring()), replace_result::failed);
  EXPECT_EQ(platform::replace_file((home.path() / "folder").wstring(), target.wstring()), replace_result::failed);
  EXPECT_EQ(testing::read_file(target), "old");
}

TEST_F(platform_replace, a_name_ending_in_a_dot_is_stored_without_it) {
  write(source, "no extension");
  EXPECT_EQ(platform::replace_file(source.wstring(), (home.path() / "README.").wstring()), replace_result::replaced);
  EXPECT_EQ(testing::read_file(home.path() / "README"), "no extension");
}

}  // namespace
}  // namespace launcher
