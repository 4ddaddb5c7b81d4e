// The launcher's shared state and the decisions of its application object. The wx application
// (app/) owns one of these and forwards start-up, commands, timers and page links to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/window_seam.h"
#include "flows/download_in_progress.h"
#include "flows/machine_paths.h"
#include "flows/running_game.h"
#include "flows/server_session.h"
#include "flows/single_instance.h"
#include "flows/transfer_settings.h"
#include "log/log_file.h"
#include "log/reporter.h"
#include "platform/clock.h"

namespace launcher {

class launcher_rpc_client;
class torrent_session;
class launcher_update;
class hardware_survey;

enum class launcher_state : std::int32_t { initial = 0, downloading = 1, checking = 2, game_running = 3, stopped = 4 };
enum class server_kind : int { development = 0, beta = 1, live = 2 };

// The launcher's state and the player's answer to "start when downloaded", owned by set_state,
// the dispatcher and start-up.
struct launcher_status {
  launcher_state state = launcher_state::initial;
  bool start_when_downloaded = false;
  bool offer_start_prompt = false;
};

class application_core {
 public:
  explicit application_core(platform::clock& clock = platform::system_clock());
  ~application_core();
  application_core(const application_core&) = delete;
  application_core& operator=(const application_core&) = delete;

  // Stores the text in session.start_url and splits it into the three URL fields.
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
  // Reads the launcher's registered command into paths.launcher_command_path and its folder into
  // paths.launcher_directory (the frame does this when it is built).
  void read_launcher_location();

  // The services the application holds (each made and ended by its flow, see HACKING.md).
  window_seam* main_frame = nullptr;  // owned by the GUI library
  std::unique_ptr<launcher_rpc_client> rpc_client;
  std::unique_ptr<launcher::launcher_update> launcher_update;
  std::unique_ptr<launcher::hardware_survey> hardware_survey;
  std::unique_ptr<launcher::torrent_session> torrent_session;
  std::unique_ptr<log_file> log;
  platform::clock& clock;

  // The state, in named parts; each has one owner, which alone writes it (HACKING.md, "Who owns
  // what"). No loose fields here: tests/check_state_parts.cmake fails on one.
  server_session session;
  machine_paths paths;
  download_in_progress download;
  launcher_status status;
  running_game game;
  transfer_settings transfer;
  single_instance instance;

  // The application's package name on the server, in the records and of the torrent folder.
  const std::string application_name = "Fenwix";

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
