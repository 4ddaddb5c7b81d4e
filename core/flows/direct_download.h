// Direct HTTP downloads and the transfer-mode switch: in direct mode the torrent URL that the
// server gives is turned into the address of a folder on the same server, from which the
// package's manifest and archive (or a new launcher build's files) are fetched themselves.
#pragma once

#include <string>

#include "rpc/file_downloads.h"

namespace launcher {

class application_core;

// The folder address and the download name of a torrent URL: the URL up to (not including) its
// last "." (empty when it has none), and the part of that after its last "/" (all of it when it
// has none).
struct direct_source {
  std::string base_url;
  std::string name;
};
[[nodiscard]] direct_source split_direct_source(const std::string& torrent_url);

// start_direct_download and switch_transfer_mode (command 23) are declared with the other
// operations start-up and the dispatcher call, in app/seams.h.

// What the direct transfer of a package's or patch's archive must pass before it takes its name:
// with the manifest fetched before it, it matches the torrent that start_direct_download fetched
// (a manifest that does not match is fetched again). Null when there is no torrent to check with.
[[nodiscard]] file_downloads::part_check direct_part_check(application_core& app);

// The menu tick of "&Disable bittorrent", the frame's record of the mode, the verify item.
void show_transfer_mode(application_core& app, bool direct);
// Closes the torrent session and prepares the current download again in direct mode.
void restart_after_mode_switch(application_core& app);

}  // namespace launcher
