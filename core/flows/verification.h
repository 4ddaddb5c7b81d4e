// Verification and repair of the installed current version. The server's file-check torrent is
// added to the torrent session over the version folder: libtorrent hashes the files on disk and
// downloads whatever is missing or damaged, which is the repair; when that would cost more than a
// full install, the version is removed and installed anew. Command 24 starts it (start_verification
// in app/seams.h), timer 26 watches it (on_verify_timer).
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class application_core;

// The bytes a repair still has to fetch: total - total * progress, in double precision (1000 bytes
// at the single-precision progress nearest 0.4 leave 599, not 600), truncated toward zero and held
// to the 64-bit range.
[[nodiscard]] std::int64_t remaining_bytes(float total, float progress);
// True when the repair would need more than a full install of `filecheck_size` bytes (strictly
// more; a size of 0 means none was given, and no remainder exceeds it).
[[nodiscard]] bool repair_exceeds_install(std::int64_t remaining, std::int64_t filecheck_size);

// Asks the server for the version's file-check torrent, makes the version folder writable and adds
// the torrent with `root` (the application path) as save folder; posts command 27 once it runs.
void verify_installation(application_core& app, std::int32_t version, const std::string& application,
                         const std::wstring& root);
// One tick of the watch: progress, texts, state, and the one repair-or-reinstall decision.
void poll_verification(application_core& app);
// Ends the watch: texts and gauge cleared, timer stopped, Uninstall menu back, session closed, stopped.
void stop_verification(application_core& app);
// Removes the server's current version (folder and record) and runs the application check again.
void reinstall_server_version(application_core& app);

}  // namespace launcher
