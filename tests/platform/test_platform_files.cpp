// File attributes and the tree primitives through the platform seam: read-only, listings,
// copies, deletion, links handled as links, the private append-only file and flushing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/disk_space.h"
#include "platform/file_attributes.h"
#include "platform/files.h"
#include "platform/flush.h"
#include "platform/paths.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace attribute = platform::file_attribute;
using platform::entry_kind;

class platform_files : public testing::sandbox_test {
 protected:
  std::wstring at(const fs::path& relative) const { return (home.path() / relative).wstring(); }
  void write(const fs::path& relative, const std::string& bytes) const {
    fs::create_directories((home.path() / relative).parent_path());
    std::ofstream(home.path() / relative, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& relative) const { return testing::read_file(home.path() / relative); }
  bool read_only(const fs::path& relative) const {
    const auto a = platform::get_file_attributes(at(relative));
    return a && (*a & attribute::read_only) != 0;
  }
  // Makes a link to `target` (its text as given); false where the system cannot make links.
  bool link(const fs::path& target, const fs::path& relative, bool folder = false) const {
    std::error_code ec;
    if (folder) {
      fs::create_directory_symlink(target, home.path() / relative, ec);
    } else {
      fs::create_symlink(target, home.path() / relative, ec);
    }
    return !ec && platform::entry_kind_of(at(relative)) == entry_kind::symbolic_link;
  }
};

TEST_F(platform_files, read_only_is_set_and_cleared_and_normal_clears_it) {
  write("a.txt", "a");
  ASSERT_TRUE(platform::get_file_attributes(at("a.txt")));
  EXPECT_FALSE(read_only("a.txt"));
  EXPECT_EQ(*platform::get_file_attributes(at("a.txt")) & attribute::directory, 0u);
  ASSERT_TRUE(platform::set_file_attributes(at("a.txt"), attribute::read_only));
  EXPECT_TRUE(read_only("a.txt"));
  ASSERT_TRUE(platform::set_file_attributes(at("a.txt"), attribute::normal));
  EXPECT_FALSE(read_only("a.txt"));
  fs::create_directory(home.path() / "dir");
  EXPECT_NE(*platform::get_file_attributes(at("dir")) & attribute::directory, 0u);
  EXPECT_FALSE(platform::get_file_attributes(at("missing")));
  EXPECT_FALSE(platform::set_file_attributes(at("missing"), attribute::normal));
}

TEST_F(platform_files, listing_is_sorted_with_hidden_entries_and_refuses_files) {
  write("tree/b.txt", "b");
  write("tree/.hidden", "h");
  write("tree/A.txt", "a");
  fs::create_directories(home.path() / "tree" / "sub");
  const auto entries = platform::list_directory(at("tree"));
  ASSERT_TRUE(entries);
  std::wstring names;
  for (const auto& e : *entries) names += e.name + (e.kind == entry_kind::directory ? L"/ " : L" ");
  EXPECT_EQ(names, L".hidden A.txt b.txt sub/ ");
  EXPECT_TRUE(platform::list_directory(at("tree/sub"))->empty());
  EXPECT_FALSE(platform::list_directory(at("tree/b.txt")));
  EXPECT_FALSE(platform::list_directory(at("missing")));
  EXPECT_EQ(platform::entry_kind_of(at("tree/b.txt")), entry_kind::file);
  EXPECT_EQ(platform::entry_kind_of(at("tree/sub")), entry_kind::directory);
  EXPECT_FALSE(platform::entry_kind_of(at("tree/none")));
}

TEST_F(platform_files, copies_keep_bytes_and_read_only_and_never_overwrite_themselves) {
  write("src.bin", std::string("bytes\0and\xFF", 10));
  ASSERT_TRUE(platform::copy_file(at("src.bin"), at("copy.bin")));
  EXPECT_EQ(read("copy.bin"), read("src.bin"));
  write("old.bin", "old and longer");
  ASSERT_TRUE(platform::copy_file(at("src.bin"), at("old.bin")));
  EXPECT_EQ(read("old.bin"), read("src.bin"));
  EXPECT_FALSE(platform::copy_file(at("src.bin"), at("src.bin")));
  EXPECT_EQ(read("src.bin").size(), 10u);
  ASSERT_TRUE(platform::set_file_attributes(at("src.bin"), attribute::read_only));
  ASSERT_TRUE(platform::copy_file_new(at("src.bin"), at("new.bin")));
  EXPECT_TRUE(read_only("new.bin"));
  EXPECT_FALSE(platform::copy_file_new(at("src.bin"), at("copy.bin")));  // something is there
  EXPECT_FALSE(platform::copy_file(at("missing"), at("x.bin")));
  fs::create_directory(home.path() / "dir");
  EXPECT_FALSE(platform::copy_file(at("dir"), at("y.bin")));
}

TEST_F(platform_files, a_read_only_file_is_deleted_only_once_it_is_normal) {
  write("ro.txt", "r");
  ASSERT_TRUE(platform::set_file_attributes(at("ro.txt"), attribute::read_only));
  EXPECT_FALSE(platform::delete_file(at("ro.txt")));
  EXPECT_TRUE(fs::exists(home.path() / "ro.txt"));
  ASSERT_TRUE(platform::set_file_attributes(at("ro.txt"), attribute::normal));
  EXPECT_TRUE(platform::delete_file(at("ro.txt")));
  EXPECT_FALSE(fs::exists(home.path() / "ro.txt"));
}

TEST_F(platform_files, files_in_a_read_only_folder_and_the_folder_itself_can_be_removed) {
  write("locked/f.txt", "f");
  ASSERT_TRUE(platform::set_file_attributes(at("locked"), attribute::read_only));
  EXPECT_FALSE(platform::remove_directory(at("locked")));  // not empty
  EXPECT_TRUE(platform::delete_file(at("locked/f.txt")));
  EXPECT_FALSE(platform::delete_file(at("locked")));  // a folder is not a file
  EXPECT_TRUE(platform::remove_directory(at("locked")));
  EXPECT_FALSE(fs::exists(home.path() / "locked"));
  EXPECT_FALSE(platform::remove_directory(at("locked")));
}

TEST_F(platform_files, links_are_copied_and_removed_as_links) {
  write("target/inside.txt", "t");
  if (!link("target", "dirlink", true) || !link("target/inside.txt", "filelink")) {
    GTEST_SKIP() << "this system makes no symbolic links";
  }
  EXPECT_FALSE(platform::list_directory(at("dirlink")));  // never entered
  EXPECT_FALSE(platform::set_file_attributes(at("filelink"), attribute::read_only));
  ASSERT_TRUE(platform::copy_symbolic_link(at("filelink"), at("copied")));
  EXPECT_EQ(fs::read_symlink(home.path() / "copied"), fs::read_symlink(home.path() / "filelink"));
  // A link where a copy goes is replaced; the file it points at stays as it was.
  write("src.txt", "new");
  ASSERT_TRUE(platform::copy_file(at("src.txt"), at("filelink")));
  EXPECT_EQ(platform::entry_kind_of(at("filelink")), entry_kind::file);
  EXPECT_EQ(read("target/inside.txt"), "t");
  EXPECT_FALSE(platform::remove_directory(at("dirlink")));
  EXPECT_TRUE(platform::delete_file(at("dirlink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.path() / "dirlink")));
  EXPECT_EQ(read("target/inside.txt"), "t");
}

// A second (hard) link to a file elsewhere: neither a copy over it nor the writes after
// unsharing it reach the other name's file.
TEST_F(platform_files, a_file_linked_from_elsewhere_is_replaced_never_written_through) {
  write("elsewhere/secret.txt", "keep me");
  std::error_code ec;
  fs::create_directories(home.path() / "version");
  fs::create_hard_link(home.path() / "elsewhere/secret.txt", home.path() / "version/copied.txt", ec);
  fs::create_hard_link(home.path() / "elsewhere/secret.txt", home.path() / "version/unshared.txt", ec);
  if (ec) GTEST_SKIP() << "this system makes no hard links: " << ec.message();
  write("src.txt", "patched");
  ASSERT_TRUE(platform::copy_file(at("src.txt"), at("version/copied.txt")));
  EXPECT_EQ(read("version/copied.txt"), "patched");
  EXPECT_EQ(read("elsewhere/secret.txt"), "keep me");

  ASSERT_TRUE(platform::unshare_file(at("version/unshared.txt")));
  EXPECT_EQ(read("version/unshared.txt"), "keep me");
  EXPECT_EQ(fs::hard_link_count(home.path() / "version/unshared.txt"), 1u);
  EXPECT_EQ(fs::hard_link_count(home.path() / "elsewhere/secret.txt"), 1u);
  std::ofstream(home.path() / "version/unshared.txt", std::ios::binary) << "written";
  EXPECT_EQ(read("elsewhere/secret.txt"), "keep me");
  // Nothing to do for a file of its own, a missing one or a folder; the folder keeps no copy.
  EXPECT_TRUE(platform::unshare_file(at("version/unshared.txt")));
  EXPECT_TRUE(platform::unshare_file(at("version/missing.txt")));
  EXPECT_TRUE(platform::unshare_file(at("version")));
  EXPECT_EQ(platform::list_directory(at("version"))->size(), 2u);
}

// Writing through `open_file` in each mode that writes: the file in the version gets the bytes,
// the other name's file keeps its own, whether the mode starts afresh, appends or overwrites.
TEST_F(platform_files, open_file_never_writes_through_a_file_linked_from_elsewhere) {
  struct write_case {
    const char* mode;
    const char* expected;
  };
  const write_case cases[] = {{"wb", "new"}, {"ab", "keep menew"}, {"r+b", "newp me"}};
  write("elsewhere/secret.txt", "keep me");
  fs::create_directories(home.path() / "version");
  for (const write_case& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path name = fs::path("version") / (std::string("linked-") + (c.mode[0] == 'r' ? "rw" : c.mode));
    std::error_code ec;
    fs::create_hard_link(home.path() / "elsewhere/secret.txt", home.path() / name, ec);
    if (ec) GTEST_SKIP() << "this system makes no hard links: " << ec.message();
    std::FILE* file = platform::open_file(at(name), c.mode);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fwrite("new", 1, 3, file), 3u);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(read(name), c.expected);
    EXPECT_EQ(read("elsewhere/secret.txt"), "keep me");
    EXPECT_EQ(fs::hard_link_count(home.path() / name), 1u);
  }
  EXPECT_EQ(fs::hard_link_count(home.path() / "elsewhere/secret.txt"), 1u);
  // The modes that write leave no copy behind in the folder; reading keeps the link as it is.
  EXPECT_EQ(platform::list_directory(at("version"))->size(), 3u);
  std::error_code ec;
  fs::create_hard_link(home.path() / "elsewhere/secret.txt", home.path() / "version/read", ec);
  ASSERT_FALSE(ec);
  std::FILE* file = platform::open_file(at("version/read"), "rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // Still the same file: a write through the other name shows there.
  std::ofstream(home.path() / "version/read", std::ios::binary | std::ios::app) << "!";
  EXPECT_EQ(read("elsewhere/secret.txt"), "keep me!");
}

// Ranges of a file read by its name in UTF-8: whole, short at the end, nothing past it; a
// missing file is not open and reads nothing.
TEST_F(platform_files, a_file_is_read_in_ranges_by_its_utf8_name) {
  const fs::path name = fs::path(u8"data") / fs::path(u8"\u00fcn\u00efcode.bin");
  write(name, "0123456789");
  const auto utf8 = [&](const fs::path& relative) {
    const std::u8string text = (home.path() / relative).u8string();
    return std::string(text.begin(), text.end());
  };
  const platform::read_only_file file(utf8(name));
  ASSERT_TRUE(file.is_open());
  struct range {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  for (const range& r : {range{0, 10, "0123456789"}, range{3, 4, "3456"}, range{8, 5, "89"}, range{10, 4, ""},
                         range{1ull << 33, 1, ""}}) {
    std::string buffer(r.size, '\0');
    const std::int64_t n = file.read_at(r.offset, buffer.data(), buffer.size());
    ASSERT_GE(n, 0) << r.offset;
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(n)), r.expected) << r.offset;
  }
  const platform::read_only_file missing(utf8("data/missing.bin"));
  EXPECT_FALSE(missing.is_open());
  char byte = 0;
  EXPECT_EQ(missing.read_at(0, &byte, 1), -1);
}

TEST_F(platform_files, free_space_and_the_size_of_an_entry) {
  write("ten.bin", "0123456789");
  std::uint64_t bytes = 0;
  ASSERT_TRUE(platform::free_disk_space(home.path().wstring(), bytes));
  EXPECT_GT(bytes, 0u);
  ASSERT_TRUE(platform::entry_size(at("TEN.bin"), bytes));
  EXPECT_EQ(bytes, 10u);
  EXPECT_FALSE(platform::entry_size(at("missing"), bytes));
  EXPECT_FALSE(platform::free_disk_space(at("missing/deeper"), bytes));
}

TEST_F(platform_files, the_private_file_gets_its_header_once_and_refuses_a_link) {
  ASSERT_TRUE(platform::append_private_file(at("log.txt"), "one\n", "header\n"));
  ASSERT_TRUE(platform::append_private_file(at("log.txt"), "two\n", "header\n"));
  EXPECT_EQ(read("log.txt"), "header\none\ntwo\n");
  EXPECT_FALSE(platform::append_private_file(at("missing/log.txt"), "x", ""));
  write("elsewhere.txt", "kept");
  // A second name of another file (a hard link) is not written through either.
  std::error_code ec;
  std::filesystem::create_hard_link(home.path() / "elsewhere.txt", home.path() / "hard.txt", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(platform::append_private_file(at("hard.txt"), "x", ""));
  EXPECT_EQ(read("elsewhere.txt"), "kept");
  if (!link("elsewhere.txt", "linked.txt")) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_FALSE(platform::append_private_file(at("linked.txt"), "x", ""));
  EXPECT_EQ(read("elsewhere.txt"), "kept");
}

// A link planted where the launcher opens a file is never followed: written afresh ("wb") the link
// gives way to a new file of its own; appended to, updated or read, the open fails. The link's
// target keeps its bytes either way.
TEST_F(platform_files, open_file_never_follows_a_link_in_the_files_place) {
  write("elsewhere.txt", "kept");
  for (const char* mode : {"ab", "r+b", "rb", "wb"}) {
    SCOPED_TRACE(mode);
    const std::string name = std::string("planted-") + (mode[0] == 'r' ? (mode[1] == '+' ? "rw" : "r") : mode);
    if (!link("elsewhere.txt", name)) GTEST_SKIP() << "this system makes no symbolic links";
    std::FILE* file = platform::open_file(at(name), mode);
    if (mode[0] == 'w') {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(std::fwrite("new", 1, 3, file), 3u);
      EXPECT_TRUE(platform::flush_to_disk(file));
      EXPECT_EQ(std::fclose(file), 0);
      EXPECT_EQ(platform::entry_kind_of(at(name)), entry_kind::file);
      EXPECT_EQ(read(name), "new");
    } else {
      EXPECT_EQ(file, nullptr);
      if (file != nullptr) std::fclose(file);
    }
    EXPECT_EQ(read("elsewhere.txt"), "kept");
  }
  EXPECT_TRUE(platform::sync_parent_folder(at("elsewhere.txt")));
}

// What a flush can be asked of (that the bytes reach the disk, the power-cut points of the crash
// consistency run show): a file, a folder, a tree; never a file through a link.
TEST_F(platform_files, files_folders_and_trees_are_flushed_and_a_link_is_not_followed) {
  write("tree/deeper/file.bin", std::string(5000, 'f'));
  EXPECT_TRUE(platform::flush_file(at("tree/deeper/file.bin")));
  EXPECT_FALSE(platform::flush_file(at("tree/missing.bin")));
  EXPECT_FALSE(platform::flush_file(at("tree/deeper")));
  EXPECT_TRUE(platform::flush_folder(at("tree/deeper")));
  EXPECT_TRUE(platform::flush_tree(at("tree")));
  EXPECT_FALSE(platform::flush_tree(at("missing")));
  EXPECT_EQ(read("tree/deeper/file.bin"), std::string(5000, 'f'));
  if (!link("tree/deeper/file.bin", "linked.bin")) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_FALSE(platform::flush_file(at("linked.bin")));
}

}  // namespace
}  // namespace launcher
