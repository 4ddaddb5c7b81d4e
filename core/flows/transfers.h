// The application's torrent session: made on first use by the download job or the
// verification, closed when a transfer ends and at shutdown.
#pragma once

namespace launcher {

class application_core;
class torrent_session;

// The application's session, created on first use with the launcher's user agent and the
// application's stored limits.
torrent_session& get_torrent_session(application_core& app);

// close_torrent_session is declared with the other operations of start-up and the dispatcher,
// in app/seams.h.

}  // namespace launcher
