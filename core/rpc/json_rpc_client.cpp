#include "rpc/json_rpc_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/fault_handler.h"
#include "rpc/rpc_replies.h"
#include "rpc/tls_trust.h"
#include "rpc/trusted_download.h"
#include "util/text.h"

namespace launcher {

namespace {

void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t append_to_reply(char* data, size_t size, size_t count, void* target) {
  auto& reply = *static_cast<json_rpc_client::reply_buffer*>(target);
  if (reply.text.size() + size * count > json_rpc_client::max_reply_bytes) {
    reply.too_large = true;
    return 0;
  }
  reply.text.append(data, size * count);
  return size * count;
}

}  // namespace

std::int64_t json_rpc_client::now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

// libcurl calls this often while data flows and about once a second while none does.
int watch_progress(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  return static_cast<json_rpc_client::stall_watch*>(data)->note(static_cast<double>(now)) ? 0 : 1;
}

}  // namespace

void rpc_request::add(const std::string& key, const std::string& value) {
  query += first_param ? "?" : "&";
  first_param = false;
  query += key;
  query += '=';
  query += percent_encode(value);
}

void rpc_request::add(const std::string& key, std::int64_t value) { add(key, std::to_string(value)); }

json_rpc_client::json_rpc_client(const std::string& server_address, const std::string& session)
    : session_id(session), server(server_address) {
  initialise_curl();
  handle = curl_easy_init();
  connect_timeout_ms_ = limit_from_environment("VELQO_RPC_CONNECT_TIMEOUT_MS", connect_limit_ms);
  call_stall_ms_ = limit_from_environment("VELQO_RPC_STALL_TIMEOUT_MS", call_stall_limit_ms);
  download_stall_ms_ = limit_from_environment("VELQO_RPC_STALL_TIMEOUT_MS", download_stall_limit_ms);
  call_time_ms_ = limit_from_environment("VELQO_RPC_CALL_TIMEOUT_MS", call_time_limit_ms);
  rebuild_base_url();
}

json_rpc_client::~json_rpc_client() {
  drop_early_call();
  if (handle != nullptr) curl_easy_cleanup(handle);
}

void json_rpc_client::set_namespace(const std::string& name) { rpc_namespace = name; }

void json_rpc_client::set_secure(bool flag) {
  secure = flag;
  rebuild_base_url();
}

void json_rpc_client::repoint(const std::string& server_address, const std::string& session) {
  server = server_address;
  session_id = session;
  rebuild_base_url();
}

void json_rpc_client::set_time_limits(long connect_timeout_ms, long transfer_timeout_ms) {
  if (connect_timeout_ms > 0 && connect_timeout_ms < connect_timeout_ms_) connect_timeout_ms_ = connect_timeout_ms;
  transfer_timeout_ms_ = transfer_timeout_ms;
}

bool json_rpc_client::stall_watch::note(double received) {
  const std::int64_t t = now_ms();
  if (received != bytes) {
    bytes = received;
    last_change_ms = t;
  } else if (t - last_change_ms >= limit_ms) {
    stalled = true;
    return false;
  }
  return true;
}

void json_rpc_client::watch_stalls(CURL* easy, stall_watch& watch, long limit_ms, curl_xferinfo_callback progress) {
  watch.limit_ms = limit_ms;
  watch.bytes = -1;
  watch.last_change_ms = now_ms();
  watch.stalled = false;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress != nullptr ? progress : watch_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &watch);
}

namespace {

// A path segment of the session: percent-encoded, and a session of only dots ("." or "..") with
// its dots encoded too. Otherwise the segment is a dot segment, which URL readers (libcurl among
// them) remove together with the segment before it, and the call would reach another path.
std::string session_segment(std::string_view session) {
  const bool only_dots = !session.empty() && session.find_first_not_of('.') == std::string_view::npos;
  if (!only_dots) return percent_encode(session);
  std::string out;
  for (std::size_t i = 0; i < session.size(); ++i) out += "%2E";
  return out;
}

}  // namespace

void json_rpc_client::rebuild_base_url() {
  base_url = (secure ? "https://" : "http://") + server + "/json/rgc-01-00/sid/" + session_segment(session_id);
  // The server field came from a web page: the address is judged as libcurl will read it.
  base_allowed = is_allowed_server_base_url(base_url, server);
}

std::string json_rpc_client::call_url(const std::string& method, const rpc_request* request) const {
  std::string url = base_url + "/" + rpc_namespace + "/" + method;
  if (request != nullptr && !request->first_param) url += "/" + request->query;
  return url;
}

void json_rpc_client::set_common_options(CURL* easy, char* error_text) const {
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // Only the web's two protocols are spoken, also where a redirect would lead.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  set_tls_trust(easy);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, transfer_timeout_ms_);
}

void json_rpc_client::prepare_call(const std::string& url, reply_buffer& response) {
  error_buffer[0] = '\0';
  set_common_options(handle, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_to_reply);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, CURL_MAX_WRITE_SIZE);
  const long whole = transfer_timeout_ms_ > 0 ? std::min(transfer_timeout_ms_, call_time_ms_) : call_time_ms_;
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, whole);
  watch_stalls(handle, call_watch_, call_stall_ms_);
}

void json_rpc_client::note_call_failure(const reply_buffer& response) {
  if (response.too_large) {
    std::snprintf(error_buffer, sizeof error_buffer, "reply larger than %zu bytes", max_reply_bytes);
  } else if (call_watch_.stalled) {
    std::snprintf(error_buffer, sizeof error_buffer, "no data from the server for %ld ms", call_stall_ms_);
  }
}

bool json_rpc_client::refuse_if_not_allowed() {
  if (base_allowed) return false;
  // Not a game server the launcher may talk to: nothing goes over the network.
  last_result = CURLE_URL_MALFORMAT;
  std::snprintf(error_buffer, sizeof error_buffer, "refused: \"%s\" is not an allowed game server address",
                escape_controls(server).c_str());
  return true;
}

bool json_rpc_client::call(const std::string& method, const rpc_request* request, Json::Value& reply) {
  const std::string url = call_url(method, request);
  reply_buffer response;  // this call's buffer, released when the call returns
  if (handle == nullptr) return false;
  if (refuse_if_not_allowed()) return false;

  bool performed = false;
  if (early_) {
    // The call prepared at start-up goes out now if it is this one; otherwise it is dropped
    // unsent. Either way its connection (made while the window was being built) stays with
    // the handle for this and the following calls.
    const bool same = early_->url == url;
    finish_early_call(same);
    if (same && early_->request_sent) {
      response = std::move(early_->response);
      performed = true;
    }
    early_.reset();
  }
  if (!performed) {
    prepare_call(url, response);
    last_result = curl_easy_perform(handle);
  }
  note_call_failure(response);
  if (last_result != CURLE_OK) return false;

  parse_reply_body(response.text, reply);
  return true;
}

// The prepared call waits here, connected and with its TLS handshake done, until the launcher
// makes its first call: the request goes out only when that call is this one.
int json_rpc_client::hold_early_request(void* data, char*, char*, int, int) {
  auto& early = *static_cast<early_call*>(data);
  std::unique_lock<std::mutex> lock(early.mutex);
  early.connected = true;
  early.changed.notify_all();
  const bool decided =
      early.changed.wait_for(lock, early_hold_limit, [&] { return early.decision != early_call::waiting; });
  if (!decided || early.decision != early_call::send) return CURL_PREREQFUNC_ABORT;
  early.request_sent = true;
  // The silence of the released call counts from its release, not from the start of the process.
  if (early.watch != nullptr) early.watch->last_change_ms = now_ms();
  return CURL_PREREQFUNC_OK;
}

bool json_rpc_client::start_early_call(const std::string& method, const rpc_request* request,
                                       std::function<bool()> go_ahead) {
  if (handle == nullptr || early_ || !base_allowed) return false;
  early_ = std::make_unique<early_call>();
  early_->url = call_url(method, request);
  prepare_call(early_->url, early_->response);
  early_->watch = &call_watch_;
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, hold_early_request);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, early_.get());
  early_->worker = std::thread([this, early = early_.get(), go_ahead = std::move(go_ahead)] {
    const platform::thread_fault_stack fault_stack;
    // Without the go-ahead nothing is connected and the first call goes out as usual.
    if (!go_ahead || go_ahead()) early->result = curl_easy_perform(handle);
    // From here on every transfer of the handle goes out at once.
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, nullptr);
  });
  return true;
}

void json_rpc_client::finish_early_call(bool send) {
  if (!early_) return;
  {
    const std::lock_guard<std::mutex> lock(early_->mutex);
    early_->decision = send ? early_call::send : early_call::drop;
  }
  early_->changed.notify_all();
  if (early_->worker.joinable()) early_->worker.join();
  if (early_->request_sent) last_result = early_->result;
}

void json_rpc_client::drop_early_call() {
  finish_early_call(false);
  early_.reset();
}

CURL* json_rpc_client::lend_handle() {
  // A request waiting on the handle would be sent behind this transfer's back.
  drop_early_call();
  return handle;
}

bool json_rpc_client::early_call_connected() {
  if (!early_) return false;
  const std::lock_guard<std::mutex> lock(early_->mutex);
  return early_->connected;
}

}  // namespace launcher
