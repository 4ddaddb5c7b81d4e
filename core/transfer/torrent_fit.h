// Whether a torrent fills exactly the folder it is downloaded for. A package, patch or
// file-check torrent is saved into a folder that holds every installed version side by side; its
// top-level folder must be the one version (or patch) folder it is meant for, or the server could
// make the download write into another version.
#pragma once

#include <string_view>

#include <libtorrent/fwd.hpp>

namespace launcher {

// True when every file of the torrent, as libtorrent lays it out under the save folder (its
// parsed paths, not the raw bencoding), lies inside the folder `folder_name`, and so does the
// target of every link it holds. The torrent's top-level folder (its name) must be that folder,
// compared without regard to case as the machine compares folder names; a single-file torrent
// has no folder and never fits. Path components that are empty or consist only of dots and
// blanks (which a Windows path would read as "." or "..") do not fit either.
[[nodiscard]] bool torrent_fits_folder(const libtorrent::torrent_info& torrent, std::wstring_view folder_name);

}  // namespace launcher
