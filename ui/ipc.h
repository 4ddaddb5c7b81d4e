// The command channel: ipc_server, ipc_client and ipc_connection over a Unix socket in the
// user's private runtime folder (platform/local_socket.h). The server reads requests on a thread
// of its own, within bounds a stuck or hostile client cannot move; only the decision and the
// command run on the GUI thread. What a command does is decided in core (flows/single_instance.h).
#pragma once

#include <wx/event.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "flows/single_instance.h"
#include "platform/local_socket.h"

namespace launcher {

class application_core;

// One request that reached the running launcher, handled on the GUI thread.
class ipc_connection {
 public:
  ipc_connection(application_core& app, platform::local_request request) : app_(&app), request_(std::move(request)) {}
  // Taken or refused by its topic and the launcher's state (never while a modal dialog is shown);
  // the answer goes back to the sender, then a taken command runs.
  void run(platform::local_command_server& server) const;

 private:
  application_core* app_;
  platform::local_request request_;
};

class ipc_server {
 public:
  explicit ipc_server(application_core& app) : app_(app) {}
  ~ipc_server();
  ipc_server(const ipc_server&) = delete;
  ipc_server& operator=(const ipc_server&) = delete;
  bool start(const std::wstring& address);

 private:
  application_core& app_;
  // Requests come from the server's thread to the GUI thread through this handler's queue. It is
  // destroyed after the server: what is still queued then is dropped unrun.
  wxEvtHandler gui_;
  std::unique_ptr<platform::local_command_server> server_;
};

class ipc_client {
 public:
  // True when the running launcher took the command within ipc_timeout_ms.
  bool execute(const std::wstring& address, const std::wstring& topic, const std::wstring& command);
};

// The two objects every launcher creates; only the running one starts its server.
[[nodiscard]] std::unique_ptr<ipc_channel> make_ipc_channel(application_core& app);

}  // namespace launcher
