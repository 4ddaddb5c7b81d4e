#include "ipc.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "platform/deadline.h"
#include "platform/local_socket.h"

namespace launcher {

namespace {

// One of the launcher's dialogs is shown modally. Message boxes are native here and do not count.
bool modal_dialog_shown() {
  for (wxWindow* window : wxTopLevelWindows) {
    if (const auto* dialog = wxDynamicCast(window, wxDialog); dialog != nullptr && dialog->IsModal()) return true;
  }
  return false;
}

class wx_ipc_channel final : public ipc_channel {
 public:
  explicit wx_ipc_channel(application_core& app) : server_(app) {}

  bool start_server(const std::wstring& address) override { return server_.start(wxString(address)); }

  bool send_command(const std::wstring& address, const std::wstring& topic, const std::wstring& command) override {
    // The GUI library waits up to ten minutes for the running launcher's answer when its event
    // loop is blocked; the wait is cut off after the channel's time-out.
    wxConnectionBase* connection = nullptr;
    const bool expired = platform::run_with_deadline(ipc_timeout_ms, [&] {
      connection = client_.MakeConnection(wxString(ipc_name::host), wxString(address), wxString(topic));
    });
    if (expired) {
      // An interrupted answer is no answer, whatever the library made of it.
      delete connection;
      return false;
    }
    if (connection == nullptr) return false;
    (void)connection->Execute(wxString(command));
    connection->Disconnect();
    delete connection;
    return true;
  }

 private:
  // Destroyed in reverse order: the server first, then the client.
  ipc_client client_;
  ipc_server server_;
};

}  // namespace

bool ipc_connection::OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat format) {
  if (app_ == nullptr) return true;
  // Judged here, while the socket is this connection's: the peer's user as the system reports it.
  const bool from_this_user = m_sock != nullptr && platform::socket_peer_is_this_user(m_sock->GetSocket());
  // A game the command starts must not inherit the connection.
  if (m_sock != nullptr) platform::keep_from_children(m_sock->GetSocket());
  const std::wstring text = data != nullptr ? GetTextFromData(data, size, format).ToStdWstring() : std::wstring();
  // The command may show boxes and dialogs, whose event loops could end this connection under
  // it: it runs from the event loop once the socket's handler has returned.
  application_core* app = app_;
  wxTheApp->CallAfter([app, text, from_this_user] { execute_ipc_command(*app, text, from_this_user); });
  return true;
}

bool ipc_server::start(const wxString& address) {
  if (!Create(address)) return false;
  if (m_server != nullptr) platform::keep_from_children(m_server->GetSocket());
  return true;
}

wxConnectionBase* ipc_server::OnAcceptConnection(const wxString& topic) {
  if (!accept_ipc_connection(topic.ToStdWstring(), modal_dialog_shown())) return nullptr;
  return new ipc_connection(&app_);
}

wxConnectionBase* ipc_client::OnMakeConnection() { return new ipc_connection(nullptr); }

std::unique_ptr<ipc_channel> make_ipc_channel(application_core& app) { return std::make_unique<wx_ipc_channel>(app); }

}  // namespace launcher
