// The launcher's shared state and the decisions of its application object. The wx application
// (app/) owns one of these and forwards start-up, commands, timers and page links to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_seam.h"
#include "launch/game_launch.h"
#include "log/log_file.h"
#include "log/reporter.h"
#include "platform/clock.h"

namespace launcher {

namespace platform {
class file_lock;
}
class ipc_channel;
class launcher_rpc_client;
class torrent_session;
class launcher_update;
class hardware_survey;
struct patch_request;

enum class launcher_state : std::int32_t { initial = 0, downloading = 1, checking = 2, game_running = 3, stopped = 4 };
enum class server_kind : int { development = 0, beta = 1, live = 2 };

// Fields of the frame that belong to the logic: download progress statistics and flags.
struct frame_state {
  std::int64_t download_start_ms = 0;
  std::int64_t last_sample_ms = 0;
  std::int64_t last_sample_bytes = 0;
  std::vector<double> rate_samples;
  double rate_sum = 0;
  bool reset_download_rate = false;
  bool direct_transfer_running = false;
  bool direct_mode_shown = false;
  bool reset_verify_rate = false;
  bool repair_decided = false;
  // Another launcher holds the install lock: the install tries again on a timer until then.
  bool waiting_for_install_lock = false;
  std::int64_t install_lock_deadline_ms = 0;
};

class application_core {
 public:
  explicit application_core(platform::clock& clock = platform::system_clock());
  ~application_core();
  application_core(const application_core&) = delete;
  application_core& operator=(const application_core&) = delete;

  // Stores the text in start_url and splits it into the three URL fields.
  bool parse_command_line(const std::wstring& text);
  [[nodiscard]] launcher::server_kind server_kind() const;
  void set_state(launcher_state new_state);
  // Enables "&Verify Installation" exactly when a finished state, BitTorrent mode and the
  // server's current version installed all hold.
  void update_verify_item();

  // The frame forwards its events here.
  void on_command(int id);
  void on_timer(int id);
  void on_link(const std::wstring& href);

  // Shows an error box (OK, error icon, caption "The Fenwix Launcher Error").
  void error_box(const std::wstring& text, bool has_parent = true);
  // What the services report through: lines to the log, boxes (error_box) and the status text and
  // busy cursor to the frame, when there is one.
  [[nodiscard]] reporter& report() { return reporter_; }
  // The frame, built now when start-up has not built it yet: start-up builds it only once this
  // process is the running launcher, and a box needed before then builds it here.
  [[nodiscard]] window_seam* frame_for_box();
  std::function<window_seam*()> build_main_frame;
  void show_about();
  // The launcher page address chosen by the server kind (VELQO_PAGE_URL overrides it).
  [[nodiscard]] std::wstring page_url() const;
  // Reads the launcher's registered command into launcher_command_path and its folder into
  // launcher_directory (the frame does this when it is built).
  void read_launcher_location();
  std::wstring launcher_directory;

  // Members of the application, in the order the launcher declares them.
  window_seam* main_frame = nullptr;  // owned by the GUI library
  std::unique_ptr<launcher_rpc_client> rpc_client;
  std::unique_ptr<launcher::launcher_update> launcher_update;
  std::unique_ptr<launcher::hardware_survey> hardware_survey;
  std::wstring application_path;
  std::wstring executable_name;
  std::wstring game_arguments;
  std::wstring start_url;
  std::wstring torrent_file_path;
  std::wstring torrent_directory;
  std::wstring launcher_command_path;
  std::string direct_download_url;
  std::string direct_download_target;
  std::unique_ptr<launcher::torrent_session> torrent_session;
  std::string server_host;
  std::string session_id;
  std::string url_application;
  launcher_state state = launcher_state::initial;
  std::unique_ptr<launcher::patch_request> patch_request;
  std::unique_ptr<log_file> log;
  // The single-instance lock, and the ipc_server and ipc_client of the command channel at
  // ipc_address (a socket in the private runtime folder).
  std::unique_ptr<platform::file_lock> instance_mutex;
  std::unique_ptr<ipc_channel> ipc;
  std::wstring ipc_address;
  bool no_mutex_held = false;
  bool start_when_downloaded = false;
  bool offer_start_prompt = false;
  bool direct_download_mode = false;
  game_process_info game_process;
  std::int32_t max_upload_rate = 0;
  std::int32_t max_download_rate = 0;
  std::int32_t expected_download_size = 0;
  launch_settings launch;

  // The application's package name on the server, in the records and of the torrent folder.
  const std::string application_name = "Fenwix";

  // How long an install waits while another launcher installs on the same machine.
  int install_lock_wait_ms = 120000;

  frame_state frame;
  platform::clock& clock;

 private:
  class window_reporter final : public reporter {
   public:
    explicit window_reporter(application_core& app) : app_(app) {}
    void log(log_level level, std::wstring_view text) override;
    void error_box(const std::wstring& text) override;
    void set_status(const std::wstring& text) override;
    void set_busy(bool busy) override;

   private:
    application_core& app_;
  };
  window_reporter reporter_{*this};
};

}  // namespace launcher
