// The command channel as a named pipe. The address is the path the other systems give their
// socket (in the user's private folder). Pipe names are one namespace for the whole machine, so
// the pipe's name is not made from anything another user could know: each server takes a random
// name and records it beside the address, in the user's private folder, in a record of the
// logon session (as the instance lock's name is the session's). A second start of the same
// session reads the name there; another session of the same user has its own record and pipe.
// The same framing, bounds and thread as the socket server elsewhere:
//  - only this user may open the pipe (its access list names the user alone), and clients on
//    other machines are rejected;
//  - the first instance of the name must be this server's own, so that no other process can have
//    made the name ready in advance and be listening on it;
//  - a client talks only to a server that runs as the same user, and lets it identify it, never
//    act as it.
#include "platform/local_socket.h"

#include <windows.h>
#include <ntsecapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "../common/local_channel_framing.h"
#include "platform/fault_handler.h"
#include "platform/utf8.h"

namespace launcher::platform {

namespace {

using channel::answer_refused;
using channel::answer_taken;
using channel::header_size;
// The system's limit on a pipe's whole name.
constexpr std::size_t max_pipe_name = 256;
// What one wait can watch: the wake-up, the listening instance and the connections.
constexpr std::size_t max_waitable_connections = MAXIMUM_WAIT_OBJECTS - 2;

using steady = std::chrono::steady_clock;

DWORD ms_until(steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 60000));
}

constexpr std::wstring_view pipe_prefix = L"\\\\.\\pipe\\velqo-";
// A pause before a failed step of the server is tried again.
constexpr DWORD retry_pause_ms = 50;

// The logon session's number, as the system's session namespace (the instance lock's) counts it.
std::wstring session_number() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) session = 0;
  return std::to_wstring(session);
}

// Where the server of this session records its pipe's name: beside the address.
std::wstring record_path(std::wstring_view path) { return std::wstring(path) + L".session-" + session_number(); }

// "\\.\pipe\velqo-<session>-" and 32 random hexadecimal digits; empty when the system gives no
// random bytes.
std::wstring random_pipe_name() {
  unsigned char bytes[16] = {};
  if (!::RtlGenRandom(bytes, sizeof bytes)) return {};
  std::wstring name = std::wstring(pipe_prefix) + session_number() + L"-";
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  for (unsigned char b : bytes) {
    name.push_back(digits[b >> 4]);
    name.push_back(digits[b & 15]);
  }
  return name;
}

// The pipe's name that the record at `path` holds; empty when there is none or it is no name of
// this channel's.
std::wstring recorded_pipe_name(std::wstring_view path) {
  const HANDLE file = ::CreateFileW(record_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char bytes[max_pipe_name * 4] = {};
  DWORD got = 0;
  const BOOL read = ::ReadFile(file, bytes, sizeof bytes, &got, nullptr);
  ::CloseHandle(file);
  if (!read) return {};
  const std::wstring name = from_utf8(std::string_view(bytes, got));
  if (name.size() > max_pipe_name || name.compare(0, pipe_prefix.size(), pipe_prefix) != 0) return {};
  if (name.find_first_of(L"\\/", pipe_prefix.size()) != std::wstring::npos) return {};
  return name;
}

// Records the pipe's name for the session: written aside, then put in place in one step, so that a
// reader finds the old name or the new one, never a part.
bool record_pipe_name(std::wstring_view path, const std::wstring& name, DWORD& error) {
  const std::wstring record = record_path(path);
  const std::wstring aside = record + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
  const HANDLE file = ::CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return false;
  }
  const std::string bytes = to_utf8(name);
  DWORD written = 0;
  const bool complete = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                        written == bytes.size();
  error = ::GetLastError();
  ::CloseHandle(file);
  if (complete && ::MoveFileExW(aside.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  if (complete) error = ::GetLastError();
  (void)::DeleteFileW(aside.c_str());
  return false;
}

// A pipe of this name is there (whoever made it).
bool pipe_exists(const std::wstring& name) {
  return ::WaitNamedPipeW(name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

class handle {
 public:
  explicit handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~handle() {
    if (h_ != nullptr) ::CloseHandle(h_);
  }
  handle(handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  handle& operator=(handle&& other) noexcept {
    if (this != &other) {
      if (h_ != nullptr) ::CloseHandle(h_);
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  [[nodiscard]] HANDLE get() const { return h_; }
  [[nodiscard]] bool valid() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

// The user a process runs as, as a SID string; empty when it cannot be read.
std::wstring process_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const handle token(raw);
  DWORD size = 0;
  (void)::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

std::wstring this_user() { return process_user(::GetCurrentProcess()); }

// The access list that lets this user alone (full access) open the pipe; it is not inherited.
class only_this_user {
 public:
  only_this_user() {
    const std::wstring sid = this_user();
    if (sid.empty()) return;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                               nullptr)) {
      attributes_.nLength = sizeof attributes_;
      attributes_.lpSecurityDescriptor = descriptor_;
      attributes_.bInheritHandle = FALSE;
    }
  }
  ~only_this_user() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  only_this_user(const only_this_user&) = delete;
  only_this_user& operator=(const only_this_user&) = delete;
  [[nodiscard]] SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// A new instance of the pipe, for overlapped use. The first one of a server must be the first of
// its name on the machine.
handle make_instance(const std::wstring& name, SECURITY_ATTRIBUTES* security, bool first, DWORD& error) {
  const DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const DWORD pipe_mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  handle pipe(::CreateNamedPipeW(name.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, security));
  if (!pipe.valid()) error = ::GetLastError();
  return pipe;
}

// An overlapped operation's record, which must outlive the operation: finish() waits for the
// system to let go of it.
struct pending_io {
  OVERLAPPED overlapped{};
  handle event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool pending = false;
  pending_io() { overlapped.hEvent = event.get(); }
  void reset() {
    HANDLE e = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = e;
    ::ResetEvent(e);
  }
  void cancel(HANDLE file) {
    if (!pending) return;
    ::CancelIoEx(file, &overlapped);
    DWORD ignored = 0;
    (void)::GetOverlappedResult(file, &overlapped, &ignored, TRUE);
    pending = false;
  }
};

// One connected client: its header, then its body of the size the header announced (never more
// than the limits allow), then the wait for the owner's answer.
struct connection {
  handle pipe;
  std::unique_ptr<pending_io> read = std::make_unique<pending_io>();
  std::uint64_t id;
  steady::time_point deadline;
  unsigned char header[header_size] = {};
  std::size_t header_got = 0;
  std::string body;  // sized once the header is read
  std::size_t body_got = 0;
  std::size_t topic_size = 0;
  bool awaiting_answer = false;
  connection(handle p, std::uint64_t number, steady::time_point until)
      : pipe(std::move(p)), id(number), deadline(until) {}
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;
  ~connection() {
    if (read) read->cancel(pipe.get());
  }
};

// Writes the answer's byte. The pipe's buffer takes it at once; a client that does not read is
// not waited for beyond a moment.
void write_answer(HANDLE pipe, char byte) {
  pending_io write;
  DWORD written = 0;
  if (::WriteFile(pipe, &byte, 1, &written, &write.overlapped)) return;
  if (::GetLastError() != ERROR_IO_PENDING) return;
  write.pending = true;
  if (::WaitForSingleObject(write.event.get(), 200) == WAIT_OBJECT_0) {
    (void)::GetOverlappedResult(pipe, &write.overlapped, &written, FALSE);
    write.pending = false;
    return;
  }
  write.cancel(pipe);
}

class server final : public local_command_server {
 public:
  server(std::wstring name, std::wstring address, handle first, std::unique_ptr<only_this_user> security,
         const local_server_limits& limits, local_request_handler handler)
      : name_(std::move(name)),
        address_(std::move(address)),
        security_(std::move(security)),
        limits_(limits),
        handler_(std::move(handler)) {
    limits_.max_connections = std::clamp<std::size_t>(limits_.max_connections, 1, max_waitable_connections);
    listening_ = std::move(first);
    thread_ = std::thread([this] {
      const thread_fault_stack fault_stack;
      run();
    });
  }

  ~server() override {
    stopping_.store(true);
    ::SetEvent(wake_.get());
    thread_.join();
    // The record goes with the server, unless a later server's name stands there already.
    if (recorded_pipe_name(address_) == name_) (void)::DeleteFileW(record_path(address_).c_str());
  }

  bool answer(std::uint64_t id, bool taken) override {
    if (!book_.give(id, taken)) return false;
    ::SetEvent(wake_.get());
    return true;
  }

 private:
  void run() {
    listen();
    std::vector<HANDLE> events;
    std::vector<connection*> waited;
    while (!stopping_.load()) {
      events.clear();
      waited.clear();
      events.push_back(wake_.get());
      if (listening_.valid()) events.push_back(accept_.event.get());
      steady::time_point next = steady::now() + std::chrono::seconds(60);
      for (connection& c : connections_) {
        next = std::min(next, c.deadline);
        if (c.awaiting_answer || !c.read->pending) continue;
        events.push_back(c.read->event.get());
        waited.push_back(&c);
      }
      // Without a listening instance (one could not be made) the next is tried again soon.
      const DWORD timeout = listening_.valid() ? ms_until(next) : retry_pause_ms;
      const DWORD ready = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, timeout);
      if (stopping_.load()) break;
      if (ready == WAIT_FAILED) {
        // Told, and the server listens on afresh: the connections are dropped unanswered (their
        // senders try again), never the thread.
        report_fault(::GetLastError());
        accept_.cancel(listening_.get());
        listening_ = handle();
        connections_.clear();
        ::Sleep(retry_pause_ms);
        listen();
        continue;
      }
      ::ResetEvent(wake_.get());
      // Every connection whose read finished, then the answers, the clock and newcomers.
      for (connection* c : waited) {
        if (::WaitForSingleObject(c->read->event.get(), 0) == WAIT_OBJECT_0) finish_read(*c);
      }
      connections_.remove_if([](const connection& c) { return !c.pipe.valid(); });
      send_answers();
      close_expired();
      if (listening_.valid() && ::WaitForSingleObject(accept_.event.get(), 0) == WAIT_OBJECT_0) {
        DWORD ignored = 0;
        accept_.pending = false;
        if (::GetOverlappedResult(listening_.get(), &accept_.overlapped, &ignored, FALSE)) take_client();
        else listening_ = handle();
        listen();
      } else if (!listening_.valid()) {
        listen();
      }
    }
    accept_.cancel(listening_.get());
    connections_.clear();
  }

  // A fresh instance waits for the next client (the first one was made by serve_local_commands).
  void listen() {
    while (!stopping_.load()) {
      if (!listening_.valid()) {
        DWORD error = 0;
        listening_ = make_instance(name_, security_->get(), false, error);
        if (!listening_.valid()) {
          report_fault(error);
          return;  // tried again after a pause
        }
      }
      accept_.reset();
      if (::ConnectNamedPipe(listening_.get(), &accept_.overlapped)) {
        take_client();
        continue;
      }
      const DWORD error = ::GetLastError();
      if (error == ERROR_IO_PENDING) {
        accept_.pending = true;
        return;
      }
      if (error == ERROR_PIPE_CONNECTED) {
        take_client();
        continue;
      }
      listening_ = handle();  // the client gave up at once: a new instance
    }
  }

  void take_client() {
    handle pipe = std::move(listening_);
    const std::uint64_t id = ++last_id_;
    if (connections_.size() >= limits_.max_connections && !make_room()) return;
    connections_.emplace_back(std::move(pipe), id, steady::now() + std::chrono::milliseconds(limits_.receive_ms));
    start_read(connections_.back());
    connections_.remove_if([](const connection& c) { return !c.pipe.valid(); });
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

  // Asks for what the request still lacks, no more. Reads that finish at once are taken in turn;
  // a connection that is done with (ended, broken, over the limits) loses its handle.
  void start_read(connection& c) {
    while (c.pipe.valid() && !c.awaiting_answer) {
      char* target;
      std::size_t wanted;
      if (c.header_got < header_size) {
        target = reinterpret_cast<char*>(c.header) + c.header_got;
        wanted = header_size - c.header_got;
      } else {
        target = c.body.data() + c.body_got;
        wanted = c.body.size() - c.body_got;
      }
      if (wanted == 0) {  // an empty topic and command
        take_bytes(c, 0);
        continue;
      }
      c.read->reset();
      DWORD got = 0;
      if (::ReadFile(c.pipe.get(), target, static_cast<DWORD>(wanted), &got, &c.read->overlapped)) {
        take_bytes(c, got);
        continue;
      }
      if (::GetLastError() == ERROR_IO_PENDING) {
        c.read->pending = true;
        return;
      }
      c.pipe = handle();  // broken
    }
  }

  void finish_read(connection& c) {
    DWORD got = 0;
    c.read->pending = false;
    if (!::GetOverlappedResult(c.pipe.get(), &c.read->overlapped, &got, FALSE) || got == 0) {
      c.pipe = handle();
      return;
    }
    take_bytes(c, got);
    start_read(c);
  }

  void take_bytes(connection& c, std::size_t n) {
    if (c.header_got < header_size) {
      c.header_got += n;
      if (c.header_got < header_size) return;
      std::size_t command = 0;
      switch (channel::judge_header(c.header, limits_, c.topic_size, command)) {
        case channel::header_verdict::not_a_request:
          c.pipe = handle();
          return;
        case channel::header_verdict::too_long:
          report(c.id, local_request_problem::too_long);
          // Ignored, as a command that names nothing is: the sender sees it taken.
          write_answer(c.pipe.get(), answer_taken);
          c.pipe = handle();
          return;
        case channel::header_verdict::read_body:
          break;
      }
      c.body.resize(c.topic_size + command);
    } else {
      c.body_got += n;
    }
    if (c.body_got == c.body.size()) {
      c.awaiting_answer = true;
      c.deadline = steady::now() + std::chrono::milliseconds(limits_.answer_ms);
      local_request request = channel::complete_request(c.id, c.body, c.topic_size);
      std::string().swap(c.body);
      book_.open(c.id, c.deadline);
      handler_(std::move(request));
    }
  }

  void report(std::uint64_t id, local_request_problem problem) {
    if (!pace_.due()) return;
    local_request request;
    request.id = id;
    request.problem = problem;
    handler_(std::move(request));
  }

  // The server could not wait or make its next instance (with the system's error code).
  void report_fault(DWORD error) {
    if (!pace_.due()) return;
    local_request request;
    request.problem = local_request_problem::channel_fault;
    request.error = static_cast<long>(error);
    handler_(std::move(request));
  }

  void send_answers() {
    for (const auto& [id, taken] : book_.take_given()) {
      const auto it = std::find_if(connections_.begin(), connections_.end(),
                                   [id = id](const connection& c) { return c.id == id && c.awaiting_answer; });
      if (it == connections_.end()) continue;
      write_answer(it->pipe.get(), taken ? answer_taken : answer_refused);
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

  std::wstring name_;
  std::wstring address_;
  std::unique_ptr<only_this_user> security_;
  local_server_limits limits_;
  local_request_handler handler_;
  handle wake_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  handle listening_;
  pending_io accept_;
  std::list<connection> connections_;  // oldest first
  std::uint64_t last_id_ = 0;
  channel::report_pace pace_;
  channel::answer_book book_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The server at the other end runs as this user (another user may have made the name first).
bool server_is_this_user(HANDLE pipe) {
  ULONG process_id = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &process_id)) return false;
  const handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process.valid()) return false;
  const std::wstring user = process_user(process.get());
  return !user.empty() && user == this_user();
}

// Waits for an overlapped transfer until the deadline; false (and the transfer cancelled) when it
// did not finish or failed.
bool transfer(HANDLE pipe, bool write, char* data, DWORD size, steady::time_point deadline, DWORD& done) {
  pending_io io;
  const BOOL finished = write ? ::WriteFile(pipe, data, size, &done, &io.overlapped)
                              : ::ReadFile(pipe, data, size, &done, &io.overlapped);
  if (finished) return true;
  if (::GetLastError() != ERROR_IO_PENDING) return false;
  io.pending = true;
  if (::WaitForSingleObject(io.event.get(), ms_until(deadline)) != WAIT_OBJECT_0) {
    io.cancel(pipe);
    return false;
  }
  io.pending = false;
  return ::GetOverlappedResult(pipe, &io.overlapped, &done, FALSE) != FALSE;
}

// One attempt: connected, sent, answered. `retry` is set when the attempt may be repeated.
local_send_result send_once(const std::wstring& name, std::string& request, steady::time_point deadline,
                            std::chrono::milliseconds answer_wait, bool& retry) {
  retry = false;
  // The server may identify this client, never act as it.
  const handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe.valid()) {
    const DWORD error = ::GetLastError();
    // Not there yet (the running launcher is still starting), or every instance is taken.
    if (error == ERROR_PIPE_BUSY) (void)::WaitNamedPipeW(name.c_str(), std::max<DWORD>(1, std::min<DWORD>(ms_until(deadline), 100)));
    retry = error == ERROR_FILE_NOT_FOUND || error == ERROR_PIPE_BUSY;
    return local_send_result::no_answer;
  }
  if (!server_is_this_user(pipe.get())) return local_send_result::no_answer;
  std::size_t sent = 0;
  while (sent < request.size()) {
    DWORD n = 0;
    if (!transfer(pipe.get(), true, request.data() + sent, static_cast<DWORD>(request.size() - sent), deadline, n)) {
      retry = steady::now() < deadline;  // dropped to make room: not received
      return local_send_result::no_answer;
    }
    sent += n;
  }
  // The server closes a request its owner did not answer in time; its verdict is awaited.
  const steady::time_point answer_deadline = std::max(deadline, steady::now() + answer_wait);
  char byte = 0;
  DWORD n = 0;
  if (!transfer(pipe.get(), false, &byte, 1, answer_deadline, n) || n != 1) {
    retry = steady::now() < deadline;  // closed without an answer
    return local_send_result::no_answer;
  }
  return byte == answer_taken ? local_send_result::taken : local_send_result::refused;
}

}  // namespace

// The address names only the record, a file of the user's folder.
bool fits_local_socket_address(std::wstring_view path) { return record_path(path).size() < MAX_PATH; }

std::wstring local_channel_name(std::wstring_view path) { return recorded_pipe_name(path); }

std::unique_ptr<local_command_server> serve_local_commands(const std::wstring& path, const local_server_limits& limits,
                                                           local_request_handler handler, int& error) {
  if (!fits_local_socket_address(path)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  auto security = std::make_unique<only_this_user>();
  if (security->get() == nullptr) {
    error = static_cast<int>(::GetLastError());
    return nullptr;
  }
  // The session's server is one: while the recorded pipe is there, its server lives.
  const std::wstring recorded = recorded_pipe_name(path);
  if (!recorded.empty() && pipe_exists(recorded)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  const std::wstring name = random_pipe_name();
  if (name.empty()) {
    error = static_cast<int>(::GetLastError());
    return nullptr;
  }
  // The first instance's flag keeps the name this server's own; some systems that run Windows
  // programs ignore it, so a name already there is refused beforehand too.
  if (pipe_exists(name)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  DWORD failure = 0;
  handle first = make_instance(name, security->get(), true, failure);
  if (!first.valid() || !record_pipe_name(path, name, failure)) {
    error = static_cast<int>(failure);
    return nullptr;
  }
  return std::make_unique<server>(name, path, std::move(first), std::move(security), limits, std::move(handler));
}

local_send_result send_local_command(const std::wstring& path, std::string_view topic, std::string_view command,
                                     int timeout_ms) {
  std::string request = channel::frame_request(topic, command);
  const steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Read again on every attempt: the running launcher records its name once its pipe is made.
    const std::wstring name = recorded_pipe_name(path);
    bool retry = name.empty();
    const local_send_result result =
        name.empty() ? local_send_result::no_answer
                     : send_once(name, request, deadline, std::chrono::milliseconds(timeout_ms) + channel::answer_grace, retry);
    if (!retry || steady::now() >= deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(10, ms_until(deadline))));
  }
}

}  // namespace launcher::platform
