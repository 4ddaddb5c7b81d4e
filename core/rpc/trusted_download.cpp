/*
 * Judges URLs by the host libcurl's parser finds in them. One check ties a base URL to a single
 * server field; the other accepts an https URL whose host is in the combined download list. A URL
 * that fails to parse or match gives false.
 */
#include "rpc/trusted_download.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "util/launch_url.h"
#include "util/parsed_url.h"
#include "util/text.h"

namespace launcher {

namespace {

// The same parser libcurl uses for the transfer, so the host checked is the host contacted.
parsed_url parse_server_url(std::string_view url) { return parse_url(url, CURLU_NON_SUPPORT_SCHEME); }

}  // namespace

std::vector<std::string> download_hosts() {
  std::vector<std::string> hosts = allowed_server_hosts();
  for (auto& h : split_hosts(VELQO_DOWNLOAD_HOSTS)) hosts.push_back(std::move(h));
  // An unset variable adds nothing; a set one extends the list and cannot remove the build's
  // hosts.
  if (const char* extra = std::getenv("VELQO_DOWNLOAD_HOSTS")) {
    for (auto& h : split_hosts(extra)) hosts.push_back(std::move(h));
  }
  return hosts;
}

bool is_allowed_server_base_url(std::string_view base_url, std::string_view server) {
  server_field expected;
  if (!parse_server_field(server, expected) || !is_allowed_host(expected.host)) return false;
  const auto parsed = parse_server_url(base_url);
  if (!parsed || has_user_information(parsed.get())) return false;
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  // Plain http passes here, unlike for downloads.
  if (scheme != "https" && scheme != "http") return false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.size() != expected.host.size() || !is_allowed_host(host) ||
      !equals_ignoring_case(widen(host), widen(expected.host))) {
    return false;
  }
  const std::string port = url_part(parsed.get(), CURLUPART_PORT);
  // Port 0 means the field gave none, so the URL must name none either; for 8443 the URL's port
  // must read exactly "8443".
  return expected.port == 0 ? port.empty() : port == std::to_string(expected.port);
}

bool is_trusted_download_url(std::string_view url) {
  const auto parsed = parse_server_url(url);
  if (!parsed) return false;
  if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return false;
  if (has_user_information(parsed.get())) return false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  // libcurl keeps the port out of the host part, so a colon here means an IPv6 literal such as
  // [::1], which is refused.
  if (host.empty() || host.find(':') != std::string::npos || host.front() == '[') return false;
  server_field field;
  return parse_server_field(host, field) && is_host_in(field.host, download_hosts());
}

}  // namespace launcher
