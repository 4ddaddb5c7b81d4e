// The command channel's local (Unix domain) socket, a named pipe on Windows: a server that takes
// one request per connection with bounds a hostile or stuck client cannot move, and the client
// that sends one. Only the user who runs the server can reach it.
//
// On the wire, a request is a header of twelve bytes ("VQC1", then the topic's and the
// command's length in bytes, each an unsigned 32-bit number, least significant byte first),
// then the topic and the command in UTF-8. The server answers with one byte, 'Y' (taken) or
// 'N' (refused), and closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace launcher::platform {

// True when a socket address can hold the path in full (the system's limit is about 100 bytes).
[[nodiscard]] bool fits_local_socket_address(std::wstring_view path);

// The system's name of the channel served at `path`: the path itself for a socket; on Windows the
// name of the pipe made from it.
[[nodiscard]] std::wstring local_channel_name(std::wstring_view path);

struct local_server_limits {
  std::size_t max_topic_bytes = 256;
  std::size_t max_command_bytes = 0;
  // A connection whose request is not complete this long after it was accepted is closed.
  int receive_ms = 5000;
  // A request that has had no answer this long is closed unanswered.
  int answer_ms = 5000;
  // Connections held at once; beyond that the oldest unfinished one makes room.
  std::size_t max_connections = 32;
};

// What a connection brought. A request that breaks the bounds or comes from another user is
// closed at once: one over the bounds is answered as taken (it is ignored, as a command that names
// nothing is), another user's gets no answer. The handler hears of such problems (with empty
// texts) at most once a second. So does it of a fault of the server itself (it could not wait, or
// make the instance that listens for the next client; `error` holds the system's code), after
// which the server listens on.
enum class local_request_problem { none, too_long, other_user, channel_fault };
struct local_request {
  std::uint64_t id = 0;
  std::string topic;    // UTF-8, as sent
  std::string command;  // UTF-8, as sent
  local_request_problem problem = local_request_problem::none;
  long error = 0;
};

class local_command_server {
 public:
  virtual ~local_command_server() = default;
  // The answer to request `id` (from any thread). True when it goes out; false when the request
  // no longer waits (its time was up and its sender was told nobody answered, or it was answered
  // already): the owner then acts on nothing of it.
  [[nodiscard]] virtual bool answer(std::uint64_t id, bool taken) = 0;
};

using local_request_handler = std::function<void(local_request&&)>;

// Serves at `path` (an entry already there is replaced: the caller holds the folder and the
// instance lock; on Windows a pipe of that name that is already there, whoever made it, makes the
// server fail rather than share the name). Connections are read on a thread of the server's own, which calls `handler`
// for every request; the handler must not block. Destroying the server stops the thread at
// once, closes every connection and removes the socket. Null (with `error` set) when the socket
// cannot be made.
[[nodiscard]] std::unique_ptr<local_command_server> serve_local_commands(const std::wstring& path,
                                                                         const local_server_limits& limits,
                                                                         local_request_handler handler, int& error);

enum class local_send_result { taken, refused, no_answer };
// Connects to `path`, sends the request and waits for the answer. A server that is not there
// yet, whose queue is full or that dropped the connection before reading the request is tried
// again while `timeout_ms` lasts. Once the request is sent, the server's own verdict is awaited
// (taken, refused, or closed unanswered when its owner did not answer within the same time),
// a little longer than `timeout_ms`, so that a request the server took is never reported as
// unanswered. Here a server that runs as another user is never sent anything (no_answer).
[[nodiscard]] local_send_result send_local_command(const std::wstring& path, std::string_view topic,
                                                   std::string_view command, int timeout_ms);

}  // namespace launcher::platform
