#include "util/launch_url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "util/text.h"

namespace launcher {

namespace {

// Length of the scheme prefix "velqo://"; its characters are not compared.
constexpr std::size_t scheme_prefix_length = 8;

}  // namespace

std::vector<std::string> split_hosts(std::string_view list) {
  std::vector<std::string> hosts;
  std::string current;
  auto flush = [&] {
    const auto first = current.find_first_not_of(" \t");
    const auto last = current.find_last_not_of(" \t");
    if (first != std::string::npos) hosts.push_back(current.substr(first, last - first + 1));
    current.clear();
  };
  for (char c : list) {
    if (c == ',') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return hosts;
}

namespace {

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Dot-separated labels of letters, digits and inner hyphens, each 1 to 63 characters, at most
// 253 in all; no empty label, so no leading, doubled or trailing dot. Dotted IPv4 addresses
// are of this shape too.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
    } else if (is_letter_or_digit(host[i]) || host[i] == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool split_launch_url(const std::string& url, std::string& application, std::string& session_id,
                      std::string& server_host) {
  const std::size_t P = scheme_prefix_length;
  const std::size_t first = url.find('/', P + 1);
  if (first == std::string::npos) return false;
  application = url.substr(P, first - P);
  const std::size_t second = url.find('/', first + 1);
  if (second == std::string::npos) return false;
  session_id = url.substr(first + 1, second - first - 1);
  const std::size_t third = url.find('/', second + 1);
  if (third == std::string::npos) return false;
  server_host = url.substr(second + 1, third - second - 1);
  return true;
}

bool parse_server_field(std::string_view field, server_field& parsed) {
  const auto colon = field.find(':');
  const std::string_view host = field.substr(0, colon);
  if (!is_host_name(host)) return false;
  int port = 0;
  if (colon != std::string_view::npos) {
    const std::string_view digits = field.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  parsed.host = std::string(host);
  parsed.port = port;
  return true;
}

std::string host_without_port(std::string_view server) {
  return std::string(server.substr(0, server.find(':')));
}

std::vector<std::string> allowed_server_hosts() {
  std::vector<std::string> hosts = split_hosts(VELQO_ALLOWED_SERVER_HOSTS);
  if (const char* extra = std::getenv("VELQO_SERVER_HOSTS")) {
    for (auto& h : split_hosts(extra)) hosts.push_back(std::move(h));
  }
  return hosts;
}

bool is_allowed_server_host(std::string_view server) {
  server_field parsed;
  return parse_server_field(server, parsed) && is_allowed_host(parsed.host);
}

bool is_allowed_host(std::string_view host) { return is_host_in(host, allowed_server_hosts()); }

bool is_host_in(std::string_view host, const std::vector<std::string>& hosts) {
  if (host.empty()) return false;
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return same_host(h, host); });
}

bool are_usable_url_fields(const std::string& application, const std::string& session, const std::string& server,
                           std::wstring_view launcher_folder) {
  for (const std::string* field : {&application, &session, &server}) {
    if (has_control_characters(*field)) return false;
    // Bytes that were not UTF-8 in the URL stand there as U+FFFD: a malformed URL.
    if (widen(*field).find(L'\xFFFD') != std::wstring::npos) return false;
  }
  return is_plain_name(application) && !equals_ignoring_case(widen(application), launcher_folder);
}

bool is_plain_name(std::wstring_view name) {
  // Windows drops a trailing dot or blank from a name ("Launcher." and "Launcher " open
  // "Launcher"; "." and ".." end in a dot too), and a colon names a drive or a stream of a file
  // ("Launcher::$INDEX_ALLOCATION" is the folder itself). Names are shared by every build and
  // by the records, so these are refused everywhere.
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  return name.find_first_of(std::wstring_view(L"/\\:\0", 4)) == std::wstring_view::npos;
}

bool is_plain_name(std::string_view name) { return is_plain_name(widen(name)); }

}  // namespace launcher
