// The launch URL that the web site's play link hands to the launcher, and the game server
// hosts the build trusts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// "velqo://" + application "/" + session id "/" + server host "/" ...; the first eight
// characters are skipped unread. Each output is assigned only when its field is found.
bool split_launch_url(const std::string& url, std::string& application, std::string& session_id,
                      std::string& server_host);

// The host part of the server field (the text before a ":" port).
[[nodiscard]] std::string host_without_port(std::string_view server);
// The build's allowed game server hosts plus those of VELQO_SERVER_HOSTS.
[[nodiscard]] std::vector<std::string> allowed_server_hosts();
// True when the server field's host (without port) is one the build allows (case-insensitively).
[[nodiscard]] bool is_allowed_server_host(std::string_view server);

// True for a name that stays one folder or file name when joined to a path: not empty, not
// "." or "..", without "/" or "\\".
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace launcher
