#include "rpc/trusted_download.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "app/launch_url.h"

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

}  // namespace

bool is_trusted_download_url(std::string_view url) {
  // Blanks, control bytes and backslashes are read differently by different URL parsers;
  // a URL of the game server never holds them unencoded.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  }
  std::unique_ptr<CURLU, url_deleter> parsed(curl_url());
  if (!parsed) return false;
  // The same parser libcurl uses for the transfer, so the host checked is the host contacted.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return false;
  if (!url_part(parsed.get(), CURLUPART_USER).empty() || !url_part(parsed.get(), CURLUPART_PASSWORD).empty()) {
    return false;
  }
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);
  if (host.empty() || host.find(':') != std::string::npos || host.front() == '[') return false;
  return is_allowed_server_host(host);
}

}  // namespace launcher
