// Which URLs the launcher may download from. Everything it downloads (torrent files, manifests,
// archives, launcher files, the file-check torrent) is run or decides what is run, so it comes
// only over https from a game server host the build trusts.
#pragma once

#include <string_view>

namespace launcher {

// True for an "https" URL without user information whose host (a port does not count) is one
// of the allowed game server hosts (the same list as the launch URL's).
[[nodiscard]] bool is_trusted_download_url(std::string_view url);

}  // namespace launcher
