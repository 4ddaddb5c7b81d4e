// The command channel on the GUI library's IPC: ipc_server, ipc_client and ipc_connection over a
// Unix socket in the user's private runtime folder. They only carry texts; what a command does
// is decided in core (app/single_instance.h).
#pragma once

#include <wx/ipc.h>

#include <memory>

#include "app/single_instance.h"

namespace launcher {

class application_core;

// One connection: on the server side it passes commands to the core (from the event loop, after
// the GUI library's socket handler has returned); on the client side it only sends.
class ipc_connection final : public wxConnection {
 public:
  explicit ipc_connection(application_core* app) : app_(app) {}
  bool OnExecute(const wxString& topic, const void* data, size_t size, wxIPCFormat format) override;

 private:
  application_core* app_;  // null on the client side
};

class ipc_server final : public wxServer {
 public:
  explicit ipc_server(application_core& app) : app_(app) {}
  // Creates the socket and keeps it from the programs the launcher starts.
  bool start(const wxString& address);
  wxConnectionBase* OnAcceptConnection(const wxString& topic) override;

 private:
  application_core& app_;
};

class ipc_client final : public wxClient {
 public:
  wxConnectionBase* OnMakeConnection() override;
};

// The two objects every launcher creates; only the running one starts its server.
[[nodiscard]] std::unique_ptr<ipc_channel> make_ipc_channel(application_core& app);

}  // namespace launcher
