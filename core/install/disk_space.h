// The room a download and its install need in the application folder: judged before the
// download starts, and again before an install writes, so that a full disk never leaves a
// damaged version behind a record.
#pragma once

#include <cstdint>
#include <string>

namespace launcher {

class reporter;
struct application_record;

// The bytes of all files and links below `folder` (links are not followed); 0 when it is missing.
[[nodiscard]] std::uint64_t tree_size(const std::wstring& folder);

// Before the server's current package (or, with `patch`, its patch) of `application` is
// downloaded into `application_path`: a full package needs twice the server's size (the archive
// is unpacked beside itself); a patch needs its size plus a copy of the base version, the newest
// recorded one. When that does not fit the free space of the application folder the player is
// told "Not enough disk space for ..." and the result is false: nothing may start. When the free
// space cannot be asked the download goes ahead.
[[nodiscard]] bool check_disk_space(reporter& report, const application_record& record, const std::string& application,
                                    const std::wstring& application_path, bool patch);

// Before an install of `application` writes: the room for `bytes` more in `folder`. When it does
// not fit the shortage is logged (the caller shows its own failure box) and the result is false.
[[nodiscard]] bool room_to_install(reporter& report, const std::string& application, const std::wstring& folder,
                                   std::uint64_t bytes, int version);

}  // namespace launcher
