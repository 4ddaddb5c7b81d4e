#include "ui/page_pictures.h"

#include <cctype>

#include "util/parsed_url.h"

namespace launcher {

namespace {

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

// The scheme the address starts with (a letter, then letters, digits, "+", "-" or "."; then ":"),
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

}  // namespace

std::optional<std::string> page_picture_address(std::string_view page_url, std::string_view picture) {
  if (picture.empty()) return std::nullopt;
  // libcurl would read an address with a scheme it does not know ("data:", "javascript:") as a
  // path relative to the page; the page view never fetches another scheme under a new name.
  const std::string_view scheme = leading_scheme(picture);
  if (!scheme.empty() && !is_web_scheme(scheme)) return std::nullopt;

  const parsed_url url = parse_url(page_url);
  if (!url || !is_web_scheme(url_part(url.get(), CURLUPART_SCHEME))) return std::nullopt;
  const std::string page_host = url_part(url.get(), CURLUPART_HOST);
  if (page_host.empty()) return std::nullopt;

  // Set on the page's address, a relative address is resolved against it.
  if (!set_url(url.get(), picture)) return std::nullopt;
  if (!is_web_scheme(url_part(url.get(), CURLUPART_SCHEME)) || has_user_information(url.get())) return std::nullopt;
  if (!same_ascii_ignoring_case(url_part(url.get(), CURLUPART_HOST), page_host)) return std::nullopt;
  std::string address = url_part(url.get(), CURLUPART_URL);
  if (address.empty()) return std::nullopt;
  return address;
}

}  // namespace launcher
