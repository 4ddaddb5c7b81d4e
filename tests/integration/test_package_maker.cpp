// The package maker against the launcher's own reader and patcher: a made archive unpacks the
// version in an empty folder, a patch package holds exactly the new and changed files, and
// applying it rebuilds the target version.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/package_manifest.h"
#include "install/patch.h"
#include "packages_files.h"
#include "recording_reporter.h"
#include "sandbox.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_tree;
using testing::write_text;

// Builds two small version trees, runs the real package maker on them as a separate program and
// compares the results as maps of path to content. The folder names are the version numbers, and a
// patch takes its two versions from them.
class package_maker : public testing::sandbox_test {
 protected:
  // The paths declared at the end of the class are already set here, since member initialisers run
  // before the constructor body. Between the versions one file is new and two are changed;
  // fenwix.bin, b.pak and the link stay equal and must not appear in a patch.
  package_maker() {
    write_text(base / "fenwix.bin", "game 7");
    fs::permissions(base / "fenwix.bin", fs::perms(0755));
    write_text(base / "data" / "a.pak", "pak a 7");
    write_text(base / "data" / "b.pak", "pak b");
    write_text(base / ".settings", "hidden");
    // The link target is relative, so the copied link points to the b.pak of its own tree and not
    // back into the base version.
    fs::create_symlink("data/b.pak", base / "b_link");

    // copy_symlinks keeps b_link a link. Without it the target would hold a plain file there and
    // would differ from the base in one more place.
    fs::copy(base, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    write_text(target / "data" / "a.pak", "pak a 8");                 // changed
    write_text(target / "data" / "levels" / "new" / "c.lvl", "new");  // new, two folders deep
    write_text(target / ".settings", "hidden 8");                    // changed, hidden
  }

  // Puts the tool's path in front of the arguments and returns the result of the run: 0 when the
  // package was made, something else when the request was refused.
  int make(std::vector<std::string> args) {
    args.insert(args.begin(), (testing::binary_dir() / "tools" / "package-maker" / "velqo-package-maker").string());
    return testing::run_program(args);
  }

  // Takes the tree by value, so the caller's map stays whole. It leaves out the one file that is
  // expected on one side of a comparison only, such as the archive itself.
  static std::map<std::string, std::string> without(std::map<std::string, std::string> tree, const std::string& name) {
    tree.erase(name);
    return tree;
  }

  fs::path base = home.path() / "versions" / "2009033101";
  fs::path target = home.path() / "versions" / "2009040101";
  fs::path out = home.path() / "out";
};

TEST_F(package_maker, a_full_package_is_a_manifest_and_an_archive_that_unpacks_where_it_runs) {
  ASSERT_EQ(make({"full", "--source", target.string(), "--version", "2009040101", "--output", out.string()}), 0);

  const fs::path package = out / "2009040101";
  const auto files = read_tree(package);
  ASSERT_EQ(files.size(), 2u);
  // Together with the count of two, these names show that the package holds the manifest and the
  // archive and nothing more.
  ASSERT_TRUE(files.contains("manifest") && files.contains("2009040101.exe"));
  package_manifest manifest;
  read_manifest(package.wstring(), manifest);
  EXPECT_TRUE(manifest.compressed);
  EXPECT_FALSE(manifest.patch);
  EXPECT_EQ(manifest.version, 2009040101);
  // The command line named no application, so this is the value the tool fills in by itself.
  EXPECT_EQ(manifest.application, L"fenwix");

  // As the launcher does it: the archive, started without arguments in the version folder.
  const fs::path install = home.path() / "install" / "2009040101";
  fs::create_directories(install);
  // The archive unpacks into the folder it is started in, so it is first copied there. It stays
  // behind afterwards, which is why it is taken out of the comparison.
  fs::copy_file(package / "2009040101.exe", install / "2009040101.exe");
  ASSERT_EQ(testing::run_program({(install / "2009040101.exe").string()}, install), 0);
  EXPECT_EQ(without(read_tree(install), "2009040101.exe"), read_tree(target));
  // 0100 is the owner's execute bit. The content comparison would not show its loss, and the
  // unpacked game could then not be started.
  EXPECT_EQ(testing::mode_of(install / "fenwix.bin") & 0100, 0100u);
}

TEST_F(package_maker, an_uncompressed_full_package_holds_the_files_themselves) {
  ASSERT_EQ(make({"full", "--uncompressed", "--source", base.string(), "--version", "2009033101", "--output",
                  out.string(), "--application", "fenwix"}),
            0);
  const fs::path package = out / "2009033101";
  EXPECT_EQ(testing::read_file(package / "manifest"),
            "Application=fenwix;Version=2009033101;Package=distribution;Archive=uncompressed;\n");
  EXPECT_EQ(without(read_tree(package), "manifest"), read_tree(base));
}

TEST_F(package_maker, a_patch_package_holds_exactly_the_new_and_changed_files) {
  ASSERT_EQ(make({"patch", "--base", base.string(), "--target", target.string(), "--output", out.string()}), 0);

  const fs::path package = out / "patch_2009033101_2009040101";
  // Folders appear as "<dir>", including those that exist only to lead to a file: data/levels and
  // data/levels/new are there for c.lvl.
  const std::map<std::string, std::string> expected = {
      {"manifest", "Application=fenwix;Package=patch;Archive=uncompressed;Base_Ver=2009033101;Target_Ver=2009040101;\n"},
      {".settings", "hidden 8"},
      {"data", "<dir>"},
      {"data/a.pak", "pak a 8"},
      {"data/levels", "<dir>"},
      {"data/levels/new", "<dir>"},
      {"data/levels/new/c.lvl", "new"}};
  EXPECT_EQ(read_tree(package), expected);
}

// The patch is written into the versions folder, next to the base, because apply_patch is given
// that one folder for both.
TEST_F(package_maker, applying_a_made_compressed_patch_rebuilds_the_target_version) {
  const fs::path root = home.path() / "versions";
  ASSERT_EQ(make({"patch", "--compressed", "--base", base.string(), "--target", target.string(), "--name",
                  "fenwix_patch", "--output", root.string()}),
            0);
  // The expected result is read before the target is deleted. With the target gone, the patch has
  // to rebuild it from the base version and the package.
  const auto target_files = read_tree(target);
  fs::remove_all(target);
  EXPECT_EQ(read_tree(root / "fenwix_patch").size(), 2u);  // manifest and fenwix_patch.exe

  testing::recording_reporter report;
  patch_request request;
  // The request only names the patch. The base and target versions reach apply_patch through the
  // manifest read below.
  request.is_patch = true;
  request.patch_name = L"fenwix_patch";
  package_manifest manifest;
  read_manifest((root / "fenwix_patch").wstring(), manifest);
  ASSERT_TRUE(manifest.compressed && manifest.patch);

  const bool applied = apply_patch(report, "fenwix", "Fenwix", request, manifest, root.wstring(),
                                   [](const std::wstring& program, const std::wstring& arguments,
                                      const std::wstring& folder) {
                                     EXPECT_TRUE(arguments.empty());
                                     // Any result that is not negative counts as a successful run
                                     // here; the tree comparison below then decides whether the
                                     // unpacking worked.
                                     return testing::run_program({narrow(program)}, fs::path(folder)) >= 0;
                                   });
  ASSERT_TRUE(applied);
  EXPECT_TRUE(report.boxes.empty());
  EXPECT_EQ(without(read_tree(target), "fenwix_patch.exe"), target_files);
  // The patch package is used up: after a successful run its folder must be gone.
  EXPECT_FALSE(fs::exists(root / "fenwix_patch"));
}

TEST_F(package_maker, bad_names_and_versions_are_refused) {
  EXPECT_NE(make({"full", "--source", base.string(), "--version", "../x", "--output", out.string()}), 0);
  EXPECT_NE(make({"patch", "--base", base.string(), "--target", target.string(), "--name", "../x", "--output",
                  out.string()}),
            0);
  // This name has no path in it, but it is the target version's own folder name, and a patch must
  // not take it.
  EXPECT_NE(make({"patch", "--base", base.string(), "--target", target.string(), "--name", "2009040101", "--output",
                  out.string()}),
            0);
  // From the output folder, "../x" leads to this path, so its absence shows that the refused calls
  // wrote nothing outside.
  EXPECT_FALSE(fs::exists(home.path() / "x"));
}

TEST_F(package_maker, makes_a_torrent_of_the_package_when_asked) {
  const fs::path tool = testing::binary_dir() / "bin" / "velqo-make-torrent";
  if (!fs::exists(tool)) GTEST_SKIP() << "velqo-make-torrent is not built";
  ASSERT_EQ(make({"full", "--source", base.string(), "--version", "2009033101", "--output", out.string(), "--announce",
                  "http://127.0.0.1:6969/announce", "--make-torrent", tool.string()}),
            0);
  const std::string torrent = testing::read_file(out / "2009033101.torrent");
  ASSERT_FALSE(torrent.empty());
  // A torrent file is one bencoded dictionary, which starts with 'd'. Strings in it carry their
  // length, so the name key is "4:name" and the ten-digit version is "10:2009033101". The torrent
  // lies beside the package folder and is named after it.
  EXPECT_EQ(torrent.front(), 'd');
  EXPECT_NE(torrent.find("4:name10:2009033101"), std::string::npos);
}

}  // namespace
}  // namespace launcher
