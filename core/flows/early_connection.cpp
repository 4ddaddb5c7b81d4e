#include "flows/early_connection.h"

#include <cstdlib>
#include <cstring>

#include "flows/single_instance.h"
#include "flows/startup.h"
#include "rpc/launcher_rpc_client.h"
#include "util/launch_url.h"

namespace launcher {

namespace {

std::unique_ptr<launcher_rpc_client>& early_client() {
  static std::unique_ptr<launcher_rpc_client> client;
  return client;
}

}  // namespace

void start_early_connection(int argc, const char* const* argv) {
  const char* setting = std::getenv("VELQO_EARLY_CONNECTION");
  if (setting != nullptr && std::strcmp(setting, "0") == 0) return;
  if (argc != 2 || argv[1] == nullptr) return;
  std::string application, session_id, server;
  if (!split_launch_url(argv[1], application, session_id, server)) return;
  // The same checks as start-up's: a host that is not allowed is never contacted.
  if (!is_plain_name(application) || !is_allowed_server_host(server)) return;
  // While another launcher runs this one only hands its URL over: no connection is opened then.
  // Reading the system's lock table can take a while, so the connection's own thread asks, by
  // when this launcher may hold the lock itself.
  auto no_launcher_runs = [folder = private_runtime_folder()] { return !another_launcher_runs(folder, true); };
  auto client = std::make_unique<launcher_rpc_client>(server, session_id);
  if (client->start_early_initialise(first_startup_initialise(), no_launcher_runs)) early_client() = std::move(client);
}

std::unique_ptr<launcher_rpc_client> take_early_client(const std::string& server, const std::string& session_id) {
  std::unique_ptr<launcher_rpc_client> client = std::move(early_client());
  if (client && client->current_server() == server && client->current_session_id() == session_id) return client;
  return nullptr;
}

}  // namespace launcher
