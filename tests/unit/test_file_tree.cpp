// Copying, deleting and clearing read-only flags in folder trees, with the messages the player
// sees when a file or folder cannot be handled; links are copied and removed as links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "install/file_tree.h"
#include "packages_files.h"
#include "recording_reporter.h"
#include "sandbox.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_tree;
using testing::write_text;

// Gives each test its own folder and a reporter that records boxes and log lines. The sandbox
// lives in the base class and is therefore built before root is derived from it.
class file_tree : public testing::sandbox_test {
 protected:
  std::wstring w(const fs::path& p) const { return p.wstring(); }
  std::vector<std::wstring> box_texts() const { return report.boxes; }
  std::string log_text() const { return report.log_text(); }

  testing::recording_reporter report;
  // Only a path: the fixture does not create this folder, and some tests depend on what is missing
  // below it.
  fs::path root = home.path() / "apps";
};

TEST_F(file_tree, collector_lists_every_file_hidden_ones_and_links_but_no_folders) {
  const fs::path dir = root / "base";
  write_text(dir / "a.txt", "a");
  write_text(dir / ".hidden", "h");
  write_text(dir / "sub" / "deeper" / "b.txt", "b");
  fs::create_directories(dir / "empty");
  write_text(root / "outside" / "secret", "s");
  // False where the system makes no symbolic links; the parts about links are then left out and
  // the rest is still checked.
  const bool linked = testing::make_link(root / "outside", dir / "dirlink");

  // Appending an empty name gives the path a closing separator, a form the functions under test
  // must accept as well as the bare one.
  const auto files = collect_files(w(dir / ""));
  std::vector<std::wstring> expected = {w(dir / ".hidden"), w(dir / "a.txt"), w(dir / "sub" / "deeper" / "b.txt")};
  // Vectors compare in order, so the position matters: index 2 puts "dirlink" after "a.txt" and
  // before "sub". The secret file behind the link must not appear.
  if (linked) expected.insert(expected.begin() + 2, w(dir / "dirlink"));
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(collect_files(w(root / "missing")).empty());
  if (linked) {
    EXPECT_TRUE(collect_files(w(dir / "dirlink")).empty());  // a link is never entered, not even at the top
  }
}

// The target starts with an old read-only file and one file the source lacks. The first must get
// the new contents and be read-only again; the second must survive, since a copy does not remove
// extras.
TEST_F(file_tree, copy_creates_folders_overwrites_and_keeps_read_only_targets_read_only) {
  const fs::path src = root / "8";
  const fs::path dst = root / "9";
  write_text(src / "data.pak", "new data");
  write_text(src / "levels" / "deep" / "one.lvl", "level");
  write_text(src / "game.bin", "exe");
  fs::permissions(src / "game.bin", fs::perms(0755));
  fs::create_directories(src / "empty");
  write_text(dst / "data.pak", "old data");
  write_text(dst / "kept.txt", "kept");
  fs::permissions(dst / "data.pak", fs::perms(0444));

  ASSERT_TRUE(copy_tree(report, w(src), w(dst / "")));  // one folder without the closing separator

  // The tree is compared as a map from relative path to contents, with "<dir>" marking a folder,
  // so an unexpected leftover fails the test as surely as a missing file.
  const std::map<std::string, std::string> expected = {{"data.pak", "new data"}, {"game.bin", "exe"},
                                                       {"kept.txt", "kept"},     {"levels", "<dir>"},
                                                       {"levels/deep", "<dir>"}, {"levels/deep/one.lvl", "level"}};
  EXPECT_EQ(read_tree(dst), expected);  // the empty folder is not reproduced
  EXPECT_TRUE(testing::is_read_only(dst / "data.pak")) << "read-only again";
  EXPECT_FALSE(testing::is_read_only(dst / "game.bin"));
#ifndef _WIN32
  EXPECT_EQ(testing::mode_of(dst / "game.bin"), 0755u) << "permission bits travel with the file";
#endif
  EXPECT_TRUE(report.boxes.empty());
}

// The target's spelling wins: "data/file.pak" overwrites "Data/File.pak" without making a second
// folder or file, and the old file's read-only state is kept.
TEST_F(file_tree, names_that_differ_only_in_case_are_one_file) {
  const fs::path src = root / "patch";
  const fs::path dst = root / "9";
  write_text(src / "data" / "file.pak", "new");
  write_text(src / "data" / "README", "one");
  // On a case-sensitive system these are two files that meet in one target: "README" gives the
  // name and "readme" the last contents. Elsewhere this write already replaces the first, so the
  // expected result is the same.
  write_text(src / "data" / "readme", "two");
  write_text(dst / "Data" / "File.pak", "old");
  fs::permissions(dst / "Data" / "File.pak", fs::perms(0444));

  ASSERT_TRUE(copy_tree(report, w(src / ""), w(dst / "")));

  EXPECT_EQ(read_tree(dst), (std::map<std::string, std::string>{
                                {"Data", "<dir>"}, {"Data/File.pak", "new"}, {"Data/README", "two"}}));
  EXPECT_TRUE(testing::is_read_only(dst / "Data" / "File.pak"));
  EXPECT_TRUE(report.boxes.empty());
}

// A file that fails does not make copy_tree return false, so callers learn of it from the box and
// the log alone.
TEST_F(file_tree, a_file_that_cannot_be_copied_is_reported_and_the_copy_goes_on) {
  const fs::path src = root / "8";
  const fs::path dst = root / "9";
  write_text(src / "a.pak", "a");
  write_text(src / "b", "b");
  write_text(src / "c.txt", "c");
  fs::create_directories(dst / "a.pak");  // folders where files should go
  fs::create_directories(dst / "b");

  EXPECT_TRUE(copy_tree(report, w(src / ""), w(dst / "")));
  // The box names only the file, and a name without an extension is shown with a dot at its end,
  // "b.". The log line below carries both full paths.
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"could not copy file\"a.pak\"", L"could not copy file\"b.\""}));
  EXPECT_EQ(testing::read_file(dst / "c.txt"), "c");
  const std::string log = log_text();
  EXPECT_NE(log.find("EROR: Failed to copy '" + (src / "a.pak").string() + "' to '" + (dst / "a.pak").string() + "'"),
            std::string::npos)
      << log;
}

// Unlike a failed file, a failed folder stops everything and gives false. The names fix the order:
// "a.txt" is copied, "sub" fails, and "zz" is never reached. What was copied before stays.
TEST_F(file_tree, a_folder_that_cannot_be_made_ends_the_copy) {
  const fs::path src = root / "8";
  const fs::path dst = root / "9";
  write_text(src / "a.txt", "a");
  write_text(src / "sub" / "b.txt", "b");
  write_text(src / "zz" / "c.txt", "c");
  write_text(dst / "sub", "a file where the folder should be");

  EXPECT_FALSE(copy_tree(report, w(src / ""), w(dst / "")));
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"could not create directory\"" + w(dst / "sub") + L"\""});
  EXPECT_TRUE(fs::exists(dst / "a.txt"));
  EXPECT_FALSE(fs::exists(dst / "zz")) << "files after the failure stay uncopied";
  EXPECT_NE(log_text().find("EROR: Failed to create '" + (dst / "sub").string() + "'"), std::string::npos);
}

// The first argument is the folder at which creation stops: missing levels are made only below it,
// and a missing stop folder makes the call fail without leaving anything behind.
TEST_F(file_tree, folders_are_never_made_at_or_above_the_parent_of_the_source) {
  // The root itself is missing: the copy may make the target folder but not the root.
  const fs::path missing_root = root / "gone";
  EXPECT_FALSE(make_directory_path(w(missing_root), w(missing_root / "9" / "sub")));
  EXPECT_FALSE(fs::exists(missing_root));

  fs::create_directories(root / "Fenwix");
  // The stop folder exists here, so the three missing levels "9", "a" and "b" are made in one
  // call.
  EXPECT_TRUE(make_directory_path(w(root / "Fenwix"), w(root / "Fenwix" / "9" / "a" / "b")));
  EXPECT_TRUE(fs::is_directory(root / "Fenwix" / "9" / "a" / "b"));
  // The stop folder compares without regard to case.
  EXPECT_FALSE(make_directory_path(w(root / "FENWIX" / "x"), w(root / "fenwix" / "x" / "y" / "z")));
  EXPECT_FALSE(fs::exists(root / "Fenwix" / "x"));
}

// Covers both directions: a link in the source is reproduced as a link, and a link already in the
// target must not lead a write out of the tree.
TEST_F(file_tree, links_are_copied_as_links_and_never_written_through) {
  const fs::path src = root / "8";
  const fs::path dst = root / "9";
  const fs::path outside = home.path() / "outside";
  write_text(outside / "victim.txt", "untouched");
  write_text(src / "x.txt", "x from the package");
  write_text(src / "data" / "new.txt", "would land outside");
  if (!testing::make_link("../../outside/victim.txt", src / "link.txt")) GTEST_SKIP() << "this system makes no symbolic links";
  // Left in the target by an earlier copy: links that point out of the tree.
  fs::create_directories(dst);
  // A folder link where the copy needs the folder "data"; following it would put "new.txt" into
  // the outside folder.
  ASSERT_TRUE(testing::make_link(outside, dst / "data"));
  ASSERT_TRUE(testing::make_link(outside / "victim.txt", dst / "x.txt"));

  EXPECT_TRUE(copy_tree(report, w(src / ""), w(dst / "")));

  EXPECT_EQ(read_tree(outside), (std::map<std::string, std::string>{{"victim.txt", "untouched"}}));
  // The link's text is compared, not what it points to, so a copy that rewrote the relative path
  // would fail.
  EXPECT_EQ(fs::read_symlink(dst / "link.txt"), "../../outside/victim.txt");
  // The old link is replaced by a regular file, whereas following it would have overwritten
  // "victim.txt".
  EXPECT_FALSE(fs::is_symlink(dst / "x.txt"));
  EXPECT_EQ(testing::read_file(dst / "x.txt"), "x from the package");
  // The file behind the folder link is refused with a file message, and the copy as a whole still
  // returns true.
  EXPECT_EQ(box_texts(), std::vector<std::wstring>{L"could not copy file\"new.txt\""});
}

TEST_F(file_tree, delete_removes_hidden_and_read_only_files_and_links_as_links) {
  const fs::path dir = root / "patch";
  const fs::path outside = home.path() / "outside";
  write_text(outside / "keep.txt", "keep");
  write_text(dir / ".hidden", "h");
  write_text(dir / "ro.txt", "r");
  fs::permissions(dir / "ro.txt", fs::perms(0444));
  write_text(dir / "a" / "b" / "c.txt", "c");
  fs::create_directories(dir / "empty" / "emptier");
  fs::permissions(dir / "a" / "b", fs::perms(0555));  // a read-only folder does not keep its files
  // Both links must succeed for the link checks at the end to run. One points to a folder and one
  // to a file, since the two could be removed in different ways.
  const bool linked = testing::make_link(outside, dir / "a" / "out") && testing::make_link(outside / "keep.txt", dir / "file_link");

  delete_tree(report, w(dir / ""));

  // symlink_status looks at the entry itself; a plain exists would follow a link and call a
  // dangling one absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_TRUE(report.boxes.empty());
  // The outside folder must be unchanged, which shows that deletion did not pass through the
  // folder link.
  EXPECT_EQ(read_tree(outside), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));

  // A link given as the folder goes as a link.
  if (!linked) return;
  ASSERT_TRUE(testing::make_link(outside, root / "linked"));
  delete_tree(report, w(root / "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "linked")));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Both functions give one box with the same text and then return, rather than treating a missing
// folder as already done.
TEST_F(file_tree, missing_folders_are_reported) {
  const std::wstring missing = w(root / "nothing");
  delete_tree(report, missing);
  clear_read_only_tree(report, missing);
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"directory \"" + missing + L"\" does not exist",
                                                    L"directory \"" + missing + L"\" does not exist"}));
}

TEST_F(file_tree, files_that_stay_are_reported_with_every_folder_holding_them) {
  const fs::path dir = root / "patch";
  write_text(dir / "sub" / "stuck.bin", "s");
  fs::create_directories(dir / "sub" / "other");
#ifdef _WIN32
  {
    // A file open without delete sharing cannot be deleted.
    std::ifstream held(dir / "sub" / "stuck.bin");
    delete_tree(report, w(dir));
  }
#else
  const std::vector<std::string> lock = {"chattr", "+i", (dir / "sub" / "stuck.bin").string()};
  if (testing::run_program(lock) != 0) GTEST_SKIP() << "no immutable files on this machine";

  delete_tree(report, w(dir));
  testing::run_program({"chattr", "-i", (dir / "sub" / "stuck.bin").string()});
#endif

  const std::wstring stuck = w(dir / "sub" / "stuck.bin");
  // The order runs from the inside out. The stuck file is reported twice, first as a file and then
  // with the directory message, followed by "sub" and the top folder, neither of which can go
  // while it holds something.
  EXPECT_EQ(box_texts(), (std::vector<std::wstring>{L"could not delete file\"" + stuck + L"\"",
                                                    L"could not delete directory\"" + stuck + L"\"",
                                                    L"could not delete directory\"" + w(dir / "sub") + L"\"",
                                                    L"could not delete directory\"" + w(dir) + L"\""}));
  EXPECT_TRUE(fs::exists(dir / "sub" / "stuck.bin"));
  // The empty sibling is gone, so one stuck file does not end the deletion of the rest.
  EXPECT_FALSE(fs::exists(dir / "sub" / "other"));
}

// Covers the top level and a subfolder, plus a file that is writable already and so must keep its
// mode.
TEST_F(file_tree, clear_read_only_makes_read_only_files_writable_and_leaves_others) {
  const fs::path dir = root / "9";
  write_text(dir / "ro.txt", "r");
  write_text(dir / "sub" / "ro2.txt", "r");
  write_text(dir / "exec.bin", "x");
  fs::permissions(dir / "ro.txt", fs::perms(0444));
  fs::permissions(dir / "sub" / "ro2.txt", fs::perms(0400));
  fs::permissions(dir / "exec.bin", fs::perms(0750));

  clear_read_only_tree(report, w(dir));

  EXPECT_FALSE(testing::is_read_only(dir / "ro.txt"));
  EXPECT_FALSE(testing::is_read_only(dir / "sub" / "ro2.txt"));
#ifndef _WIN32
  // Only the owner's write bit is added: 0444 becomes 0644 and 0400 becomes 0600, with the rights
  // of group and others as they were.
  EXPECT_EQ(testing::mode_of(dir / "ro.txt"), 0644u);
  EXPECT_EQ(testing::mode_of(dir / "sub" / "ro2.txt"), 0600u);
  EXPECT_EQ(testing::mode_of(dir / "exec.bin"), 0750u);
#endif
  EXPECT_TRUE(report.boxes.empty());
}

}  // namespace
}  // namespace launcher
