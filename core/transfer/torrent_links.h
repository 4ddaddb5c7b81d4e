// Whether a torrent would make libtorrent read or write through a symbolic link on disk. The save
// folder holds the installed versions; a link inside a version folder (or a version folder that
// is a link) could point anywhere, and checking or repairing the torrent's files through it would
// read and overwrite files outside the application folder.
#pragma once

#include <string>

#include <libtorrent/fwd.hpp>

namespace launcher {

// True when, for some file of the torrent, a component of its path under `save_path` (the
// torrent's top folder, a folder on the way, or the file itself) exists now as a symbolic link.
// Paths are taken as libtorrent lays them out (its parsed file paths, joined to `save_path`, the
// save folder in UTF-8 as libtorrent reads paths). A file the torrent itself marks as a link may
// be one; pad files are never opened and do not count. `link` receives the first such path.
[[nodiscard]] bool torrent_passes_link(const libtorrent::torrent_info& torrent, const std::string& save_path,
                                       std::string* link = nullptr);

}  // namespace launcher
