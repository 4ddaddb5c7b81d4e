// The download job: starting a BitTorrent or direct HTTP transfer on command 8, the frame's
// download timer that shows its progress, rate and time estimate, and its two ends.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class application_core;

// The progress text "P%   D of T MB @ R KiB/s " (GB from a total of 1 GiB on) with, once time
// has passed and bytes were gained since the baseline, " ETA d:hh:mm:ss\n". With `restart` set
// it takes a new baseline (now, bytes done), clears the rate samples and the flag, and shows no
// estimate. The time estimate state lives in the download in progress (shared with the
// verification).
void format_progress(application_core& app, std::wstring& text, float fraction, double rate, double total,
                     bool& restart);

// The direct transfer's text when the size is unknown: MB (or GB) of the file received, the average
// KiB/s of what this run received (left out while no whole second has passed) and the elapsed time.
[[nodiscard]] std::wstring direct_progress_text(double received, double received_this_run, std::int64_t elapsed_seconds);

void download_finished(application_core& app);
void download_failed(application_core& app);
// Closes the torrent session, posts command 10 and tells the player.
void report_download_failure(application_core& app);

// Provided by the install pipeline: the name shown in the status texts ("launcher" while the
// launcher updates itself, otherwise the application of the launch URL), and the hand-over of a
// finished download.
[[nodiscard]] std::string current_download_name(const application_core& app);
// The folder of the save directory that the current download fills: the patch name for a patch,
// otherwise the server's version in decimal (a package or a launcher build).
[[nodiscard]] std::wstring download_folder_name(const application_core& app);
void install_download(application_core& app);

}  // namespace launcher
