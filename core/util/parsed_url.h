// URLs as libcurl's own parser reads them, so that what a check judges is what libcurl contacts.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace launcher {

struct curl_url_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using parsed_url = std::unique_ptr<CURLU, curl_url_deleter>;

// Blanks, control bytes, non-ASCII bytes and backslashes are read differently by different URL
// parsers; a URL the launcher judges never holds them unencoded.
[[nodiscard]] bool has_ambiguous_bytes(std::string_view url);
// Sets (or, on a handle that holds a URL already, resolves against it) `url` with the
// curl_url_set flags; false for ambiguous bytes or a URL libcurl refuses.
[[nodiscard]] bool set_url(CURLU* handle, std::string_view url, unsigned int flags = 0);
// The URL read by libcurl; null when set_url refuses it.
[[nodiscard]] parsed_url parse_url(std::string_view url, unsigned int flags = 0);
// A part of the parsed URL; empty when the URL has none.
[[nodiscard]] std::string url_part(CURLU* url, CURLUPart part);
// A user name, password or login options in the URL.
[[nodiscard]] bool has_user_information(CURLU* url);

}  // namespace launcher
