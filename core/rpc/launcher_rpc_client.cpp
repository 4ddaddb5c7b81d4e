/*
 * Makes the launcher's calls on the game server. Initialise, patch and filecheck build named
 * parameters, send them through the inherited call and have the rpc_replies readers convert the
 * kept reply into the shared record. A failed call or refused reply returns false and leaves the
 * record with its earlier values.
 */
#include "rpc/launcher_rpc_client.h"

#include "log/log_file.h"
#include "util/text.h"

namespace launcher {

// files is constructed before record, the replies and log_, so at that point only the
// json_rpc_client part of *this is ready for use.
launcher_rpc_client::launcher_rpc_client(const std::string& server_address, const std::string& session, log_file* log)
    : json_rpc_client(server_address, session), files(*this, log), log_(log) {
  set_namespace("VelqoLauncher");
  set_secure(true);
}

void launcher_rpc_client::log_message(int level, const std::wstring& text) {
  if (log_ != nullptr) log_->write(level, text);
}

namespace {

// Shared by the early start and the real call, so both send the same parameters.
rpc_request initialise_request(const std::string& session_id, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  return request;
}

}  // namespace

bool launcher_rpc_client::start_early_initialise(const std::string& application, std::function<bool()> go_ahead) {
  const rpc_request request = initialise_request(session_id, application);
  return start_early_call("initialise", &request, std::move(go_ahead));
}

bool launcher_rpc_client::initialise(const std::string& application) {
  const rpc_request request = initialise_request(session_id, application);
  if (!call("initialise", &request, initialise_reply)) return false;
  return read_initialise_reply(initialise_reply, record);
}

int launcher_rpc_client::ping() {
  constexpr int transfer_failed = 24;
  log_message(static_cast<int>(log_level::message), tr(L"Ping Server"));
  Json::Value reply;
  if (!call("ping", nullptr, reply)) {
    log_message(static_cast<int>(log_level::error), tr(L"Ping Server Failed"));
    return transfer_failed;
  }
  std::int32_t err = 0;
  // A missing err reads as 0; one that is no 32-bit integer, such as text, gives 24 like a failed
  // call.
  if (!read_reply_error(reply, err)) return transfer_failed;
  return err;
}

bool launcher_rpc_client::patch(std::int32_t client_version, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  request.add("client_version", client_version);
  if (!call("patch", &request, patch_reply)) return false;
  // An empty package also gives false, so the result alone does not tell "no patch" from a failed
  // call.
  return read_patch_reply(patch_reply, record);
}

bool launcher_rpc_client::filecheck(std::int32_t client_version, const std::string& application) {
  rpc_request request;
  request.add("session_id", session_id);
  request.add("appname", application);
  request.add("client_version", client_version);
  if (!call("filecheck", &request, filecheck_reply)) return false;
  return read_filecheck_reply(filecheck_reply, record);
}

}  // namespace launcher
