#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../common/local_channel_framing.h"
#include "descriptors.h"
#include "platform/fault_handler.h"
#include "platform/paths.h"

namespace launcher::platform {

namespace {

using channel::answer_refused;
using channel::answer_taken;
using channel::header_size;

using steady = std::chrono::steady_clock;

int ms_until(steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60000));
}

bool socket_address(const std::wstring& path, sockaddr_un& address) {
  const std::string native = to_native(path);
  if (native.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, native.data(), native.size());
  return true;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
         credentials.uid == ::geteuid();
}

// One accepted connection: its header, then its body of the size the header announced (never
// more than the limits allow), then the wait for the owner's answer.
struct connection {
  posix::file_descriptor fd;
  std::uint64_t id;
  steady::time_point deadline;
  unsigned char header[header_size] = {};
  std::size_t header_got = 0;
  std::string body;  // sized once the header is read
  std::size_t body_got = 0;
  std::size_t topic_size = 0;
  bool awaiting_answer = false;
  connection(int descriptor, std::uint64_t number, steady::time_point until)
      : fd(descriptor), id(number), deadline(until) {}
};

class server final : public local_command_server {
 public:
  server(int listener, int wake_read, int wake_write, std::string path, const local_server_limits& limits,
         local_request_handler handler)
      : listener_(listener),
        wake_read_(wake_read),
        wake_write_(wake_write),
        path_(std::move(path)),
        limits_(limits),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] {
      const thread_fault_stack fault_stack;
      run();
    });
  }

  ~server() override {
    stopping_.store(true);
    wake();
    thread_.join();
    // The address is this server's: the instance lock is still held while it ends.
    (void)::unlink(path_.c_str());
  }

  bool answer(std::uint64_t id, bool taken) override {
    if (!book_.give(id, taken)) return false;
    wake();
    return true;
  }

 private:
  void wake() {
    const char byte = 1;
    // A full pipe already holds a wake-up.
    (void)!::write(wake_write_.get(), &byte, 1);
  }

  void run() {
    std::vector<pollfd> fds;
    while (!stopping_.load()) {
      fds.clear();
      fds.push_back({wake_read_.get(), POLLIN, 0});
      fds.push_back({listener_.get(), POLLIN, 0});
      steady::time_point next = steady::now() + std::chrono::seconds(60);
      for (const connection& c : connections_) {
        fds.push_back({c.fd.get(), static_cast<short>(c.awaiting_answer ? 0 : POLLIN), 0});
        next = std::min(next, c.deadline);
      }
      const int ready = ::poll(fds.data(), fds.size(), ms_until(next));
      if (ready < 0 && errno != EINTR) break;
      if (stopping_.load()) break;
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) drain_wake();
      // Connections first, by their place in this round (accepting may change the list).
      std::size_t index = 2;
      for (auto it = connections_.begin(); it != connections_.end() && index < fds.size(); ++index) {
        const short events = fds[index].revents;
        bool keep = true;
        if (!it->awaiting_answer && (events & (POLLIN | POLLHUP | POLLERR)) != 0) keep = receive(*it);
        else if (it->awaiting_answer && (events & (POLLHUP | POLLERR)) != 0) keep = !book_.close_unanswered(it->id);
        it = keep ? std::next(it) : connections_.erase(it);
      }
      send_answers();
      close_expired();
      if (ready > 0 && (fds[1].revents & POLLIN) != 0) accept_all();
    }
    connections_.clear();
  }

  void drain_wake() {
    char buffer[64];
    while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
    }
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: none left; anything else: tried again on the next round
      }
      const std::uint64_t id = ++last_id_;
      if (!peer_is_this_user(fd)) {
        ::close(fd);
        report(id, local_request_problem::other_user);
        continue;
      }
      if (connections_.size() >= limits_.max_connections && !make_room()) {
        ::close(fd);
        continue;
      }
      connections_.emplace_back(fd, id, steady::now() + std::chrono::milliseconds(limits_.receive_ms));
    }
  }

  // Closes the oldest connection that has not finished its request. A request that is complete
  // waits for its answer; when all are, the newcomer is turned away.
  bool make_room() {
    const auto oldest = std::find_if(connections_.begin(), connections_.end(),
                                     [](const connection& c) { return !c.awaiting_answer; });
    if (oldest == connections_.end()) return false;
    connections_.erase(oldest);
    return true;
  }

  // Reads what has arrived, in steps no bigger than what the request still lacks. False when the
  // connection is done with (ended, broken, or over the limits).
  bool receive(connection& c) {
    for (;;) {
      char* target;
      std::size_t wanted;
      if (c.header_got < header_size) {
        target = reinterpret_cast<char*>(c.header) + c.header_got;
        wanted = header_size - c.header_got;
      } else {
        target = c.body.data() + c.body_got;
        wanted = c.body.size() - c.body_got;
      }
      const ssize_t n = ::recv(c.fd.get(), target, wanted, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      if (c.header_got < header_size) {
        c.header_got += static_cast<std::size_t>(n);
        if (c.header_got < header_size) continue;
        std::size_t command = 0;
        switch (channel::judge_header(c.header, limits_, c.topic_size, command)) {
          case channel::header_verdict::not_a_request:
            return false;
          case channel::header_verdict::too_long: {
            report(c.id, local_request_problem::too_long);
            // Ignored, as a command that names nothing is: the sender sees it taken.
            const char byte = answer_taken;
            (void)::send(c.fd.get(), &byte, 1, MSG_NOSIGNAL);
            return false;
          }
          case channel::header_verdict::read_body:
            break;
        }
        c.body.resize(c.topic_size + command);
      } else {
        c.body_got += static_cast<std::size_t>(n);
      }
      if (c.body_got == c.body.size()) {
        c.awaiting_answer = true;
        c.deadline = steady::now() + std::chrono::milliseconds(limits_.answer_ms);
        local_request request;
        request.id = c.id;
        request.topic = c.body.substr(0, c.topic_size);
        request.command = c.body.substr(c.topic_size);
        std::string().swap(c.body);
        book_.open(c.id, c.deadline);
        handler_(std::move(request));
        return true;
      }
    }
  }

  void report(std::uint64_t id, local_request_problem problem) {
    if (!pace_.due()) return;
    local_request request;
    request.id = id;
    request.problem = problem;
    handler_(std::move(request));
  }

  void send_answers() {
    for (const auto& [id, taken] : book_.take_given()) {
      const auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [id = id](const connection& c) { return c.id == id && c.awaiting_answer; });
      if (it == connections_.end()) continue;
      const char byte = taken ? answer_taken : answer_refused;
      // One byte into an empty socket buffer; MSG_NOSIGNAL: a client that has gone raises no signal.
      (void)::send(it->fd.get(), &byte, 1, MSG_NOSIGNAL);
      connections_.erase(it);
    }
  }

  // A request whose answer was given in time stays until the answer goes out.
  void close_expired() {
    const steady::time_point now = steady::now();
    connections_.remove_if([this, now](const connection& c) {
      return c.deadline <= now && (!c.awaiting_answer || book_.close_unanswered(c.id));
    });
  }

  posix::file_descriptor listener_;
  posix::file_descriptor wake_read_;
  posix::file_descriptor wake_write_;
  std::string path_;
  local_server_limits limits_;
  local_request_handler handler_;
  std::list<connection> connections_;  // oldest first
  std::uint64_t last_id_ = 0;
  channel::report_pace pace_;
  channel::answer_book book_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

bool wait_for(int fd, short events, steady::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, ms_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// One attempt: connected, sent, answered. `retry` is set when the attempt may be repeated.
local_send_result send_once(const sockaddr_un& address, const std::string& request, steady::time_point deadline,
                            std::chrono::milliseconds answer_wait, bool& retry) {
  retry = false;
  posix::file_descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return local_send_result::no_answer;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Not there yet (the running launcher is still starting), or its queue is full.
    retry = errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == EINTR;
    return local_send_result::no_answer;
  }
  // The folder keeps others out; the server's own account is checked all the same before it is
  // handed anything.
  if (!peer_is_this_user(fd.get())) return local_send_result::no_answer;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return local_send_result::no_answer;
    } else {
      retry = true;  // dropped to make room: not received
      return local_send_result::no_answer;
    }
  }
  // The server closes a request its owner did not answer in time; its verdict is awaited.
  const steady::time_point answer_deadline = std::max(deadline, steady::now() + answer_wait);
  for (;;) {
    if (!wait_for(fd.get(), POLLIN, answer_deadline)) return local_send_result::no_answer;
    char byte = 0;
    const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n == 1) return byte == answer_taken ? local_send_result::taken : local_send_result::refused;
    retry = true;  // closed without an answer
    return local_send_result::no_answer;
  }
}

}  // namespace

bool fits_local_socket_address(std::wstring_view path) {
  // The path and its terminating NUL must fit; a longer one would be cut off or refused.
  return to_native(path).size() < sizeof(sockaddr_un::sun_path);
}

std::wstring local_channel_name(std::wstring_view path) { return std::wstring(path); }

std::unique_ptr<local_command_server> serve_local_commands(const std::wstring& path, const local_server_limits& limits,
                                                           local_request_handler handler, int& error) {
  sockaddr_un address{};
  if (!socket_address(path, address)) {
    error = ENAMETOOLONG;
    return nullptr;
  }
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = errno;
    return nullptr;
  }
  // What a launcher that was killed left behind.
  (void)::unlink(address.sun_path);
  int wake[2] = {-1, -1};
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = errno;
    ::close(listener);
    (void)::unlink(address.sun_path);
    return nullptr;
  }
  return std::make_unique<server>(listener, wake[0], wake[1], address.sun_path, limits, std::move(handler));
}

local_send_result send_local_command(const std::wstring& path, std::string_view topic, std::string_view command,
                                     int timeout_ms) {
  sockaddr_un address{};
  if (!socket_address(path, address)) return local_send_result::no_answer;
  std::string request = channel::frame_request(topic, command);
  const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool retry = false;
    const local_send_result result =
        send_once(address, request, deadline, std::chrono::milliseconds(timeout_ms) + channel::answer_grace, retry);
    if (!retry || steady::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms_until(deadline))));
  }
}

}  // namespace launcher::platform
