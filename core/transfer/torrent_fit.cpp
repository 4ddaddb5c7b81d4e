#include "transfer/torrent_fit.h"

#include <string>
#include <vector>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/utf8.h"
#include "util/text.h"

namespace launcher {

namespace {

// libtorrent joins paths with the machine's separator; both count here.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find_first_of("/\\", start);
    parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// A component that names an entry of its folder: not empty, not "." or "..", and not made of dots
// and blanks only (Windows drops trailing dots and blanks, so ". ." or "... " would be one of those).
bool is_plain_component(std::string_view part) {
  return part.find_first_not_of(". ") != std::string_view::npos;
}

// The same folder name as `folder`, as the machine compares names. A name that is not clean
// UTF-8 would be written under other bytes than the folder's and never matches.
bool same_folder(std::string_view part, std::wstring_view folder) {
  const std::wstring wide = platform::from_utf8(part);
  if (platform::to_utf8(wide) != part) return false;
  return equals_ignoring_case(wide, folder);
}

bool lies_in_folder(std::string_view path, std::wstring_view folder) {
  const std::vector<std::string_view> parts = split_path(path);
  if (parts.size() < 2 || !same_folder(parts.front(), folder)) return false;
  for (const std::string_view part : parts) {
    if (!is_plain_component(part)) return false;
  }
  return true;
}

}  // namespace

bool torrent_fits_folder(const libtorrent::torrent_info& torrent, std::wstring_view folder_name) {
  if (folder_name.empty() || !torrent.is_valid()) return false;
  const libtorrent::file_storage& files = torrent.files();
  if (files.num_files() <= 0 || !same_folder(files.name(), folder_name)) return false;
  for (const libtorrent::file_index_t index : files.file_range()) {
    if (files.file_absolute_path(index) || !lies_in_folder(files.file_path(index), folder_name)) return false;
    if ((files.file_flags(index) & libtorrent::file_storage::flag_symlink) &&
        !lies_in_folder(files.symlink(index), folder_name)) {
      return false;
    }
  }
  return true;
}

}  // namespace launcher
