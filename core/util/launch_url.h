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

// The launch URL's server field as the launcher reads it: a host name (letters, digits and "-"
// in dot-separated labels, no trailing dot) or an IPv4 address, optionally followed by ":" and
// a decimal port from 1 to 65535, and nothing else. User information, "@", "/", "?", "#", "%",
// "\\", "[", blanks, control and non-ASCII bytes make it no server field at all.
struct server_field {
  std::string host;
  int port = 0;  // 0: none given
};
[[nodiscard]] bool parse_server_field(std::string_view field, server_field& parsed);

// The host part of the server field (the text before a ":" port).
[[nodiscard]] std::string host_without_port(std::string_view server);
// The build's allowed game server hosts plus those of VELQO_SERVER_HOSTS.
[[nodiscard]] std::vector<std::string> allowed_server_hosts();
// True when `server` is a server field (above) whose host is one the build allows
// (case-insensitively; a port does not count).
[[nodiscard]] bool is_allowed_server_host(std::string_view server);
// True when `host` (a bare host, no port) is on the allowed list.
[[nodiscard]] bool is_allowed_host(std::string_view host);
// Splits a comma-separated list of hosts, dropping blanks around each and empty entries.
[[nodiscard]] std::vector<std::string> split_hosts(std::string_view list);
// True when `host` (a bare host, no port) is one of `hosts`, without regard to case.
[[nodiscard]] bool is_host_in(std::string_view host, const std::vector<std::string>& hosts);

// The launch URL's fields as the launcher accepts them. None holds a control character (each
// reaches folder names, log lines or the server) or U+FFFD (bytes of the URL that were not
// UTF-8), and the application names a folder of its
// own beside the launcher's folder: a plain name, and not the launcher folder's own name
// (`launcher_folder`, compared without regard to case; a plain name has no trailing dot or
// blank and no colon, the spellings by which Windows would open that folder under another name).
[[nodiscard]] bool are_usable_url_fields(const std::string& application, const std::string& session,
                                         const std::string& server, std::wstring_view launcher_folder);

// True for a name that stays one folder or file name of its own when joined to a path, on
// every system: not empty, not ending in "." or " " (so not "." or ".."; Windows would drop
// them and open another name), without "/", "\\", ":" or NUL. The narrow form judges the text as
// it will be used as a path, that is after its conversion from UTF-8.
[[nodiscard]] bool is_plain_name(std::wstring_view name);
[[nodiscard]] bool is_plain_name(std::string_view name);

}  // namespace launcher
