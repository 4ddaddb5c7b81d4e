// The launcher's JSON-over-HTTP client: GET calls on the game server whose replies are parsed
// into JSON values. File downloads are rpc/file_downloads, which borrows this client's connection
// and its bounds.
#pragma once

#include <curl/curl.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "util/text.h"

namespace launcher {

// The parameters of one call, in the order they were added.
struct rpc_request {
  bool first_param = true;
  std::string query;

  void add(const std::string& key, const std::string& value);
  // Written in decimal, with a minus sign when negative.
  void add(const std::string& key, std::int64_t value);
  void add(const std::string& key, int value) { add(key, static_cast<std::int64_t>(value)); }
  void add(const std::string& key, const char* value) { add(key, std::string(value)); }
};

class json_rpc_client {
 public:
  // `server` is a host, optionally with ":port"; the scheme starts as http.
  json_rpc_client(const std::string& server, const std::string& session_id);
  virtual ~json_rpc_client();
  json_rpc_client(const json_rpc_client&) = delete;
  json_rpc_client& operator=(const json_rpc_client&) = delete;

  // The segment between the base URL and the method name.
  void set_namespace(const std::string& name);
  // true: "https://", false: "http://".
  void set_secure(bool flag);
  // A new server and session (a second start handed over its launch URL); the scheme stays.
  void repoint(const std::string& server, const std::string& session_id);

  // Performs one GET call; true when the HTTP transfer completed, whatever its status. The
  // body is parsed into `reply` (never cleared first): a body that is not JSON leaves it as it was.
  [[nodiscard]] bool call(const std::string& method, const rpc_request* request, Json::Value& reply);
  // The URL `call` requests: base URL "/" namespace "/" method, then "/" and the query when
  // the request holds a parameter.
  [[nodiscard]] std::string call_url(const std::string& method, const rpc_request* request) const;

  // Extra time limits of every transfer in milliseconds (0: none beyond the bounds below).
  void set_time_limits(long connect_timeout_ms, long transfer_timeout_ms);

  // Bounds that hold for every transfer, so that no server can freeze the window or fill the
  // memory: a connection (with its TLS handshake) must be made within 30 s; a call's reply may
  // not pass 1 MiB, no byte of it may be 30 s away, and the whole call takes at most 60 s;
  // a download goes on as long as bytes flow and fails after 60 s without one. Tests shorten
  // the waits with VELQO_RPC_STALL_TIMEOUT_MS (no-byte wait of calls and downloads) and
  // VELQO_RPC_CALL_TIMEOUT_MS (a whole call).
  static constexpr std::size_t max_reply_bytes = 1024 * 1024;
  static constexpr long connect_limit_ms = 30000;
  static constexpr long call_stall_limit_ms = 30000;
  static constexpr long call_time_limit_ms = 60000;
  static constexpr long download_stall_limit_ms = 60000;

  // Starts the given call on its way at once, on a thread of its own: the connection is made
  // and the TLS handshake done while the launcher goes on, but the request waits. The first
  // `call` sends it when it is the same call (same URL), or drops it unsent otherwise; a
  // waiting request is dropped after a few seconds, by any other transfer and by the
  // destructor. False when nothing was started (not an allowed server, one already waiting).
  // The thread first asks `go_ahead`, when given, and connects only when it answers true.
  bool start_early_call(const std::string& method, const rpc_request* request,
                        std::function<bool()> go_ahead = nullptr);
  // The call started early has its connection (tests).
  [[nodiscard]] bool early_call_connected();
  static constexpr std::chrono::milliseconds early_hold_limit{3000};

  // True when the current base address names an allowed game server exactly (libcurl's own
  // reading of it); calls are refused without connecting otherwise.
  [[nodiscard]] bool base_url_allowed() const { return base_allowed; }

  [[nodiscard]] const std::string& current_base_url() const { return base_url; }
  [[nodiscard]] const std::string& current_server() const { return server; }
  [[nodiscard]] const std::string& current_session_id() const { return session_id; }
  [[nodiscard]] bool is_secure() const { return secure; }
  [[nodiscard]] int last_curl_result() const { return last_result; }
  [[nodiscard]] const char* last_error_text() const { return error_buffer; }
  // The bounds in force: the defaults above, or shorter ones from the environment.
  struct time_bounds {
    long connect_ms;
    long call_stall_ms;
    long call_time_ms;
    long download_stall_ms;
  };
  [[nodiscard]] time_bounds bounds() const {
    return {connect_timeout_ms_, call_stall_ms_, call_time_ms_, download_stall_ms_};
  }

 protected:
  CURL* handle = nullptr;
  std::string session_id;
  std::string base_url;
  std::string rpc_namespace;
  std::string server;
  char error_buffer[CURL_ERROR_SIZE] = {};
  int last_result = 0;
  bool secure = false;

 public:
  // The time since the last byte of a transfer, watched through libcurl's progress callback.
  struct stall_watch {
    long limit_ms = 0;
    double bytes = -1;
    std::int64_t last_change_ms = 0;
    bool stalled = false;
    // Notes the count of bytes received so far; false once none came for limit_ms.
    bool note(double received);
  };
  // Watches a transfer for silence: `progress` (default: the watch alone) is libcurl's progress
  // callback, called with `watch` as its data.
  static void watch_stalls(CURL* easy, stall_watch& watch, long limit_ms, curl_xferinfo_callback progress = nullptr);
  static std::int64_t now_ms();
  // Sets what every transfer of the launcher shares: the web's two protocols only, TLS
  // verification with the launcher's trust, the connection and transfer bounds.
  void set_common_options(CURL* easy, char* error_text) const;
  // The handle of the calls, for a download that goes over the same connection. A call prepared
  // early is dropped first. Null when the client has none.
  CURL* lend_handle();
  // A call's reply, bounded: a body that passes the limit ends the transfer from its write.
  struct reply_buffer {
    std::string text;
    bool too_large = false;
  };

 private:
  void rebuild_base_url();
  void prepare_call(const std::string& url, reply_buffer& response);
  void note_call_failure(const reply_buffer& response);
  bool refuse_if_not_allowed();

  // A call started before it is made (start_early_call).
  struct early_call {
    enum decision_kind { waiting, send, drop };
    std::string url;
    reply_buffer response;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable changed;
    decision_kind decision = waiting;
    bool connected = false;
    bool request_sent = false;
    int result = 0;
    stall_watch* watch = nullptr;
  };
  static int hold_early_request(void* data, char*, char*, int, int);
  void finish_early_call(bool send);
  void drop_early_call();
  std::unique_ptr<early_call> early_;

  long connect_timeout_ms_ = 0;
  long transfer_timeout_ms_ = 0;
  long call_stall_ms_ = call_stall_limit_ms;
  long call_time_ms_ = call_time_limit_ms;
  long download_stall_ms_ = download_stall_limit_ms;
  bool base_allowed = false;
  stall_watch call_watch_;
};

}  // namespace launcher
