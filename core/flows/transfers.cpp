/*
 * Keeps at most one torrent session, built on demand; after a close the next request builds a
 * fresh one with the limits stored by then.
 */
#include "flows/transfers.h"

#include <memory>

#include "app/application_core.h"
#include "app/seams.h"
#include "transfer/torrent_session.h"

namespace launcher {

torrent_session& get_torrent_session(application_core& app) {
  if (!app.torrent_session) {
    app.torrent_session = std::make_unique<torrent_session>(launcher_user_agent(), app.transfer.max_upload_rate,
                                                            app.transfer.max_download_rate, app.log.get());
  }
  return *app.torrent_session;
}

// References handed out by get_torrent_session dangle after this; a second call does nothing.
void close_torrent_session(application_core& app) {
  if (!app.torrent_session) return;
  app.torrent_session->shutdown();
  app.torrent_session.reset();
}

}  // namespace launcher
