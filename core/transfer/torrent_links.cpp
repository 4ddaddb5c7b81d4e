#include "transfer/torrent_links.h"

#include <map>
#include <optional>
#include <string_view>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/file_attributes.h"
#include "platform/paths.h"
#include "platform/utf8.h"

namespace launcher {

bool torrent_passes_link(const libtorrent::torrent_info& torrent, const std::string& save_path, std::string* link) {
  const libtorrent::file_storage& files = torrent.files();
  // Folders already looked at (many files share them), with what is there: nothing, or its kind.
  std::map<std::string, std::optional<platform::entry_kind>> folders;
  auto kind_of = [](const std::string& path) { return platform::entry_kind_of(platform::from_utf8(path)); };

  for (const libtorrent::file_index_t index : files.file_range()) {
    if (files.pad_file_at(index)) continue;
    const bool may_be_link = (files.file_flags(index) & libtorrent::file_storage::flag_symlink) != 0;
    const std::string relative = files.file_path(index);
    std::string path = save_path;
    std::size_t start = 0;
    while (start <= relative.size()) {
      const std::size_t end = relative.find('/', start);
      const bool last = end == std::string::npos;
      path += '/';
      path.append(relative, start, last ? std::string::npos : end - start);
      std::optional<platform::entry_kind> kind;
      if (last) {
        kind = kind_of(path);
      } else {
        auto known = folders.find(path);
        if (known == folders.end()) known = folders.emplace(path, kind_of(path)).first;
        kind = known->second;
      }
      if (!kind) break;  // libtorrent makes what is missing: a real folder or file
      if (*kind == platform::entry_kind::symbolic_link && !(last && may_be_link)) {
        if (link != nullptr) *link = path;
        return true;
      }
      if (last) break;
      start = end + 1;
    }
  }
  return false;
}

bool unshare_torrent_files(const libtorrent::torrent_info& torrent, const std::string& save_path, std::string* failed) {
  const libtorrent::file_storage& files = torrent.files();
  for (const libtorrent::file_index_t index : files.file_range()) {
    if (files.pad_file_at(index)) continue;
    const std::string path = save_path + '/' + files.file_path(index);
    if (!platform::unshare_file(platform::from_utf8(path))) {
      if (failed != nullptr) *failed = path;
      return false;
    }
  }
  return true;
}

void mark_torrent_executables(const libtorrent::torrent_info& torrent, const std::string& save_path) {
  const libtorrent::file_storage& files = torrent.files();
  for (const libtorrent::file_index_t index : files.file_range()) {
    if (files.pad_file_at(index) || (files.file_flags(index) & libtorrent::file_storage::flag_executable) == 0) continue;
    (void)platform::mark_executable(platform::from_utf8(save_path + '/' + files.file_path(index)));
  }
}

}  // namespace launcher
