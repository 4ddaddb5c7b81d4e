// The transfer settings: the rate limits and the transfer mode under "Velqo\Launcher", read at
// start-up, applied to the torrent session and edited in the transfer limits dialog.
#pragma once

#include <cstdint>

namespace launcher {

class application_core;

// Stores both limits (KiB/s, 0 = unlimited) in the application, applies them to a running
// torrent session and writes both back to the registry.
void apply_transfer_limits(application_core& app, std::int32_t upload_kib, std::int32_t download_kib);

// read_transfer_settings (start-up) and show_transfer_limits (command 13) are declared with the
// other operations start-up and the dispatcher call, in app/seams.h.

}  // namespace launcher
