// Whether a torrent fills exactly the folder it is downloaded for, judged on libtorrent's own
// reading of small torrents made here (some of them edited after creation, as a hostile server
// would write them).
#include "transfer/torrent_fit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

namespace launcher {
namespace {

namespace lt = libtorrent;

struct torrent_entry {
  std::string path;
  std::int64_t size;
  std::string link_target = {};  // a link instead of a file when not empty
};

// A classic torrent of the files (paths as the torrent's creator gives them, the first part being
// the torrent's name), then `edit` applied to its bencoded form.
lt::torrent_info make_torrent(const std::vector<torrent_entry>& files,
                              const std::function<void(lt::entry&)>& edit = nullptr,
                              lt::create_flags_t flags = lt::create_torrent::v1_only) {
  lt::file_storage storage;
  for (const torrent_entry& f : files) {
    if (f.link_target.empty()) {
      storage.add_file(f.path, f.size);
    } else {
      storage.add_file(f.path, 0, lt::file_storage::flag_symlink, 0, f.link_target);
    }
  }
  lt::create_torrent creator(storage, 16384, flags | lt::create_torrent::symlinks);
  for (const lt::piece_index_t piece : creator.piece_range()) creator.set_hash(piece, lt::hasher("piece").final());
  lt::entry torrent = creator.generate();
  if (edit) edit(torrent);
  std::vector<char> data;
  lt::bencode(std::back_inserter(data), torrent);
  return lt::torrent_info(lt::span<const char>(data.data(), static_cast<std::ptrdiff_t>(data.size())), lt::from_span);
}

std::function<void(lt::entry&)> rename_to(std::string name) {
  return [name = std::move(name)](lt::entry& torrent) { torrent["info"]["name"] = name; };
}

std::function<void(lt::entry&)> first_path_to(std::vector<std::string> parts) {
  return [parts = std::move(parts)](lt::entry& torrent) {
    lt::entry::list_type path;
    for (const auto& part : parts) path.emplace_back(part);
    torrent["info"]["files"].list().front()["path"] = path;
  };
}

const std::vector<torrent_entry> package = {{"2009033101/fenwix.exe", 40000}, {"2009033101/data/level.dat", 20000}};

TEST(torrent_fit, a_package_fits_its_own_version_folder_only) {
  const lt::torrent_info torrent = make_torrent(package);
  EXPECT_TRUE(torrent_fits_folder(torrent, L"2009033101"));
  for (const wchar_t* other : {L"2009033100", L"20090331", L"2009033101_2009040101", L"", L".", L".."}) {
    EXPECT_FALSE(torrent_fits_folder(torrent, other)) << other;
  }
  // Pad files (never written) lie in the folder too.
  const lt::torrent_info padded =
      make_torrent(package, nullptr, lt::create_torrent::v1_only | lt::create_torrent::canonical_files);
  ASSERT_GT(padded.files().num_files(), 2);
  EXPECT_TRUE(torrent_fits_folder(padded, L"2009033101"));
}

TEST(torrent_fit, a_single_file_torrent_has_no_folder_and_never_fits) {
  // Its one file would be written as the save folder's entry "2009033101", beside the versions.
  const lt::torrent_info torrent = make_torrent({{"2009033101", 40000}});
  ASSERT_EQ(torrent.files().file_path(lt::file_index_t{0}), "2009033101");
  EXPECT_FALSE(torrent_fits_folder(torrent, L"2009033101"));
}

// The machine compares folder names without regard to case: a torrent named "Patch_A" fills the
// folder "patch_a" there, so it fits; the install step finds that folder the same way.
TEST(torrent_fit, the_folder_name_is_compared_without_regard_to_case) {
  const lt::torrent_info torrent = make_torrent({{"Patch_A/fenwix.exe", 1000}, {"Patch_A/manifest", 10}});
  EXPECT_TRUE(torrent_fits_folder(torrent, L"Patch_A"));
  EXPECT_TRUE(torrent_fits_folder(torrent, L"patch_a"));
  EXPECT_TRUE(torrent_fits_folder(torrent, L"PATCH_A"));
  EXPECT_FALSE(torrent_fits_folder(torrent, L"Patch_B"));
}

// A server can write any name and any path into the torrent. libtorrent cleans them up when it
// reads the torrent; what counts is where it then puts the files.
TEST(torrent_fit, names_and_paths_with_dot_dot_are_judged_as_libtorrent_lays_them_out) {
  struct edited {
    const char* what;
    std::function<void(lt::entry&)> edit;
    const wchar_t* folder;
    bool fits;
  };
  const std::vector<edited> cases = {
      {"name ..", rename_to(".."), L"..", false},
      {"name .. for the version", rename_to(".."), L"2009033101", false},
      {"name ../2009033100", rename_to("../2009033100"), L"2009033100", false},
      {"name 2009033101/../2009033100", rename_to("2009033101/../2009033100"), L"2009033100", false},
      {"name 2009033101/..", rename_to("2009033101/.."), L"2009033101", false},
      {"name of blanks and dots", rename_to(". ."), L". .", false},
      {"name of another version", rename_to("2009033100"), L"2009033101", false},
      // libtorrent drops ".." from file paths: the file stays in the torrent's folder.
      {"path ../2009033100/fenwix.exe", first_path_to({"..", "2009033100", "fenwix.exe"}), L"2009033101", true},
      {"path ../../x", first_path_to({"..", "..", "x"}), L"2009033101", true},
      {"path with a part of dots and blanks", first_path_to({". .", "fenwix.exe"}), L"2009033101", false},
  };
  for (const edited& c : cases) {
    SCOPED_TRACE(c.what);
    const lt::torrent_info torrent = make_torrent(package, c.edit);
    const lt::file_storage& files = torrent.files();
    EXPECT_EQ(torrent_fits_folder(torrent, c.folder), c.fits);
    if (c.fits) {
      // Where libtorrent really writes: under the folder, no part leaving it.
      for (const lt::file_index_t i : files.file_range()) {
        const std::string path = files.file_path(i);
        EXPECT_EQ(path.rfind("2009033101/", 0), 0u) << path;
        EXPECT_EQ(path.find(".."), std::string::npos) << path;
      }
    }
  }
}

TEST(torrent_fit, links_must_point_inside_the_folder) {
  const lt::torrent_info inside = make_torrent(
      {{"2009033101/fenwix.exe", 1000}, {"2009033101/current.exe", 0, "2009033101/fenwix.exe"}});
  ASSERT_TRUE(inside.files().file_flags(lt::file_index_t{1}) & lt::file_storage::flag_symlink);
  EXPECT_TRUE(torrent_fits_folder(inside, L"2009033101"));

  // Links that leave the folder: libtorrent points such a link at itself when it reads the
  // torrent; whatever it keeps, a torrent that fits has no link leading out of the folder.
  for (const char* target : {"2009033100/fenwix.exe", "2009033101/../2009033100/fenwix.exe", "../2009033100"}) {
    SCOPED_TRACE(target);
    const lt::torrent_info torrent = make_torrent({{"2009033101/fenwix.exe", 1000}, {"2009033101/other", 0, target}});
    const lt::file_storage& files = torrent.files();
    bool leaves = false;
    for (const lt::file_index_t i : files.file_range()) {
      if (!(files.file_flags(i) & lt::file_storage::flag_symlink)) continue;
      const std::string link = files.symlink(i);
      leaves = leaves || link.rfind("2009033101/", 0) != 0 || link.find("..") != std::string::npos;
    }
    EXPECT_EQ(torrent_fits_folder(torrent, L"2009033101"), !leaves);
  }
}

}  // namespace
}  // namespace launcher
