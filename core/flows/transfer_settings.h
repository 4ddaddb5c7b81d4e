// The transfer settings: the rate limits and the transfer mode under "Velqo\Launcher", read at
// start-up, applied to the torrent session and edited in the transfer limits dialog.
#pragma once

#include <cstdint>

namespace launcher {

class application_core;

// The settings as the application holds them; only this flow writes them (the transfer mode
// is also switched by direct mode's switch_transfer_mode).
struct transfer_settings {
  // KiB/s, 0 = unlimited.
  std::int32_t max_upload_rate = 0;
  std::int32_t max_download_rate = 0;
  bool direct_download_mode = false;
};

// Stores both limits (KiB/s, 0 = unlimited) in the application, applies them to a running
// torrent session and writes both back to the registry.
void apply_transfer_limits(application_core& app, std::int32_t upload_kib, std::int32_t download_kib);

// read_transfer_settings (start-up) and show_transfer_limits (command 13) are declared with the
// other operations start-up and the dispatcher call, in app/seams.h.

}  // namespace launcher
