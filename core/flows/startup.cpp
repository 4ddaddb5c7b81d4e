#include "flows/startup.h"

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/launcher_update.h"
#include "install/patch_request.h"
#include "platform/paths.h"
#include "registry/registry.h"
#include "rpc/launcher_rpc_client.h"
#include "transfer/torrent_session.h"
#include "util/launch_url.h"
#include "util/text.h"
#include "util/timing.h"
#include "version/launcher_version.h"

namespace launcher {

const char* first_startup_initialise() { return "Launcher"; }

bool run_startup(application_core& app, const std::vector<std::wstring>& arguments, startup_host& host) {
  const std::wstring program = arguments.empty() ? std::wstring() : arguments[0];
  const std::wstring argument = arguments.size() > 1 ? arguments[1] : std::wstring();

  // 1. The URL fields are filled before the frame, which chooses its page by them, is built.
  app.game.game_process = {};
  (void)app.parse_command_line(argument);

  // 2. Launch-setting defaults.
  app.game.launch = launch_settings{};
  app.status.offer_start_prompt = true;
  app.instance.no_mutex_held = false;
  // How long a download waits for another launcher's install before it gives up.
  app.download.install_lock_wait_ms =
      static_cast<int>(limit_from_environment("VELQO_INSTALL_LOCK_WAIT_MS", app.download.install_lock_wait_ms));
  app.rpc_client.reset();
  app.torrent_session.reset();

  // 3. Long-lived objects. The frame and the hardware survey are built once this process is the
  // running launcher (after step 8), the frame earlier for a box: a second instance needs
  // neither a window nor a survey.
  app.instance.ipc = host.create_ipc_channel();
  app.build_main_frame = [&host] { return host.create_main_frame(666, 449); };
  struct forget_frame_builder {
    application_core& app;
    ~forget_frame_builder() { app.build_main_frame = nullptr; }
  } forget_builder{app};
  // The frame keeps the folder of the launcher's registered command (the splash lives there).
  app.read_launcher_location();
  app.launcher_update = std::make_unique<launcher::launcher_update>();
  app.download.patch_request = std::make_unique<patch_request>();
  app.status.offer_start_prompt = true;

  // 4.
  if (app.status.state != launcher_state::initial) {
    app.status.state = launcher_state::initial;
    app.update_verify_item();
  }

  // 5.
  app.log->write(log_level::message, wformat(tr(L"Initialised Version %ls").c_str(), widen(launcher_version_text()).c_str()));

  // What the launcher runs and records lives in VELQO_HOME: a folder there that other users can
  // change ends every start, whatever the runtime folder.
  if (!check_home_folders(app)) return false;

  // 6. The copy that finishes a launcher update ends here.
  if (check_launcher_location(app, program, argument)) {
    app.instance.no_mutex_held = true;
    return false;
  }

  // 7. A second instance hands its URL to the running one.
  if (!take_instance_mutex(app, argument)) return false;

  // 8.
  start_ipc_server(app);
  (void)app.frame_for_box();
  create_hardware_survey(app);

  // 9.
  if (arguments.size() != 2) {
    app.log->write_narrow(log_level::error, tr_narrow("No Server Specified"));
    app.error_box(tr(L"no server specified - launch from the website") + L"\n\nargv[0] = \"" + program + L"\"", false);
    return false;
  }

  // 10.
  // The application field names the installation folder beside the launcher's.
  if (!app.parse_command_line(argument) ||
      !are_usable_url_fields(app.session.url_application, app.session.session_id, app.session.server_host,
                             platform::file_name_part(app.paths.launcher_directory))) {
    app.log->write_narrow(log_level::error, tr_narrow("Could not process command line"));
    app.error_box(tr(L"sever URL invalid"), false);
    return false;
  }

  // The URL comes from any web page and its host decides whose replies are downloaded and
  // run: only the game servers the build trusts are spoken to.
  if (!is_allowed_server_host(app.session.server_host)) {
    app.log->write(log_level::error, wformat(tr(L"Server host not allowed '%hs'").c_str(),
                                             escape_controls(host_without_port(app.session.server_host)).c_str()));
    app.error_box(wformat(tr(L"The game server \"%hs\" is not a Fenwix server - launch from the website").c_str(),
                          escape_controls(host_without_port(app.session.server_host)).c_str()),
                  false);
    return false;
  }

  // 11.
  if (!key_exists(L"Velqo")) {
    app.log->write_narrow(log_level::error, tr_narrow("Launcher Not Installed"));
    app.error_box(tr(L"The Fenwix Launcher needs to be installed, please run the installer"), false);
    return false;
  }

  // 12.
  if (app.main_frame) {
    (void)app.main_frame->load_splash_image(platform::join_path(app.paths.launcher_directory, L"fenwix_splash.jpg"));
  }

  // 13.
  create_rpc_client(app);

  // 14.
  if (app.main_frame) app.main_frame->show_frame();

  // 15.
  read_transfer_settings(app);

  timing_mark("startup_done");
  // 16.
  if (app.main_frame) app.main_frame->set_field_text(0, tr(L"checking launcher"));
  if (check_launcher_update(app)) return true;

  // 17.
  if (app.main_frame) app.main_frame->set_field_text(0, tr(L"checking fenwix"));
  if (!check_application(app)) return false;

  // 18.
  app.status.start_when_downloaded = true;
  return true;
}

}  // namespace launcher
