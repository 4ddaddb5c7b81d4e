// Applying a patch: the target version is the base version with the patch's files laid over
// it, the patch folder goes away, and what the player and the log are told on the way.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/patch.h"
#include "packages_files.h"
#include "recording_reporter.h"
#include "sandbox.h"
#include "util/launch_url.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_tree;
using testing::write_text;

struct run_call {
  std::wstring program;
  std::wstring arguments;
  std::wstring folder;
};

class patch : public testing::sandbox_test {
 protected:
  patch() {
    request.is_patch = true;
    request.patch_name = L"patch_8";
    write_text(root / "7" / "game.bin", "game 7");
    write_text(root / "7" / "data.pak", "data 7");
    write_text(root / "7" / "maps" / "a.map", "map a");
    fs::create_directories(root / "7" / "empty");
    write_text(root / "patch_8" / "manifest", "Package=patch;Archive=uncompressed;Base_Ver=7;Target_Ver=8;");
    write_text(root / "patch_8" / "data.pak", "data 8");
    write_text(root / "patch_8" / "maps" / "new" / "deep" / "b.map", "map b");
    read_manifest(w(root / "patch_8"), manifest);
  }

  static std::wstring w(const fs::path& p) { return p.wstring(); }
  // A folder as the patch names it: its path with a closing separator.
  static std::wstring folder(const fs::path& p) { return (p / "").wstring(); }
  bool apply() {
    return apply_patch(report, "fenwix", "Fenwix", request, manifest, w(root), [this](const std::wstring& program,
                                                                         const std::wstring& arguments,
                                                                         const std::wstring& folder) {
      runs.push_back({program, arguments, folder});
      return program_starts;
    });
  }
  // The log's lines, in order: "MESS: text".
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    for (const auto& line : report.lines) lines.push_back(narrow(line));
    return lines;
  }

  testing::recording_reporter report;
  fs::path root = home.path() / "fenwix";
  patch_request request;
  package_manifest manifest;
  std::vector<run_call> runs;
  bool program_starts = true;
};

TEST_F(patch, builds_the_target_from_the_base_and_the_patch_and_removes_the_patch) {
  fs::permissions(root / "7" / "data.pak", fs::perms(0444));
  const auto base_before = read_tree(root / "7");

  ASSERT_TRUE(apply());

  const std::map<std::string, std::string> expected = {
      {"game.bin", "game 7"},       {"data.pak", "data 8"},     {"maps", "<dir>"},
      {"maps/a.map", "map a"},      {"maps/new", "<dir>"},      {"maps/new/deep", "<dir>"},
      {"maps/new/deep/b.map", "map b"}};
  EXPECT_EQ(read_tree(root / "8"), expected);  // no manifest, no empty folder
  EXPECT_TRUE(testing::is_read_only(root / "8" / "data.pak")) << "the replaced read-only file stays read-only";
  EXPECT_EQ(read_tree(root / "7"), base_before);
  EXPECT_FALSE(fs::exists(root / "patch_8"));
  EXPECT_TRUE(runs.empty());

  EXPECT_FALSE(request.is_patch);
  EXPECT_EQ(request.base_dir, folder(root / "7"));
  EXPECT_EQ(request.target_dir, folder(root / "8"));
  EXPECT_EQ(request.patch_dir, folder(root / "patch_8"));

  EXPECT_EQ(report.calls, (std::vector<std::wstring>{L"status|patching fenwix", L"busy", L"status|", L"not busy"}));
  const std::string base = (root / "7" / "").string();
  const std::string target = (root / "8" / "").string();
  const std::string patch = (root / "patch_8" / "").string();
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"MESS: Patching 'fenwix' from '7' to '8' ",
                                                   "MESS: Copy '" + base + "' to '" + target + "' ",
                                                   "MESS: Copy '" + patch + "' to '" + target + "' ",
                                                   "MESS: Removing '" + patch + "'"}));
}

#ifndef _WIN32
// Names are bytes here. Base files whose names are not UTF-8 (and one that holds U+FFFD itself)
// reach the new version under the very same bytes; nothing turns up under a changed name.
TEST_F(patch, base_file_names_that_are_not_utf8_are_kept_byte_for_byte) {
  const std::string names[] = {"save\xff\xfe.dat", "caf\xe9.txt", "\xef\xbf\xbd-real.txt", "\xc0\xafoverlong",
                               "cut\xe2\x82", "dir\xff/in\xfe"};
  for (const std::string& name : names) write_text(root / "7" / fs::path(name), name);
  const auto base_before = read_tree(root / "7");

  ASSERT_TRUE(apply());

  const auto target = read_tree(root / "8");
  for (const std::string& name : names) {
    ASSERT_EQ(target.count(name), 1u) << name;
    EXPECT_EQ(target.at(name), name);
  }
  // The base's entries but its empty folder (only files are copied) and the patch's new ones (a
  // file in two new folders), nothing else.
  EXPECT_EQ(target.size(), base_before.size() - 1 + 3);
  EXPECT_EQ(read_tree(root / "7"), base_before);
}
#endif

TEST_F(patch, a_compressed_patch_runs_its_archive_in_the_target_folder) {
  write_text(root / "patch_8" / "patch_8.exe", "archive");
  manifest.compressed = true;

  ASSERT_TRUE(apply());

  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, w(root / "8" / "patch_8.exe"));
  EXPECT_EQ(runs[0].arguments, L"");
  EXPECT_EQ(runs[0].folder, folder(root / "8"));
  EXPECT_TRUE(fs::exists(root / "8" / "patch_8.exe")) << "the archive stays after it has run";
  EXPECT_FALSE(fs::exists(root / "8" / "manifest"));
  EXPECT_FALSE(fs::exists(root / "patch_8"));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "MESS: Decompressing '" + (root / "8" / "patch_8.exe").string() + "'");
}

TEST_F(patch, an_archive_that_cannot_start_fails_and_leaves_everything_in_place) {
  manifest.compressed = true;
  program_starts = false;

  EXPECT_FALSE(apply());

  ASSERT_EQ(report.boxes.size(), 1u);
  EXPECT_EQ(report.boxes[0], L"couldn't unpack archive \"" + w(root / "8" / "patch_8.exe") + L"\"");
  EXPECT_EQ(report.status, L"patching fenwix") << "the status text stays on failure";
  EXPECT_FALSE(report.busy);
  EXPECT_TRUE(fs::exists(root / "8" / "manifest"));
  EXPECT_EQ(testing::read_file(root / "8" / "data.pak"), "data 8");
  EXPECT_TRUE(fs::exists(root / "patch_8" / "data.pak"));
  EXPECT_FALSE(request.is_patch);
}

TEST_F(patch, a_missing_base_still_gets_the_patch_files) {
  fs::remove_all(root / "7");
  ASSERT_TRUE(apply());
  EXPECT_EQ(read_tree(root / "8"), (std::map<std::string, std::string>{{"data.pak", "data 8"},
                                                                       {"maps", "<dir>"},
                                                                       {"maps/new", "<dir>"},
                                                                       {"maps/new/deep", "<dir>"},
                                                                       {"maps/new/deep/b.map", "map b"}}));
  EXPECT_TRUE(report.boxes.empty());
}

TEST_F(patch, folder_names_that_are_not_plain_names_are_refused_before_anything_happens) {
  struct bad_case {
    std::wstring patch_name;
    std::wstring base;
    std::wstring target;
  };
  const bad_case cases[] = {
      {L"", L"7", L"8"},       {L".", L"7", L"8"},         {L"..", L"7", L"8"},       {L"../patch_8", L"7", L"8"},
      {L"a\\b", L"7", L"8"},   {L"patch_8", L"../7", L"8"}, {L"patch_8", L"7", L""},   {L"patch_8", L"7", L".."},
      {L"patch_8", L"7", L"7"}, {L"patch_8", L"7", L"PATCH_8"}, {L"7", L"7", L"8"},
      // On Windows "7." and "7 " are the folder "7", and "8:x" is a stream of the folder "8".
      {L"7.", L"7", L"8"},     {L"patch_8", L"7", L"7 "},   {L"patch_8", L"7", L"8:x"},
  };
  const auto before = read_tree(home.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.patch_name + L" " + c.base + L" " + c.target));
    request.is_patch = true;
    request.patch_name = c.patch_name;
    manifest.base_version_text = c.base;
    manifest.target_version_text = c.target;
    report.calls.clear();
    EXPECT_FALSE(apply());
    EXPECT_FALSE(request.is_patch);
    EXPECT_FALSE(report.busy);
    EXPECT_TRUE(report.boxes.empty());
    EXPECT_EQ(report.status, L"patching fenwix");
  }
  // Nothing but the log has changed.
  auto without_log = [](std::map<std::string, std::string> tree) {
    std::erase_if(tree, [](const auto& entry) { return entry.first.find("launcher.log") != std::string::npos; });
    return tree;
  };
  EXPECT_EQ(without_log(read_tree(home.path())), without_log(before));
  EXPECT_TRUE(runs.empty());
}

TEST(patch_names, plain_names) {
  EXPECT_TRUE(is_plain_name(L"2009040101"));
  EXPECT_TRUE(is_plain_name(L"fenwix_patch.v2"));
  EXPECT_TRUE(is_plain_name(L"..x"));
  EXPECT_FALSE(is_plain_name(L"a/b"));
  EXPECT_FALSE(is_plain_name(std::wstring(L"a\0b", 3)));
}

}  // namespace
}  // namespace launcher
