// The launcher's JSON-over-HTTP client: GET calls on the game server whose replies are parsed
// into JSON values, and the HTTP file downloads (synchronous, and one polled asynchronous one).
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

// Bytes received so far by the asynchronous download, as libcurl last reported them. The
// frame's download timer reads it for the progress display; it keeps its value after a
// transfer ends until the next transfer reports progress.
extern double downloaded_bytes;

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

  // Synchronous download into a file (truncated) or into the caller's stream. The HTTP status
  // is not examined: an error page is saved and counts as success.
  // `max_bytes` (0: none) ends a body that grows past it as a failed download.
  [[nodiscard]] bool download_to_file(const std::string& url, const std::string& local_path,
                                      std::uint64_t max_bytes = 0);
  [[nodiscard]] bool download_to_stream(const std::string& url, std::ostream& output);
  // The asynchronous download: started here, advanced only inside poll_download. It writes into
  // "<local_path>.part" and gives the file its name only once the whole file has arrived, so
  // that an incomplete file is never taken for the download. A transfer that breaks (or is
  // cancelled, or the launcher ends) keeps that part and, beside it in "<local_path>.part.validator",
  // the URL and the server's validator of the file (a strong ETag, else Last-Modified). The
  // next download of the same URL to the same path asks only for the rest, valid only for the
  // same file (Range with If-Range); a server that has another file or ignores ranges sends
  // the whole file, which replaces the part. Nothing but the rest of that very file is ever
  // appended: a 206 reply that names another version of the file (a server that ignores
  // If-Range) or starts elsewhere than where the part ends, and a 416 (the file became
  // shorter), drop the part, and the whole file is asked for once more within the same transfer.
  [[nodiscard]] bool start_download(const std::string& url, const std::string& local_path);
  // Moves as much data as is ready; true while the transfer still runs.
  bool poll_download();
  // Stops a running asynchronous transfer and closes its file; nothing when none runs. Its part
  // is kept for a later download to resume, or, with keep_part false, removed.
  void cancel_download(bool keep_part = true);
  [[nodiscard]] bool download_running() const { return download_active; }
  // True when the last asynchronous transfer that ended received the whole body of a success
  // reply (libcurl's result 0 and an HTTP status of 200 to 299); false after an error page, a
  // break, a silence past its bound or a cancel.
  [[nodiscard]] bool download_succeeded() const { return download_complete_; }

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
  CURL* download_handle = nullptr;
  CURLM* download_multi = nullptr;
  std::string session_id;
  std::string base_url;
  std::string rpc_namespace;
  std::string server;
  char error_buffer[CURL_ERROR_SIZE] = {};
  int last_result = 0;
  bool secure = false;
  bool download_active = false;
  char download_error[CURL_ERROR_SIZE] = {};

 public:
  // The time since the last byte of a transfer, watched through libcurl's progress callback.
  struct stall_watch {
    long limit_ms = 0;
    double bytes = -1;
    std::int64_t last_change_ms = 0;
    bool stalled = false;
    bool asynchronous = false;  // also reports into downloaded_bytes
    double bytes_before = 0;    // bytes of the file already on disk when a transfer resumed it
  };
  // The asynchronous download's file and what the server's reply said about it.
  struct resumable_file {
    std::string url;
    std::string target;           // the file's name once it is whole
    std::string part;             // where it is written until then
    std::string validator_file;   // the URL and the validator of a part kept for later
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;     // bytes of the part asked to be skipped (0: the whole file)
    std::string validator;        // "ETag: ..." or "Last-Modified: ..." of the kept part
    long status = 0;
    std::string etag;
    std::string last_modified;
    std::int64_t range_start = -1;
    std::int64_t range_total = -1;
    bool body_started = false;
    bool discard = false;        // an error page: not written into the part
    bool drop_part = false;      // the part cannot be resumed (range refused or not the one asked)
    bool resumed = false;        // the request asked for the rest of a kept part
    stall_watch* watch = nullptr;
  };
  // A call's reply, bounded: a body that passes the limit ends the transfer from its write.
  struct reply_buffer {
    std::string text;
    bool too_large = false;
  };

 private:
  void rebuild_base_url();
  void set_common_options(CURL* easy, char* error_text) const;
  bool transfer_to(const std::string& url, curl_write_callback write, void* target);
  void finish_download();
  // After a transfer that ended: the part named as the target when it is whole, or kept or
  // dropped for the next attempt. True when the target now holds the whole file.
  bool settle_download(bool transfer_complete);

  void watch_stalls(CURL* easy, stall_watch& watch, long limit_ms);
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
  stall_watch download_watch_;
  std::int64_t last_poll_ms_ = 0;
  bool download_complete_ = false;
  resumable_file download_file_;
  curl_slist* download_headers_ = nullptr;
};

}  // namespace launcher
