// The BitTorrent session of the launcher.
#pragma once

namespace launcher {

class torrent_session {
 public:
  virtual ~torrent_session() = default;
};

}  // namespace launcher
