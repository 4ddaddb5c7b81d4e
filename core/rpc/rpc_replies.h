// The game server's replies as the launcher reads them: a body parsed into JSON the way every
// call parses it, and the launcher's replies converted into the application record. Pure
// functions, so that they can be tried on any bytes without a network.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "rpc/application_record.h"

namespace launcher {

// Parses a reply body into `reply` (never cleared first): the reader fills it only as far as the
// body is JSON, and a body that makes the reader throw (nesting too deep) leaves it as it was.
void parse_reply_body(std::string_view body, Json::Value& reply);

// The reply's "err" (absent or null reads as 0); false when it is no 32-bit integer.
[[nodiscard]] bool read_reply_error(const Json::Value& reply, std::int32_t& err);

// Each conversion checks "err" and converts every member it fills before any reaches the record:
// false (the record as it was) when the reply is an error or a member has the wrong type.
// Versions and "err" are 32-bit; a size beyond that range is read as a whole 64-bit number of
// bytes, and one that is negative, fractional or past 63 bits there is refused.
// initialise: version, torrent_url, executable and size.
[[nodiscard]] bool read_initialise_reply(const Json::Value& reply, application_record& record);
// patch: target_version, patch_torrent_url and patch_size; an empty package is no patch.
[[nodiscard]] bool read_patch_reply(const Json::Value& reply, application_record& record);
// filecheck: filecheck_torrent_url and filecheck_size; here a missing "err" is a failure.
[[nodiscard]] bool read_filecheck_reply(const Json::Value& reply, application_record& record);

}  // namespace launcher
