#include "flows/transfer_settings.h"

#include <string>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/direct_download.h"
#include "registry/registry.h"
#include "transfer/torrent_session.h"
#include "util/text.h"

namespace launcher {

namespace {

const wchar_t* const settings_key = L"Velqo\\Launcher";

// A value that is missing or not a whole number counts as 0 (read_number prints why it failed).
int read_setting(const wchar_t* name) {
  int value = 0;
  if (!read_number(settings_key, name, value)) return 0;
  return value;
}

}  // namespace

void apply_transfer_limits(application_core& app, std::int32_t upload_kib, std::int32_t download_kib) {
  app.transfer.max_upload_rate = upload_kib;
  app.transfer.max_download_rate = download_kib;
  if (app.torrent_session) app.torrent_session->set_rate_limits(upload_kib, download_kib);
  store_setting(settings_key, L"max_upload_rate", wformat(L"%d", upload_kib));
  store_setting(settings_key, L"max_download_rate", wformat(L"%d", download_kib));
}

void read_transfer_settings(application_core& app) {
  int upload = 0;
  int download = 0;
  int direct = 0;
  // key_exists prints the system error when the key does not open.
  if (key_exists(settings_key)) {
    upload = read_setting(L"max_upload_rate");
    download = read_setting(L"max_download_rate");
    direct = read_setting(L"direct_download");
  }
  apply_transfer_limits(app, upload, download);
  app.transfer.direct_download_mode = direct == 2;
  show_transfer_mode(app, app.transfer.direct_download_mode);
}

void show_transfer_limits(application_core& app) {
  if (app.main_frame == nullptr) return;
  const transfer_limits_choice choice =
      app.main_frame->transfer_limits_dialog(app.transfer.max_upload_rate, app.transfer.max_download_rate);
  // Only OK applies; any other close changes nothing.
  if (choice.accepted) apply_transfer_limits(app, choice.max_upload_rate, choice.max_download_rate);
}

}  // namespace launcher
