// Which URLs the launcher may download from. Everything it downloads (torrent files, manifests,
// archives, launcher files, the file-check torrent) is run or decides what is run, so it comes
// only over https from a game server host the build trusts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The hosts downloads may come from: the game server hosts (the same list as the launch URL's),
// then the build's VELQO_DOWNLOAD_HOSTS and those of the environment variable of that name (a
// server may keep its torrents and packages on a static host of its own).
[[nodiscard]] std::vector<std::string> download_hosts();

// True for an "https" URL without user information whose host (a port does not count) is one
// of the download hosts.
[[nodiscard]] bool is_trusted_download_url(std::string_view url);

// True when `base_url`, read by libcurl's own URL parser, names exactly the host (and port) of
// `server` (a server field), with no user or password, and that host is an allowed game server: the check
// that every server call is made on before it connects.
[[nodiscard]] bool is_allowed_server_base_url(std::string_view base_url, std::string_view server);

}  // namespace launcher
