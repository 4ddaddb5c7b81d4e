// The check of directly downloaded files against their torrent: sizes and piece hashes, pieces that
// span two files, files that cannot be read, and torrents that are refused before any check.
#include <gtest/gtest.h>

#include <libtorrent/create_torrent.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.h"
#include "transfer/torrent_check.h"
#include "util/text.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

class torrent_check_test : public testing::sandbox_test {
 protected:
  // Folder "v" with a (20000 bytes) and b (30000 bytes) in pieces of 16 KiB: the second piece holds
  // the end of a and the start of b. Its torrent, with the given web seeds, is v.torrent.
  void SetUp() override {
    write("v/a", std::string(20000, 'a'));
    write("v/b", std::string(30000, 'b'));
    make_torrent({});
  }

  void make_torrent(const std::vector<std::string>& web_seeds) {
    lt::file_storage storage;
    lt::add_files(storage, (home.path() / "v").string());
    lt::create_torrent maker(storage, 16384, lt::create_torrent::v1_only);
    maker.add_tracker("http://127.0.0.1:1/announce");
    for (const auto& seed : web_seeds) maker.add_url_seed(seed);
    lt::error_code ec;
    lt::set_piece_hashes(maker, home.path().string(), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::vector<char> encoded;
    lt::bencode(std::back_inserter(encoded), maker.generate());
    std::ofstream(home.path() / "v.torrent", std::ios::binary).write(encoded.data(),
                                                                      static_cast<std::streamsize>(encoded.size()));
  }

  void write(const std::string& relative, const std::string& bytes) {
    fs::create_directories((home.path() / relative).parent_path());
    std::ofstream(home.path() / relative, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::shared_ptr<const torrent_reference> load(const wchar_t* folder = L"v") {
    std::string why;
    auto reference = torrent_reference::load((home.path() / "v.torrent").wstring(), folder, why);
    last_why = why;
    return reference;
  }

  std::vector<std::string> mismatches(const torrent_reference& reference) {
    return reference.mismatches([&](const std::string& name) { return (home.path() / "v" / name).wstring(); });
  }

  std::string last_why;
};

TEST_F(torrent_check_test, files_match_by_size_and_every_piece_and_a_bad_piece_counts_against_its_files) {
  const auto reference = load();
  ASSERT_NE(reference, nullptr) << last_why;
  auto names = reference->file_names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(reference->has_file("b"));
  EXPECT_FALSE(reference->has_file("c"));
  EXPECT_TRUE(mismatches(*reference).empty());

  // Whichever file comes first, it fills the first piece alone and ends in the second, where the
  // other one starts.
  const std::string first = reference->file_names()[0];
  const std::string second = first == "a" ? "b" : "a";
  const auto bytes_of = [](const std::string& name) { return std::string(name == "a" ? 20000 : 30000, name[0]); };
  const auto changed_at = [&](const std::string& name, std::size_t at) {
    std::string bytes = bytes_of(name);
    bytes[at] = 'x';
    return bytes;
  };
  struct row {
    const char* what;
    std::string name;
    std::string bytes;
    std::vector<std::string> expected;
  };
  const row rows[] = {
      {"a byte changed where both files share a piece", second, changed_at(second, 10), {"a", "b"}},
      {"a byte changed in a piece of its own", first, changed_at(first, 10), {first}},
      {"cut short (and the piece it shares)", second, bytes_of(second).substr(0, 100), {"a", "b"}},
      {"one byte longer", first, bytes_of(first) + "!", {"a", "b"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    write("v/a", bytes_of("a"));
    write("v/b", bytes_of("b"));
    write("v/" + r.name, r.bytes);
    EXPECT_EQ(mismatches(*reference), r.expected);
  }
}

TEST_F(torrent_check_test, a_file_that_is_missing_or_a_link_does_not_match) {
  const auto reference = load();
  ASSERT_NE(reference, nullptr) << last_why;
  fs::remove(home.path() / "v" / "b");
  EXPECT_EQ(mismatches(*reference), (std::vector<std::string>{"a", "b"}));

  // The right bytes behind a link are not taken: the check reads what stands at the name.
  write("elsewhere/b", std::string(30000, 'b'));
  std::error_code ec;
  fs::create_symlink(home.path() / "elsewhere" / "b", home.path() / "v" / "b", ec);
  if (ec) GTEST_SKIP() << "this system makes no symbolic links";
  EXPECT_EQ(mismatches(*reference), (std::vector<std::string>{"a", "b"}));
}

TEST_F(torrent_check_test, a_torrent_of_another_folder_or_with_an_unlisted_web_seed_is_refused) {
  EXPECT_EQ(load(L"w"), nullptr);
  EXPECT_NE(last_why.find("folder"), std::string::npos) << last_why;
  EXPECT_NE(load(L"V"), nullptr) << "folder names compare as the machine compares them";

  make_torrent({"https://seeds.elsewhere.example/v/"});
  EXPECT_EQ(load(), nullptr);
  EXPECT_NE(last_why.find("seeds.elsewhere.example"), std::string::npos) << last_why;

  write("v.torrent", "not a torrent");
  EXPECT_EQ(load(), nullptr);
  EXPECT_NE(last_why.find("not a torrent"), std::string::npos) << last_why;
}

}  // namespace
}  // namespace launcher
