// The frame's commands and timers whose modules need libtorrent, libcurl or JsonCpp, which the
// Windows build does not have: the application object's dispatcher links to these, and none of
// the tests built there sends it a command.
#include "app/application_core.h"
#include "app/seams.h"

namespace launcher {

void close_torrent_session(application_core&) {}
void on_start_download(application_core&) {}
void on_stop_download(application_core&) {}
void on_pause_download(application_core&) {}
void on_download_timer(application_core&) {}
void show_transfer_limits(application_core&) {}
void show_uninstall(application_core&, const std::wstring&) {}
void switch_transfer_mode(application_core&) {}
void start_verification(application_core&) {}
void on_verify_timer(application_core&) {}
void on_install_lock_timer(application_core&) {}
void show_hardware(application_core&) {}
void keep_alive(application_core&) {}

}  // namespace launcher
