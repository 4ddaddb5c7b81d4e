// One launcher per user: the single-instance test, the command channel from a second launcher
// to the running one, and what the running one does when a second start hands its URL over.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

namespace launcher {

class application_core;
namespace platform {
class file_lock;
}
class ipc_channel;

// This launcher's hold on being the only one, owned by this flow: the single-instance lock, and
// the ipc_server and ipc_client of the command channel at ipc_address (a socket in the private
// runtime folder).
struct single_instance {
  std::unique_ptr<platform::file_lock> instance_mutex;
  std::unique_ptr<ipc_channel> ipc;
  std::wstring ipc_address;
  bool no_mutex_held = false;
};

// Names of the single-instance lock and of the command channel.
namespace ipc_name {
inline constexpr const wchar_t* instance_lock = L"velqo_launcher_mutex_innit";
inline constexpr const wchar_t* service = L"velqo_launcher_ipc_service";
inline constexpr const wchar_t* topic = L"velqo_launcher_ipc_topic";
inline constexpr const wchar_t* host = L"localhost";
inline constexpr const wchar_t* wake_up = L"velqo_launcher_wake_up";
inline constexpr const wchar_t* finish_update = L"velqo_launcher_finish_update";
}  // namespace ipc_name

// How long a second launcher waits for the running one to take its command.
inline constexpr int ipc_timeout_ms = 5000;
// Longer commands are not launch URLs (the platform's command line holds 32767 characters).
inline constexpr std::size_t ipc_command_limit = 32768;
// The same limit in the UTF-8 bytes of the channel (at most four per character).
inline constexpr std::size_t ipc_command_limit_bytes = ipc_command_limit * 4;

// The command channel as the launcher uses it: a local socket served off the GUI thread (ui/),
// a fake in tests. The address is the socket's path in the private runtime folder.
class ipc_channel {
 public:
  virtual ~ipc_channel() = default;
  // Starts serving at the address; false when the server could not be created.
  [[nodiscard]] virtual bool start_server(const std::wstring& address) = 0;
  // Connects with the topic, sends one execute command, disconnects. False when no connection
  // was made within ipc_timeout_ms.
  [[nodiscard]] virtual bool send_command(const std::wstring& address, const std::wstring& topic,
                                          const std::wstring& command) = 0;
};

// The user's private runtime folder (lock, command socket, crash reports); empty when none can be
// used. Folders passed over on the way are named only by start-up's log.
[[nodiscard]] inline std::wstring private_runtime_folder() {
  std::wstring folder;
  std::vector<platform::passed_over_folder> passed_over;
  return platform::runtime_folder(folder, ipc_name::service, passed_over) == platform::runtime_folder_problem::none
             ? folder
             : std::wstring();
}
// True when another launcher of this user runs (holds the instance lock); asked without taking
// the lock. A launcher about to hand its URL over has nothing to prepare.
[[nodiscard]] bool another_launcher_runs();
// The check above for the private runtime folder `folder` (empty: none can be used, so no
// launcher can be found either); with `other_processes_only` this launcher's own lock does not count.
[[nodiscard]] bool another_launcher_runs(const std::wstring& folder, bool other_processes_only = false);

// The server's answer to a connection: only for the launcher's topic (in any letter case), and
// never while one of the launcher's modal dialogs is shown.
[[nodiscard]] bool accept_ipc_connection(std::wstring_view topic, bool modal_dialog_shown);
// A command that arrived on an accepted connection. `from_this_user` is false when the process
// at the other end runs as another user: its command is refused.
void execute_ipc_command(application_core& app, std::wstring_view text, bool from_this_user = true);
// A request the channel closed unread (from another user, or longer than the command limit), or
// one whose answer came too late: its sender had been told that nobody answered.
enum class ipc_refusal { other_user, too_long, too_late };
void refuse_ipc_command(application_core& app, ipc_refusal why);
// The command channel's server could not wait or listen for a moment (it listens on).
void note_ipc_channel_fault(application_core& app, long error);
// The running launcher's answer to a second start that handed over `url`.
void handle_wake_up(application_core& app, const std::wstring& url);

enum class earlier_game { running, ended, unknown };
// Whether the game this launcher started last still runs: the process of its id in the system's
// table, running the executable the launch built (image_is_program). `unknown` when the table cannot be read.
[[nodiscard]] earlier_game earlier_game_state(const application_core& app);
// Whether a process's image name is the game's program: the image ends with the expected path
// after that path's first separator (its drive or root), compared without regard to case. The
// system may name an image by another route to the same file (a device name before the folders).
[[nodiscard]] bool image_is_program(std::wstring_view image, std::wstring_view expected);

}  // namespace launcher
