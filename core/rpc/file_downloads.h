// The launcher's file downloads over HTTPS: whole files fetched at once (torrent files, manifests,
// the files of a launcher build, the file-check torrent), and the one asynchronous transfer of a
// package or patch archive, written into a part that is resumed across runs and takes its name
// only once it is whole and has passed the check its caller gives. The flows use this; the server
// client (json_rpc_client) lends it its connection and bounds and knows nothing of files.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <string>

#include "rpc/json_rpc_client.h"

namespace launcher {

class log_file;

// Bytes of the file received so far by the asynchronous download (a resumed part's bytes
// included), as libcurl last reported them. The frame's download timer reads it for the progress
// display; it keeps its value after a transfer ends until the next transfer reports progress.
extern double downloaded_bytes;

class file_downloads {
 public:
  // Synchronous downloads go over `client`'s connection; log lines go to `log` when given.
  explicit file_downloads(json_rpc_client& client, log_file* log = nullptr);
  ~file_downloads();
  file_downloads(const file_downloads&) = delete;
  file_downloads& operator=(const file_downloads&) = delete;

  void set_log(log_file* log) { log_ = log; }

  // Synchronous download into a file (truncated, then flushed to the disk) or into the caller's
  // stream. Only a whole success reply counts: an error page, a break or a silence is a failed
  // download. `max_bytes` (0: none) ends a body that grows past it as a failed download.
  [[nodiscard]] bool download_to_file(const std::string& url, const std::string& local_path,
                                      std::uint64_t max_bytes = 0);
  [[nodiscard]] bool download_to_stream(const std::string& url, std::ostream& output);
  // The same with their log lines ("Download Torrent ...", "Download File ..."). A torrent file
  // larger than the torrent session would load is refused as it arrives.
  [[nodiscard]] bool download_torrent(const std::string& url, const std::string& local_path);
  [[nodiscard]] bool download_file(const std::string& url, const std::string& local_path, std::uint64_t max_bytes = 0);

  // What a whole part must pass before it takes its name: given the part's path, true when it is
  // the file that was meant.
  using part_check = std::function<bool(const std::string& part_path)>;

  // The asynchronous download: started here, advanced only inside poll_download. It writes into
  // "<local_path>.part" and gives the file its name only once the whole file has arrived (and
  // passed `check`, when given), so that an incomplete or wrong file is never taken for the
  // download. A transfer that breaks (or is cancelled, or the launcher ends) keeps that part and,
  // beside it in "<local_path>.part.validator", the resume record: the URL, the server's
  // validator of the file (a strong ETag, else Last-Modified) and how many bytes of the part were
  // on the disk when it was written. The part is flushed before the record is written, so after a
  // power cut the record never claims bytes that were lost; bytes past it are cut off. The next
  // download of the same URL to the same path asks only for the rest, valid only for the same
  // file (Range with If-Range); a server that has another file or ignores ranges sends the whole
  // file, which replaces the part. Nothing but the rest of that very file is ever appended: a
  // 206 reply that names another version of the file (a server that ignores If-Range) or starts
  // elsewhere than where the part ends, and a 416 (the file became shorter), drop the part, and
  // the whole file is asked for once more within the same transfer. A whole part that fails the
  // check is dropped and the whole file asked for once more too; a second failure ends the
  // download as failed (mismatched()).
  [[nodiscard]] bool start_download(const std::string& url, const std::string& local_path, part_check check = nullptr);
  // Moves as much data as is ready; true while the transfer still runs.
  bool poll_download();
  // Stops a running asynchronous transfer and closes its file; nothing when none runs. Its part
  // is kept for a later download to resume, or, with keep_part false, removed.
  void cancel_download(bool keep_part = true);
  [[nodiscard]] bool download_running() const { return active_; }
  // True when the last asynchronous transfer that ended received the whole body of a success
  // reply (libcurl's result 0 and an HTTP status of 200 to 299) that passed its check; false
  // after an error page, a break, a silence past its bound, a cancel or a failed check.
  [[nodiscard]] bool download_succeeded() const { return complete_; }
  // True when the last asynchronous transfer arrived whole twice and failed its check both times.
  [[nodiscard]] bool mismatched() const { return mismatched_; }
  // Bytes received by this run of the asynchronous transfer (a resumed part's earlier bytes not
  // counted): what a rate is measured on.
  [[nodiscard]] double bytes_this_run() const;

  [[nodiscard]] int last_curl_result() const { return last_result_; }
  [[nodiscard]] const char* last_error_text() const { return error_buffer_; }

  // The asynchronous download's file and what the server's reply said about it.
  struct resumable_file {
    std::string url;
    std::string target;           // the file's name once it is whole
    std::string part;             // where it is written until then
    std::string validator_file;   // the resume record of a part kept for later
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;     // bytes of the part asked to be skipped (0: the whole file)
    std::string validator;        // "ETag: ..." or "Last-Modified: ..." of the kept part
    std::string new_validator;    // the validator of a whole reply, recorded once the part is flushed
    double* bytes_before = nullptr;  // the progress display's count of bytes already on disk
    std::uint64_t written = 0;    // bytes of this reply written into the part
    long status = 0;
    std::string etag;
    std::string last_modified;
    std::int64_t range_start = -1;
    std::int64_t range_total = -1;
    bool body_started = false;
    bool discard = false;        // an error page: not written into the part
    bool drop_part = false;      // the part cannot be resumed (range refused or not the one asked)
    bool resumed = false;        // the request asked for the rest of a kept part
    bool write_failed = false;   // the disk refused a write
    bool check_failed = false;   // it arrived whole and failed its check
  };
  // The progress watch of the asynchronous transfer: the stall watch and the bytes before it.
  struct progress_watch : json_rpc_client::stall_watch {
    double bytes_before = 0;  // bytes of the file already on disk when a transfer resumed it
  };

 private:
  bool transfer_to(const std::string& url, curl_write_callback write, void* target);
  bool start_transfer(const std::string& url, const std::string& local_path);
  void finish_transfer();
  // After a transfer that ended: the part named as the target when it is whole and passes the
  // check, or kept or dropped for the next attempt. True when the target now holds the file.
  bool settle_transfer(bool transfer_complete);
  // Makes the part's bytes durable and then records how many there are, for a later resume.
  void record_part();
  void log_line(int level, const std::wstring& text);

  json_rpc_client& client_;
  log_file* log_;
  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* headers_ = nullptr;
  bool active_ = false;
  bool complete_ = false;
  bool mismatched_ = false;
  int failed_checks_ = 0;
  part_check check_;
  resumable_file file_;
  progress_watch watch_;
  json_rpc_client::stall_watch sync_watch_;
  std::int64_t last_poll_ms_ = 0;
  std::uint64_t recorded_at_ = 0;  // bytes of the reply written when the record was last made
  int last_result_ = 0;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  char transfer_error_[CURL_ERROR_SIZE] = {};
};

}  // namespace launcher
