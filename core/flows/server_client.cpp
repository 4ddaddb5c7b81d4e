// The application's client of the game server: made at start-up (taking over the early
// connection when it was made for this server and session) and kept alive by the ping timer.
#include <memory>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/early_connection.h"
#include "rpc/launcher_rpc_client.h"

namespace launcher {

void create_rpc_client(application_core& app) {
  // The client made at the start of the process for this server and session, with its
  // connection under way, serves when there is one.
  app.rpc_client = take_early_client(app.session.server_host, app.session.session_id);
  if (app.rpc_client) {
    app.rpc_client->set_log(app.log.get());
  } else {
    app.rpc_client =
        std::make_unique<launcher_rpc_client>(app.session.server_host, app.session.session_id, app.log.get());
  }
}

void keep_alive(application_core& app) {
  if (app.rpc_client) (void)app.rpc_client->ping();
}

}  // namespace launcher
