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

// Makes every file of the torrent that is already on disk under `save_path` a file of its own: one
// with more than one (hard) link, through which the torrent's writes would reach a file elsewhere,
// is replaced by a copy (platform::unshare_file). False when one could not be replaced; `failed`
// receives its path.
[[nodiscard]] bool unshare_torrent_files(const libtorrent::torrent_info& torrent, const std::string& save_path,
                                         std::string* failed = nullptr);

// Gives the torrent's files that it marks executable, where they are on disk under `save_path`,
// the permission to run (the plain-call disk back end creates files without it).
void mark_torrent_executables(const libtorrent::torrent_info& torrent, const std::string& save_path);

}  // namespace launcher
