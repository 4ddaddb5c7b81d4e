// The BitTorrent session of the launcher: one libtorrent session that downloads a package,
// patch or file-check set, reports the progress of its first torrent and shuts down without
// holding the window while trackers answer.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <string>

namespace launcher {

class log_file;

// Where and how the session listens. The launcher uses ports 6881 to 6891 on every interface;
// tests and the demo choose their own range and keep all traffic on loopback.
struct torrent_session_options {
  std::string listen_address = "0.0.0.0";
  int first_port = 6881;
  int port_count = 11;
  // Loopback only: listens on 127.0.0.1, no UPnP, NAT-PMP or local discovery.
  bool local_only = false;
  // How libtorrent reads and writes the torrent's files. The launcher uses plain reads and
  // writes: the memory-mapped back end installs a process-wide handler for faults on its mapped
  // files, which takes the launcher's fault record away, and its mapped pages count as the
  // launcher's memory. The benchmarks compare both.
  enum class disk_access { file_calls, mapped };
  disk_access disk = disk_access::file_calls;

  // The launcher's defaults, changed by VELQO_TORRENT_PORT_BASE (first of eleven ports) and
  // VELQO_TORRENT_LOCAL=1 (loopback only).
  [[nodiscard]] static torrent_session_options from_environment();
};

// Converts a limit in KiB/s from the user's settings: v > 0 gives v * 1024 bytes/s, 0 (or less)
// gives -1, unlimited.
[[nodiscard]] std::int32_t limit_from_kib(std::int32_t kib_per_second);

// The text that `poll` reports for a libtorrent torrent state number.
[[nodiscard]] std::wstring torrent_state_text(int state);

class torrent_session {
 public:
  // Creates the libtorrent session with the user agent and the limits (KiB/s, 0 = unlimited).
  torrent_session(std::string user_agent, std::int32_t upload_kib, std::int32_t download_kib,
                  log_file* log = nullptr, torrent_session_options options = torrent_session_options::from_environment());
  virtual ~torrent_session();
  torrent_session(const torrent_session&) = delete;
  torrent_session& operator=(const torrent_session&) = delete;

  // Configures the session and adds the torrent of the file (with its resume data, if present
  // and sound). The torrent must fill the folder `folder_name` of the save directory and nothing
  // else (torrent_fits_folder). 0 on success, 1 on failure (not listening, unreadable or invalid
  // torrent, a torrent that does not fit its folder, torrent already in the session).
  [[nodiscard]] virtual int start(const std::string& torrent_file_path, const std::string& save_directory,
                                  const std::wstring& folder_name);
  // The same with the torrent read from an open binary stream (the verification's torrent). The
  // torrent stops once its files are checked, until the next poll resumes it: the poll after the
  // check reports what the check found before anything is fetched, however fast the peers are.
  [[nodiscard]] virtual int start_from_stream(std::istream& stream, const std::string& save_directory,
                                              const std::wstring& folder_name);

  // False when the session does not listen or the tracked torrent vanished. With a tracked
  // torrent, fills the outputs and resumes the torrent if it was paused; otherwise leaves them.
  [[nodiscard]] virtual bool poll(float& progress, std::int32_t& download_rate, std::wstring& state_text,
                                  float& total_size);
  virtual void pause_all();
  // Converts, stores and (while a session exists) applies both limits, download first.
  virtual void set_rate_limits(std::int32_t upload_kib, std::int32_t download_kib);
  // Stops the torrents, waits (at most a few seconds) until libtorrent has closed their files,
  // removes the tracked torrent (files kept) and ends the session: what was downloaded may be
  // run or copied once this returns. The session's remaining goodbye to its trackers runs on a
  // background thread, bounded by a short tracker timeout.
  virtual void shutdown();

  [[nodiscard]] virtual bool has_session() const;
  [[nodiscard]] virtual bool is_listening() const;
  // The port the session listens on, 0 when none.
  [[nodiscard]] int listen_port() const;
  [[nodiscard]] std::int32_t upload_limit() const { return upload_limit_; }
  [[nodiscard]] std::int32_t download_limit() const { return download_limit_; }
  [[nodiscard]] float share_ratio() const { return share_ratio_; }
  [[nodiscard]] bool is_tracking() const;
  [[nodiscard]] bool is_tracked_paused() const;
  [[nodiscard]] const std::string& user_agent() const { return user_agent_; }
  // The limits the libtorrent session applies now, in bytes/s (0 = unlimited); -1 without a session.
  [[nodiscard]] int applied_download_limit() const;
  [[nodiscard]] int applied_upload_limit() const;

 protected:
  // For test doubles that need no libtorrent session.
  struct no_session_tag {};
  explicit torrent_session(no_session_tag);

 private:
  struct impl;
  bool configure();
  int add_torrent(const std::string& torrent_data, const std::string& save_directory, const std::wstring& folder_name,
                  bool stop_when_checked = false);

  std::int32_t upload_limit_ = -1;
  std::int32_t download_limit_ = -1;
  float share_ratio_ = 0;
  std::string user_agent_;
  log_file* log_ = nullptr;
  torrent_session_options options_;
  std::unique_ptr<impl> impl_;
};

// The user agent the launcher's session announces: "theFenwix Launcher Version - " and this
// build's version.
[[nodiscard]] std::string launcher_user_agent();

}  // namespace launcher
