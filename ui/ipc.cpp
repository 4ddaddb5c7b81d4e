#include "ipc.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "platform/utf8.h"

namespace launcher {

namespace {

// One of the launcher's dialogs is shown modally. Message boxes do not count, whoever draws them.
bool modal_dialog_shown() {
  for (wxWindow* window : wxTopLevelWindows) {
    const auto* dialog = dynamic_cast<const wxDialog*>(window);
    if (dialog != nullptr && dialog->IsModal() && dynamic_cast<const wxMessageDialogBase*>(dialog) == nullptr) return true;
  }
  return false;
}

class socket_ipc_channel final : public ipc_channel {
 public:
  explicit socket_ipc_channel(application_core& app) : server_(app) {}

  bool start_server(const std::wstring& address) override { return server_.start(address); }

  bool send_command(const std::wstring& address, const std::wstring& topic, const std::wstring& command) override {
    return client_.execute(address, topic, command);
  }

 private:
  // Destroyed in reverse order: the server first, then the client.
  ipc_client client_;
  ipc_server server_;
};

}  // namespace

void ipc_connection::run(platform::local_command_server& server) const {
  switch (request_.problem) {
    case platform::local_request_problem::none:
      break;
    case platform::local_request_problem::too_long:
      return refuse_ipc_command(*app_, ipc_refusal::too_long);
    case platform::local_request_problem::other_user:
      return refuse_ipc_command(*app_, ipc_refusal::other_user);
    case platform::local_request_problem::channel_fault:
      return note_ipc_channel_fault(*app_, request_.error);
  }
  const bool taken = accept_ipc_connection(platform::from_utf8(request_.topic), modal_dialog_shown());
  // A request that waited too long (this thread was busy) was closed unanswered, and its sender
  // told the player so: it never runs.
  if (!server.answer(request_.id, taken)) return refuse_ipc_command(*app_, ipc_refusal::too_late);
  // The command may show boxes and dialogs; the sender has its answer already.
  if (taken) execute_ipc_command(*app_, platform::from_utf8(request_.command));
}

ipc_server::~ipc_server() {
  // The server's thread ends here; what it queued for the GUI thread is dropped unrun.
  server_.reset();
  gui_.DeletePendingEvents();
}

bool ipc_server::start(const std::wstring& address) {
  platform::local_server_limits limits;
  limits.max_command_bytes = ipc_command_limit_bytes;
  limits.receive_ms = ipc_timeout_ms;
  limits.answer_ms = ipc_timeout_ms;
  int error = 0;
  // Called on the server's thread: the request is handled on the GUI thread, between events.
  server_ = platform::serve_local_commands(
      address, limits,
      [this](platform::local_request&& request) {
        gui_.CallAfter([this, connection = ipc_connection(app_, std::move(request))] { connection.run(*server_); });
      },
      error);
  return server_ != nullptr;
}

bool ipc_client::execute(const std::wstring& address, const std::wstring& topic, const std::wstring& command) {
  return platform::send_local_command(address, platform::to_utf8(topic), platform::to_utf8(command), ipc_timeout_ms) ==
         platform::local_send_result::taken;
}

std::unique_ptr<ipc_channel> make_ipc_channel(application_core& app) { return std::make_unique<socket_ipc_channel>(app); }

}  // namespace launcher
