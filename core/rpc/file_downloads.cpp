#include "rpc/file_downloads.h"

#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <ostream>

#include "log/log_file.h"
#include "platform/files.h"
#include "platform/paths.h"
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
// A running transfer makes its part durable and records it this often, so that a launcher that
// is killed or loses its power resumes from near where it was.
constexpr std::uint64_t record_every_bytes = 32ull << 20;

std::int64_t now_ms() { return json_rpc_client::now_ms(); }

// The asynchronous transfer's progress: the bytes for the display, then the stall watch.
int watch_transfer(void* data, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto& watch = *static_cast<file_downloads::progress_watch*>(data);
  const auto received = static_cast<double>(now);
  downloaded_bytes = watch.bytes_before + received;
  return watch.note(received) ? 0 : 1;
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

// The validator of a reply for a later If-Range: a strong ETag, else Last-Modified; empty when
// the reply has neither (its file cannot be resumed).
std::string validator_of(const file_downloads::resumable_file& r) {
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
bool continues_part(const file_downloads::resumable_file& r) {
  if (r.offset == 0 || r.range_start != static_cast<std::int64_t>(r.offset)) return false;
  const std::string value = validator_value(r.validator);
  if (value.empty()) return false;
  if (starts_with_ignoring_case(r.validator, "ETag:")) return r.etag == value;
  if (starts_with_ignoring_case(r.validator, "Last-Modified:")) return r.last_modified == value;
  return false;
}

// One header line of the reply; a status line starts a new reply.
size_t read_header_line(char* data, size_t size, size_t count, void* target) {
  auto& r = *static_cast<file_downloads::resumable_file*>(target);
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
bool begin_body(file_downloads::resumable_file& r) {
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
  // The whole file: another one than the part's, or a server that ignores ranges. The record of
  // the old part goes first: it would name bytes that are no longer there.
  (void)platform::remove_file(widen(r.validator_file));
  if (r.offset > 0) {
    std::fclose(r.file);
    r.file = platform::open_file(widen(r.part), "wb");
    r.offset = 0;
    if (r.bytes_before != nullptr) *r.bytes_before = 0;
    if (r.file == nullptr) return false;
  }
  // Recorded once the part's bytes are on the disk (file_downloads::record_part).
  r.new_validator = validator_of(r);
  r.validator.clear();
  return true;
}

size_t write_to_part(char* data, size_t size, size_t count, void* target) {
  auto& r = *static_cast<file_downloads::resumable_file*>(target);
  if (!r.body_started && !begin_body(r)) return 0;
  if (r.discard) return size * count;
  if (r.file == nullptr) return 0;
  const size_t n = write_to_file(data, size, count, r.file);
  r.written += n;
  if (n != size * count) r.write_failed = true;
  return n;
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

file_downloads::file_downloads(json_rpc_client& client, log_file* log) : client_(client), log_(log) {}

file_downloads::~file_downloads() { cancel_download(); }

void file_downloads::log_line(int level, const std::wstring& text) {
  if (log_ != nullptr) log_->write(level, text);
}

double file_downloads::bytes_this_run() const { return watch_.bytes < 0 ? 0 : watch_.bytes; }

bool file_downloads::download_torrent(const std::string& url, const std::string& local_path) {
  log_line(static_cast<int>(log_level::message),
           wformat(tr(L"Download Torrent '%hs' to '%hs'").c_str(), escape_controls(url).c_str(),
                   escape_controls(local_path).c_str()));
  // Nothing larger than the torrent session would load is worth fetching.
  const auto limit = static_cast<std::uint64_t>(lt::load_torrent_limits{}.max_buffer_size);
  const bool ok = download_file(url, local_path, limit);
  if (!ok) {
    log_line(static_cast<int>(log_level::error),
             wformat(tr(L"Download Torrent failed '%hs'").c_str(), escape_controls(url).c_str()));
  }
  return ok;
}

bool file_downloads::download_file(const std::string& url, const std::string& local_path, std::uint64_t max_bytes) {
  log_line(static_cast<int>(log_level::message),
           wformat(tr(L"Download File '%hs' to '%hs'").c_str(), escape_controls(url).c_str(),
                   escape_controls(local_path).c_str()));
  const bool ok = download_to_file(url, local_path, max_bytes);
  if (!ok) {
    log_line(static_cast<int>(log_level::error),
             wformat(tr(L"Download File failed '%hs'").c_str(), escape_controls(url).c_str()));
  }
  return ok;
}

namespace {

// The resume record: the URL, the validator and the count of the part's bytes known to be on the
// disk, one a line.
struct resume_record {
  std::string url;
  std::string validator;
  std::uint64_t durable = 0;
  bool sound = false;
};

resume_record read_resume_record(const std::string& path) {
  resume_record record;
  const std::string text = read_small_file(path);
  std::size_t start = 0;
  std::string lines[3];
  for (auto& line : lines) {
    const auto end = text.find('\n', start);
    if (end == std::string::npos) return record;
    line = text.substr(start, end - start);
    start = end + 1;
  }
  if (lines[2].empty() || lines[2].find_first_not_of("0123456789") != std::string::npos || lines[2].size() > 19) {
    return record;
  }
  record.url = lines[0];
  record.validator = trimmed(lines[1]);
  record.durable = std::strtoull(lines[2].c_str(), nullptr, 10);
  record.sound = !record.url.empty() && !record.validator.empty();
  return record;
}

}  // namespace

bool file_downloads::transfer_to(const std::string& url, curl_write_callback write, void* target) {
  CURL* handle = client_.lend_handle();
  if (handle == nullptr) {
    report_unable_to_download(url, "no transfer handle");
    return false;
  }
  const long stall_ms = client_.bounds().download_stall_ms;
  error_buffer_[0] = '\0';
  client_.set_common_options(handle, error_buffer_);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, target);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, transfer_buffer_size);
  json_rpc_client::watch_stalls(handle, sync_watch_, stall_ms);
  last_result_ = curl_easy_perform(handle);
  if (sync_watch_.stalled) {
    std::snprintf(error_buffer_, sizeof error_buffer_, "no data from the server for %ld ms", stall_ms);
  }
  if (last_result_ != CURLE_OK) {
    report_unable_to_download(
        url, error_buffer_[0] != '\0' ? error_buffer_ : curl_easy_strerror(static_cast<CURLcode>(last_result_)));
    return false;
  }
  // An error page is not the file that was asked for: saved as a launcher file it would be
  // installed over a working one.
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::snprintf(error_buffer_, sizeof error_buffer_, "the server answered with HTTP status %ld", status);
    report_unable_to_download(url, error_buffer_);
    return false;
  }
  return true;
}

bool file_downloads::download_to_file(const std::string& url, const std::string& local_path, std::uint64_t max_bytes) {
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
  // Data still buffered may fail to reach the disk; that is a failed download too. What arrived
  // is on the disk before anything is done with it.
  const bool durable = !ok || platform::flush_to_disk(output);
  if ((std::fclose(output) != 0 || !durable) && ok) {
    std::cerr << "Error writing " << local_path << "." << std::endl;
    ok = false;
  }
  return ok;
}

bool file_downloads::download_to_stream(const std::string& url, std::ostream& output) {
  if (!is_trusted_download_url(url)) {
    report_untrusted(url);
    return false;
  }
  return transfer_to(url, write_to_stream, &output);
}

bool file_downloads::start_download(const std::string& url, const std::string& local_path, part_check check) {
  // One asynchronous transfer at a time: a new one replaces a running one.
  cancel_download();
  check_ = std::move(check);
  failed_checks_ = 0;
  mismatched_ = false;
  return start_transfer(url, local_path);
}

bool file_downloads::start_transfer(const std::string& url, const std::string& local_path) {
  if (!is_trusted_download_url(url)) {
    report_untrusted(url);
    return false;
  }
  complete_ = false;
  resumable_file& r = file_;
  r = resumable_file{};
  r.url = url;
  r.target = local_path;
  r.part = local_path + ".part";
  r.validator_file = r.part + ".validator";
  r.bytes_before = &watch_.bytes_before;
  recorded_at_ = 0;
  // A part kept from an earlier attempt at the same URL is resumed, up to what its record says
  // reached the disk; anything else starts afresh.
  const resume_record kept = read_resume_record(r.validator_file);
  const std::uint64_t part_size = size_of_file(r.part);
  if (kept.sound && kept.url == url && kept.durable > 0 && part_size >= kept.durable) {
    r.validator = kept.validator;
    r.offset = kept.durable;
    r.resumed = true;
  }
  if (r.offset > 0) {
    // Bytes past the record (written but perhaps never flushed: zeros after a power cut) are cut.
    std::error_code error;
    if (part_size > r.offset) std::filesystem::resize_file(platform::stream_path(widen(r.part)), r.offset, error);
    r.file = error ? nullptr : platform::open_file(widen(r.part), "ab");
    if (r.file == nullptr) {
      r.offset = 0;
      r.resumed = false;
      r.validator.clear();
    }
  }
  if (r.offset == 0) {
    (void)platform::remove_file(widen(r.validator_file));
    r.file = open_output(r.part);
  }
  if (r.file == nullptr) return false;
  watch_.bytes_before = static_cast<double>(r.offset);

  handle_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (handle_ == nullptr || multi_ == nullptr) {
    report_unable_to_download(url, "out of memory");
    active_ = true;
    finish_transfer();
    return false;
  }
  transfer_error_[0] = '\0';
  client_.set_common_options(handle_, transfer_error_);
  curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, write_to_part);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &r);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, read_header_line);
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &r);
  if (r.offset > 0) {
    // The rest only, and only of the same file: If-Range makes a server with another file send
    // the whole new one.
    const std::string range = std::to_string(r.offset) + "-";
    curl_easy_setopt(handle_, CURLOPT_RANGE, range.c_str());
    const std::string if_range = "If-Range: " + validator_value(r.validator);
    headers_ = curl_slist_append(nullptr, if_range.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
  }
  curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, transfer_buffer_size);
  // The progress watch also reports the bytes received so far for the progress display.
  json_rpc_client::watch_stalls(handle_, watch_, client_.bounds().download_stall_ms, watch_transfer);
  last_poll_ms_ = now_ms();

  const CURLMcode added = curl_multi_add_handle(multi_, handle_);
  if (added != CURLM_OK) {
    report_unable_to_download(url, curl_multi_strerror(added));
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    std::fclose(r.file);
    r.file = nullptr;
    return false;
  }
  active_ = true;
  return true;
}

bool file_downloads::poll_download() {
  if (!active_) return false;
  // Time the launcher itself spent elsewhere (a blocking call between two polls) is not time
  // the server kept silent.
  const std::int64_t t = now_ms();
  if (last_poll_ms_ != 0 && t - last_poll_ms_ > 1000) watch_.last_change_ms += t - last_poll_ms_;
  last_poll_ms_ = t;
  // The transfer only moves while this runs, so each poll takes everything that is ready:
  // perform, look whether more has arrived, and again, until nothing more comes. While data is
  // flowing the look waits a moment for the next piece: on a busy machine the sender is often
  // just a little behind, and giving up at once would leave the connection idle until the next poll.
  const auto start = std::chrono::steady_clock::now();
  const double bytes_before = downloaded_bytes;
  int running = 1;
  for (;;) {
    const CURLMcode rc = curl_multi_perform(multi_, &running);
    if (rc != CURLM_OK || running == 0) break;
    if (std::chrono::steady_clock::now() - start >= poll_work_budget) break;
    const int wait_ms = downloaded_bytes != bytes_before ? flowing_wait_ms : 0;
    int ready = 0;
    if (curl_multi_wait(multi_, nullptr, 0, wait_ms, &ready) != CURLM_OK || ready == 0) break;
  }
  if (running != 0) {
    if (file_.written - recorded_at_ >= record_every_bytes) record_part();
    return active_;
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE || message->easy_handle != handle_) continue;
    long status = 0;
    (void)curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    complete_ = message->data.result == CURLE_OK && status >= 200 && status < 300;
  }
  finish_transfer();
  complete_ = settle_transfer(complete_);
  // A kept part that the server would not continue is gone: the whole file is asked for, once
  // (that transfer has no part to resume). So is a whole file that failed its check the first time.
  const bool again = !complete_ && ((file_.resumed && file_.drop_part) || (file_.check_failed && failed_checks_ == 1));
  if (again) {
    const std::string url = file_.url;
    const std::string target = file_.target;
    (void)start_transfer(url, target);
  }
  return active_;
}

void file_downloads::record_part() {
  resumable_file& r = file_;
  recorded_at_ = r.written;
  if (r.file == nullptr || r.discard || r.drop_part || r.write_failed) return;
  const std::string& validator = r.validator.empty() ? r.new_validator : r.validator;
  // Data first, then the record that names it: after a power cut the record never claims bytes
  // that did not reach the disk.
  if (validator.empty() || !platform::flush_to_disk(r.file)) {
    (void)platform::remove_file(widen(r.validator_file));
    return;
  }
  const std::uint64_t durable = r.offset + r.written;
  const std::string temporary = r.validator_file + ".new";
  std::FILE* file = platform::open_file(widen(temporary), "wb");
  if (file == nullptr) return;
  const std::string text = r.url + "\n" + validator + "\n" + std::to_string(durable) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && platform::flush_to_disk(file);
  if (std::fclose(file) != 0 || !written || !platform::rename_file(widen(temporary), widen(r.validator_file))) {
    (void)platform::remove_file(widen(temporary));
    (void)platform::remove_file(widen(r.validator_file));
    return;
  }
  (void)platform::sync_parent_folder(widen(r.validator_file));
}

bool file_downloads::settle_transfer(bool transfer_complete) {
  resumable_file& r = file_;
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
  // The whole file has arrived: it takes its name only when it is the file that was meant.
  if (check_ && !check_(r.part)) {
    ++failed_checks_;
    r.check_failed = true;
    mismatched_ = failed_checks_ >= 2;
    log_line(static_cast<int>(log_level::error),
             wformat(tr(L"Downloaded File Does Not Match '%hs'").c_str(), escape_controls(r.url).c_str()));
    (void)platform::remove_file(part);
    (void)platform::remove_file(validator);
    return false;
  }
  (void)platform::remove_file(validator);
  if (!platform::rename_file(part, widen(r.target))) {
    std::cerr << "Error naming " << r.part << " as " << r.target << "." << std::endl;
    return false;
  }
  // The name reaches the disk after the data (flushed when the part was closed).
  (void)platform::sync_parent_folder(widen(r.target));
  return true;
}

void file_downloads::cancel_download(bool keep_part) {
  if (!active_) return;
  finish_transfer();
  if (!keep_part) {
    (void)platform::remove_file(widen(file_.part));
    (void)platform::remove_file(widen(file_.validator_file));
  }
}

void file_downloads::finish_transfer() {
  if (multi_ != nullptr && handle_ != nullptr) curl_multi_remove_handle(multi_, handle_);
  active_ = false;
  if (file_.file != nullptr) {
    // The part is made durable and recorded for a later resume. Data still buffered that fails to
    // reach the disk leaves a part that is not what it seems: it is not kept for later.
    record_part();
    const bool durable = platform::flush_to_disk(file_.file) && !file_.write_failed;
    if (std::fclose(file_.file) != 0 || !durable) {
      (void)platform::remove_file(widen(file_.part));
      (void)platform::remove_file(widen(file_.validator_file));
    }
    file_.file = nullptr;
  }
  if (headers_ != nullptr) {
    curl_slist_free_all(headers_);
    headers_ = nullptr;
  }
  if (handle_ != nullptr) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
}

}  // namespace launcher
