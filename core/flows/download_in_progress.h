// The download in progress, owned by the download job: what the application check or the
// self-update prepared (the torrent or the direct URL and target, the expected size, the pending
// patch), the transfer's flags, the rate estimate behind the progress text (which a verification
// shares, with its own two flags), and the install's wait for another launcher's install lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/patch_request.h"

namespace launcher {

class torrent_reference;

struct download_in_progress {
  std::wstring torrent_file_path;
  std::wstring torrent_directory;
  std::string direct_download_url;
  std::string direct_download_target;
  // In direct mode: the torrent the files are checked against, the folder they are fetched
  // into, and the manifest's address (fetched again when it does not match).
  std::shared_ptr<const torrent_reference> direct_reference;
  std::wstring direct_folder;
  std::string direct_manifest_url;
  std::int64_t expected_download_size = 0;  // bytes; 0 or less: unknown
  std::unique_ptr<launcher::patch_request> patch_request;

  // The rate estimate of format_progress.
  std::int64_t download_start_ms = 0;
  std::int64_t last_sample_ms = 0;
  std::int64_t last_sample_bytes = 0;
  std::vector<double> rate_samples;
  double rate_sum = 0;
  bool reset_download_rate = false;
  bool direct_transfer_running = false;
  bool direct_mode_shown = false;
  // The verification's: a new baseline for its rate, and the repair asked for once.
  bool reset_verify_rate = false;
  bool repair_decided = false;

  // Another launcher holds the install lock: the install tries again on a timer until then.
  bool waiting_for_install_lock = false;
  std::int64_t install_lock_deadline_ms = 0;
  // How long an install waits while another launcher installs on the same machine.
  int install_lock_wait_ms = 120000;
};

}  // namespace launcher
