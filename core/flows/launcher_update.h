// The launcher's self-update. Three processes take part: the running launcher finds a newer build
// on the server, downloads it into a folder named after its number beside itself and starts it
// from there; that new launcher copies its files over the installed launcher and starts the
// installed copy; the installed copy removes what the update left behind and carries on.
#pragma once

#include <functional>
#include <string>

namespace launcher {

class application_core;

class launcher_update {
 public:
  virtual ~launcher_update() = default;
  // The current download is a new launcher build.
  bool in_progress = false;
  // The new launcher's program in the update folder, and that folder.
  std::wstring new_launcher_path;
  std::wstring update_folder;
  // Ends this process at once, without the normal shutdown, after it has handed over to another
  // launcher (exit code 0). Tests put a recorder here.
  std::function<void()> end_process;
};

// check_launcher_location, check_launcher_update, start_new_launcher and clean_launcher_update are
// declared in app/seams.h, where start-up, the install pipeline and the command channel call them.

// Downloads the update's torrent file (https from an allowed game server only).
[[nodiscard]] bool write_update_torrent(application_core& app, const std::string& torrent_url,
                                        const std::string& local_path);

// Starts `program` with the start URL as its one argument in `working_folder`; on success the
// tray icon goes and this process ends at once (exit code 0). False when it could not be started.
bool relaunch(application_core& app, const std::wstring& program, const std::wstring& argument,
              const std::wstring& working_folder);

// Copies every file under `source` (subfolders and hidden files included) into `destination`
// itself, the folder structure flattened. False when either folder cannot be opened.
[[nodiscard]] bool copy_update_files(application_core& app, const std::wstring& source,
                                     const std::wstring& destination);

// Replaces `destination` with `source`. A destination that cannot be opened is tried again every
// second; after ten retries a box tells the player, and the file stays as it was. Always true.
bool copy_file_with_retry(application_core& app, const std::wstring& source, const std::wstring& destination);

// Gives up a launcher update that has started but failed: the next download is the game's again.
void abandon_launcher_update(application_core& app);

}  // namespace launcher
