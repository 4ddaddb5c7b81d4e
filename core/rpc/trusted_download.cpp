#include "rpc/trusted_download.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "app/launch_url.h"
#include "util/text.h"

namespace launcher {

namespace {

struct url_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of the parsed URL; empty when the URL has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

std::unique_ptr<CURLU, url_deleter> parse_url(std::string_view url) {
  // Blanks, control bytes and backslashes are read differently by different URL parsers;
  // a URL of the game server never holds them unencoded.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return nullptr;
  }
  std::unique_ptr<CURLU, url_deleter> parsed(curl_url());
  if (!parsed) return nullptr;
  // The same parser libcurl uses for the transfer, so the host checked is the host contacted.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return parsed;
}

// Present even when empty: for "https://@host/" libcurl still sends (empty) credentials.
bool has_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const bool present = curl_url_get(url, part, &text, 0) == CURLUE_OK;
  curl_free(text);
  return present;
}

bool has_user_information(CURLU* url) {
  return has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) || has_part(url, CURLUPART_OPTIONS);
}

}  // namespace

bool is_allowed_server_base_url(std::string_view base_url, std::string_view server) {
  server_field expected;
  if (!parse_server_field(server, expected) || !is_allowed_host(expected.host)) return false;
  const auto parsed = parse_url(base_url);
  if (!parsed || has_user_information(parsed.get())) return false;
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme != "https" && scheme != "http") return false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.size() != expected.host.size() || !is_allowed_host(host) ||
      !equals_ignoring_case(widen(host), widen(expected.host))) {
    return false;
  }
  const std::string port = url_part(parsed.get(), CURLUPART_PORT);
  return expected.port == 0 ? port.empty() : port == std::to_string(expected.port);
}

bool is_trusted_download_url(std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) return false;
  if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return false;
  if (has_user_information(parsed.get())) return false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.empty() || host.find(':') != std::string::npos || host.front() == '[') return false;
  return is_allowed_server_host(host);
}

}  // namespace launcher
