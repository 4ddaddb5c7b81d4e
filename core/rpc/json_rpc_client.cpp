#include "rpc/json_rpc_client.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <ostream>

#include "platform/fault_handler.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "rpc/rpc_replies.h"
#include "rpc/tls_trust.h"
#include "rpc/trusted_download.h"
#include "util/text.h"

namespace launcher {

double downloaded_bytes = 0;

namespace {

// Read size of a transfer: large reads let one poll of the asynchronous download drain
// everything the socket holds.
constexpr long transfer_buffer_size = 512 * 1024;
// A poll returns after this long even when data keeps arriving, so that the window stays live
// (progress shown, clicks answered). Shorter budgets leave the transfer idle for a larger share
// of the time when the machine is busy: 100 ms keeps that share near a tenth.
constexpr auto poll_work_budget = std::chrono::milliseconds(100);
// How long a poll waits for the next piece while data is flowing.
constexpr int flowing_wait_ms = 2;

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

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

size_t write_to_file(char* data, size_t size, size_t count, void* target) {
  // A short write (disk full) stops the transfer so that it is not reported as complete.
  return std::fwrite(data, 1, size * count, static_cast<std::FILE*>(target));
}

// A file download with a limit on its size.
struct bounded_file {
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  std::uint64_t limit = 0;
  bool too_large = false;
};

size_t write_to_bounded_file(char* data, size_t size, size_t count, void* target) {
  auto& out = *static_cast<bounded_file*>(target);
  if (out.written + size * count > out.limit) {
    out.too_large = true;
    return 0;
  }
  out.written += size * count;
  return write_to_file(data, size, count, out.file);
}

size_t write_to_stream(char* data, size_t size, size_t count, void* target) {
  auto& out = *static_cast<std::ostream*>(target);
  out.write(data, static_cast<std::streamsize>(size * count));
  return out ? size * count : 0;
}

// libcurl calls this often while data flows and about once a second while none does.
int watch_progress(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<json_rpc_client::stall_watch*>(data);
  const auto received = static_cast<double>(now);
  if (watch.asynchronous) downloaded_bytes = watch.bytes_before + received;
  const std::int64_t t = now_ms();
  if (received != watch.bytes) {
    watch.bytes = received;
    watch.last_change_ms = t;
  } else if (t - watch.last_change_ms >= watch.limit_ms) {
    watch.stalled = true;
    return 1;
  }
  return 0;
}

void report_unable_to_download(const std::string& url, const char* error_text) {
  std::cerr << "\n\nError: unable to download \"" << url << "\"\n"
            << "libcurl reported: " << error_text << '\n';
}

// --- the resumable download's file ---

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::uint64_t size_of_file(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(platform::stream_path(widen(path)), error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

std::string read_small_file(const std::string& path) {
  std::string text;
  std::FILE* file = platform::open_file(widen(path), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  text.assign(buffer, n);
  return text;
}

void write_small_file(const std::string& path, const std::string& text) {
  std::FILE* file = platform::open_file(widen(path), "wb");
  if (file == nullptr) return;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) (void)platform::remove_file(widen(path));
}

// The validator of a reply for a later If-Range: a strong ETag, else Last-Modified; empty when
// the reply has neither (its file cannot be resumed).
std::string validator_of(const json_rpc_client::resumable_file& r) {
  if (!r.etag.empty() && !starts_with_ignoring_case(r.etag, "W/")) return "ETag: " + r.etag;
  if (!r.last_modified.empty()) return "Last-Modified: " + r.last_modified;
  return {};
}

// The value of a validator as validator_of wrote it (what an If-Range names).
std::string validator_value(std::string_view validator) {
  const auto colon = validator.find(':');
  return colon == std::string_view::npos ? std::string() : trimmed(validator.substr(colon + 1));
}

// A 206 reply is the rest of the kept part only when it starts exactly where the part ends and
// names the version of the file the part was recorded with. A server that ignores If-Range
// sends the range of whatever file it has now: appended, it would splice two files.
bool continues_part(const json_rpc_client::resumable_file& r) {
  if (r.offset == 0 || r.range_start != static_cast<std::int64_t>(r.offset)) return false;
  const std::string value = validator_value(r.validator);
  if (value.empty()) return false;
  if (starts_with_ignoring_case(r.validator, "ETag:")) return r.etag == value;
  if (starts_with_ignoring_case(r.validator, "Last-Modified:")) return r.last_modified == value;
  return false;
}

// One header line of the reply; a status line starts a new reply.
size_t read_header_line(char* data, size_t size, size_t count, void* target) {
  auto& r = *static_cast<json_rpc_client::resumable_file*>(target);
  const std::string_view line(data, size * count);
  if (starts_with_ignoring_case(line, "HTTP/")) {
    const auto blank = line.find(' ');
    r.status = blank == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(blank + 1, 3)).c_str(), nullptr, 10);
    r.etag.clear();
    r.last_modified.clear();
    r.range_start = r.range_total = -1;
  } else if (starts_with_ignoring_case(line, "ETag:")) {
    r.etag = trimmed(line.substr(5));
  } else if (starts_with_ignoring_case(line, "Last-Modified:")) {
    r.last_modified = trimmed(line.substr(14));
  } else if (starts_with_ignoring_case(line, "Content-Range:")) {
    // "bytes FIRST-LAST/TOTAL", TOTAL "*" when unknown.
    const std::string value = trimmed(line.substr(14));
    long long first = -1;
    long long last = -1;
    char total[32] = {};
    if (std::sscanf(value.c_str(), "bytes %lld-%lld/%31s", &first, &last, total) == 3) {
      r.range_start = first;
      r.range_total = std::strcmp(total, "*") == 0 ? -1 : std::strtoll(total, nullptr, 10);
    }
  }
  return size * count;
}

// At the first byte of the body: what it is the body of decides where it goes.
bool begin_body(json_rpc_client::resumable_file& r) {
  r.body_started = true;
  if (r.status == 206) {
    // The rest of the file kept: nothing else is ever appended to the part.
    if (continues_part(r)) return true;
    r.drop_part = true;
    return false;
  }
  if (r.status < 200 || r.status > 299) {
    // An error page is no part of the file.
    r.discard = true;
    return true;
  }
  // The whole file: another one than the part's, or a server that ignores ranges.
  if (r.offset > 0) {
    std::fclose(r.file);
    r.file = platform::open_file(widen(r.part), "wb");
    r.offset = 0;
    if (r.watch != nullptr) r.watch->bytes_before = 0;
    if (r.file == nullptr) return false;
  }
  const std::string validator = validator_of(r);
  if (validator.empty()) {
    (void)platform::remove_file(widen(r.validator_file));
  } else {
    write_small_file(r.validator_file, r.url + "\n" + validator + "\n");
  }
  return true;
}

size_t write_to_part(char* data, size_t size, size_t count, void* target) {
  auto& r = *static_cast<json_rpc_client::resumable_file*>(target);
  if (!r.body_started && !begin_body(r)) return 0;
  if (r.discard) return size * count;
  return r.file != nullptr ? write_to_file(data, size, count, r.file) : 0;
}

void report_untrusted(const std::string& url) {
  report_unable_to_download(url, "refused: not an https address of an allowed game server");
}

std::FILE* open_output(const std::string& local_path) {
  std::FILE* file = platform::open_file(widen(local_path), "wb");
  if (file == nullptr) {
    std::cerr << "Error opening " << local_path << " for output." << std::endl;
    return nullptr;
  }
  // Fewer, larger writes; the bytes and their order are what matters.
  (void)std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  return file;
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
  cancel_download();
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

void json_rpc_client::watch_stalls(CURL* easy, stall_watch& watch, long limit_ms) {
  watch.limit_ms = limit_ms;
  watch.bytes = -1;
  watch.last_change_ms = now_ms();
  watch.stalled = false;
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, watch_progress);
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
  if (handle == nullptr || early_ || download_active || !base_allowed) return false;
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

bool json_rpc_client::early_call_connected() {
  if (!early_) return false;
  const std::lock_guard<std::mutex> lock(early_->mutex);
  return early_->connected;
}

bool json_rpc_client::transfer_to(const std::string& url, curl_write_callback write, void* target) {
  drop_early_call();
  if (handle == nullptr) {
    report_unable_to_download(url, "no transfer handle");
    return false;
  }
  error_buffer[0] = '\0';
  set_common_options(handle, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, transfer_buffer_size);
  watch_stalls(handle, call_watch_, download_stall_ms_);
  last_result = curl_easy_perform(handle);
  if (call_watch_.stalled) {
    std::snprintf(error_buffer, sizeof error_buffer, "no data from the server for %ld ms", download_stall_ms_);
  }
  if (last_result != CURLE_OK) {
    report_unable_to_download(
        url, error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(static_cast<CURLcode>(last_result)));
    return false;
  }
  // An error page is not the file that was asked for: saved as a launcher file it would be
  // installed over a working one.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::snprintf(error_buffer, sizeof error_buffer, "the server answered with HTTP status %ld", status);
    report_unable_to_download(url, error_buffer);
    return false;
  }
  return true;
}

bool json_rpc_client::download_to_file(const std::string& url, const std::string& local_path, std::uint64_t max_bytes) {
  // Refused before the file is opened, so that a refused URL does not truncate it.
  if (!is_trusted_download_url(url)) {
    report_untrusted(url);
    return false;
  }
  std::FILE* output = open_output(local_path);
  if (output == nullptr) return false;
  bounded_file bounded{output, 0, max_bytes, false};
  bool ok =
      max_bytes == 0 ? transfer_to(url, write_to_file, output) : transfer_to(url, write_to_bounded_file, &bounded);
  if (bounded.too_large) std::cerr << "Error: " << local_path << " would pass " << max_bytes << " bytes." << std::endl;
  // Data still buffered may fail to reach the disk; that is a failed download too.
  if (std::fclose(output) != 0 && ok) {
    std::cerr << "Error writing " << local_path << "." << std::endl;
    ok = false;
  }
  return ok;
}

bool json_rpc_client::download_to_stream(const std::string& url, std::ostream& output) {
  if (!is_trusted_download_url(url)) {
    report_untrusted(url);
    return false;
  }
  return transfer_to(url, write_to_stream, &output);
}

bool json_rpc_client::start_download(const std::string& url, const std::string& local_path) {
  // One asynchronous transfer at a time: a new one replaces a running one.
  cancel_download();
  if (!is_trusted_download_url(url)) {
    report_untrusted(url);
    return false;
  }
  download_complete_ = false;
  resumable_file& r = download_file_;
  r = resumable_file{};
  r.url = url;
  r.target = local_path;
  r.part = local_path + ".part";
  r.validator_file = r.part + ".validator";
  r.watch = &download_watch_;
  // A part kept from an earlier attempt at the same URL is resumed; anything else starts afresh.
  const std::string kept = read_small_file(r.validator_file);
  const std::string kept_url = kept.substr(0, kept.find('\n'));
  const std::uint64_t part_size = size_of_file(r.part);
  if (part_size > 0 && kept_url == url && kept.size() > url.size() + 1) {
    r.validator = trimmed(std::string_view(kept).substr(url.size() + 1));
    r.offset = part_size;
    r.resumed = true;
  }
  r.file = r.offset > 0 ? platform::open_file(widen(r.part), "ab") : open_output(r.part);
  if (r.file == nullptr) return false;
  if (r.offset == 0) (void)platform::remove_file(widen(r.validator_file));
  download_watch_.bytes_before = static_cast<double>(r.offset);

  download_handle = curl_easy_init();
  download_multi = curl_multi_init();
  if (download_handle == nullptr || download_multi == nullptr) {
    report_unable_to_download(url, "out of memory");
    download_active = true;
    finish_download();
    return false;
  }
  download_error[0] = '\0';
  set_common_options(download_handle, download_error);
  curl_easy_setopt(download_handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(download_handle, CURLOPT_WRITEFUNCTION, write_to_part);
  curl_easy_setopt(download_handle, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(download_handle, CURLOPT_HEADERFUNCTION, read_header_line);
  curl_easy_setopt(download_handle, CURLOPT_HEADERDATA, &r);
  if (r.offset > 0) {
    // The rest only, and only of the same file: If-Range makes a server with another file send
    // the whole new one.
    const std::string range = std::to_string(r.offset) + "-";
    curl_easy_setopt(download_handle, CURLOPT_RANGE, range.c_str());
    const std::string if_range = "If-Range: " + validator_value(r.validator);
    download_headers_ = curl_slist_append(nullptr, if_range.c_str());
    curl_easy_setopt(download_handle, CURLOPT_HTTPHEADER, download_headers_);
  }
  curl_easy_setopt(download_handle, CURLOPT_BUFFERSIZE, transfer_buffer_size);
  // The progress watch also reports the bytes received so far for the progress display.
  download_watch_.asynchronous = true;
  watch_stalls(download_handle, download_watch_, download_stall_ms_);
  last_poll_ms_ = now_ms();

  const CURLMcode added = curl_multi_add_handle(download_multi, download_handle);
  if (added != CURLM_OK) {
    report_unable_to_download(url, curl_multi_strerror(added));
    curl_easy_cleanup(download_handle);
    download_handle = nullptr;
    curl_multi_cleanup(download_multi);
    download_multi = nullptr;
    std::fclose(r.file);
    r.file = nullptr;
    return false;
  }
  download_active = true;
  return true;
}

bool json_rpc_client::poll_download() {
  if (!download_active) return false;
  // Time the launcher itself spent elsewhere (a blocking call between two polls) is not time
  // the server kept silent.
  const std::int64_t t = now_ms();
  if (last_poll_ms_ != 0 && t - last_poll_ms_ > 1000) download_watch_.last_change_ms += t - last_poll_ms_;
  last_poll_ms_ = t;
  // The transfer only moves while this runs, so each poll takes everything that is ready:
  // perform, look whether more has arrived, and again, until nothing more comes. While data is
  // flowing the look waits a moment for the next piece: on a busy machine the sender is often
  // just a little behind, and giving up at once would leave the connection idle until the next poll.
  const auto start = std::chrono::steady_clock::now();
  const double bytes_before = downloaded_bytes;
  int running = 1;
  for (;;) {
    const CURLMcode rc = curl_multi_perform(download_multi, &running);
    if (rc != CURLM_OK || running == 0) break;
    if (std::chrono::steady_clock::now() - start >= poll_work_budget) break;
    const int wait_ms = downloaded_bytes != bytes_before ? flowing_wait_ms : 0;
    int ready = 0;
    if (curl_multi_wait(download_multi, nullptr, 0, wait_ms, &ready) != CURLM_OK || ready == 0) break;
  }
  if (running == 0) {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(download_multi, &queued)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != download_handle) continue;
      long status = 0;
      (void)curl_easy_getinfo(download_handle, CURLINFO_RESPONSE_CODE, &status);
      download_complete_ = message->data.result == CURLE_OK && status >= 200 && status < 300;
    }
    finish_download();
    download_complete_ = settle_download(download_complete_);
    // A kept part that the server would not continue is gone: the whole file is asked for,
    // once (that transfer has no part to resume).
    if (!download_complete_ && download_file_.resumed && download_file_.drop_part) {
      const std::string url = download_file_.url;
      const std::string target = download_file_.target;
      (void)start_download(url, target);
    }
  }
  return download_active;
}

bool json_rpc_client::settle_download(bool transfer_complete) {
  resumable_file& r = download_file_;
  const std::wstring part = widen(r.part);
  const std::wstring validator = widen(r.validator_file);
  // A part the server will not continue is of no use any more: a range it cannot give (416, as
  // when its file became shorter than the part, whether the reply has a body or not), or a 206
  // that is not the rest of this part (even one without a byte of body).
  if (r.status == 416 || (r.status == 206 && !continues_part(r))) r.drop_part = true;
  if (transfer_complete && !r.drop_part) {
    // A whole reply with no byte of body (an empty file) never reached the first write.
    if (!r.body_started && r.offset > 0 && r.status != 206) {
      std::FILE* empty = platform::open_file(part, "wb");
      if (empty == nullptr || std::fclose(empty) != 0) return false;
      r.offset = 0;
    }
    // The rest of a kept part ends where the server says the file ends.
    const std::uint64_t size = size_of_file(r.part);
    if (r.status == 206 && r.range_total >= 0 && size != static_cast<std::uint64_t>(r.range_total)) {
      std::cerr << "Error: " << r.part << " holds " << size << " bytes, the file has " << r.range_total << "."
                << std::endl;
      r.drop_part = true;
    }
  }
  if (!transfer_complete || r.drop_part) {
    if (r.drop_part) {
      (void)platform::remove_file(part);
      (void)platform::remove_file(validator);
    }
    return false;
  }
  (void)platform::remove_file(validator);
  if (!platform::rename_file(part, widen(r.target))) {
    std::cerr << "Error naming " << r.part << " as " << r.target << "." << std::endl;
    return false;
  }
  return true;
}

void json_rpc_client::cancel_download(bool keep_part) {
  if (!download_active) return;
  finish_download();
  if (!keep_part) {
    (void)platform::remove_file(widen(download_file_.part));
    (void)platform::remove_file(widen(download_file_.validator_file));
  }
}

void json_rpc_client::finish_download() {
  if (download_multi != nullptr && download_handle != nullptr)
    curl_multi_remove_handle(download_multi, download_handle);
  download_active = false;
  if (download_file_.file != nullptr) {
    // Data still buffered that fails to reach the disk leaves a part that is not what it seems:
    // it is not kept for later.
    if (std::fclose(download_file_.file) != 0) {
      (void)platform::remove_file(widen(download_file_.part));
      (void)platform::remove_file(widen(download_file_.validator_file));
    }
    download_file_.file = nullptr;
  }
  if (download_headers_ != nullptr) {
    curl_slist_free_all(download_headers_);
    download_headers_ = nullptr;
  }
  if (download_handle != nullptr) {
    curl_easy_cleanup(download_handle);
    download_handle = nullptr;
  }
  if (download_multi != nullptr) {
    curl_multi_cleanup(download_multi);
    download_multi = nullptr;
  }
}

}  // namespace launcher
