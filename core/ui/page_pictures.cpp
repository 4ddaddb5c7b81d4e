#include "ui/page_pictures.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace launcher {

namespace {

struct url_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool is_web_scheme(std::string_view scheme) {
  return same_ascii_ignoring_case(scheme, "http") || same_ascii_ignoring_case(scheme, "https");
}

// The scheme the address starts with (letters, then letters, digits, "+", "-", "."; then ":"),
// empty when it has none and so is relative to the page.
std::string_view leading_scheme(std::string_view address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return {};
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return address.substr(0, i);
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// Blanks, control bytes, non-ASCII bytes and backslashes are read differently by different URL
// parsers (the HTML view's and libcurl's); a picture address needs none of them unencoded.
bool has_ambiguous_bytes(std::string_view address) {
  for (const unsigned char c : address) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> page_picture_address(std::string_view page_url, std::string_view picture) {
  if (picture.empty() || has_ambiguous_bytes(picture) || has_ambiguous_bytes(page_url)) return std::nullopt;
  // libcurl would read an address with a scheme it does not know ("data:", "javascript:") as a
  // path relative to the page; the page view never fetches another scheme under a new name.
  const std::string_view scheme = leading_scheme(picture);
  if (!scheme.empty() && !is_web_scheme(scheme)) return std::nullopt;

  std::unique_ptr<CURLU, url_deleter> url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(page_url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (!is_web_scheme(url_part(url.get(), CURLUPART_SCHEME))) return std::nullopt;
  const std::string page_host = url_part(url.get(), CURLUPART_HOST);
  if (page_host.empty()) return std::nullopt;

  // Set on the page's address, a relative address is resolved against it.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(picture).c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (!is_web_scheme(url_part(url.get(), CURLUPART_SCHEME))) return std::nullopt;
  if (!url_part(url.get(), CURLUPART_USER).empty() || !url_part(url.get(), CURLUPART_PASSWORD).empty() ||
      !url_part(url.get(), CURLUPART_OPTIONS).empty()) {
    return std::nullopt;
  }
  if (!same_ascii_ignoring_case(url_part(url.get(), CURLUPART_HOST), page_host)) return std::nullopt;
  std::string address = url_part(url.get(), CURLUPART_URL);
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace launcher
