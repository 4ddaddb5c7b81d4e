/*
 * Cuts a play link into its fields and decides whether the server's host is on the allowed list.
 * The split checks neither the scheme nor what the fields hold, so accepting a link says nothing
 * about its host; that takes the separate host check, which drops the port and compares against a
 * list rebuilt on each call.
 */
#include "app/launch_url.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace launcher {

namespace {

// Length of the scheme prefix "velqo://"; its characters are not compared.
constexpr std::size_t scheme_prefix_length = 8;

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
  // The last entry has no comma after it. Blank entries are dropped, so " a, ,b" gives "a" and
  // "b".
  flush();
  return hosts;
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
  const std::string host = host_without_port(server);
  if (host.empty()) return false;
  const auto hosts = allowed_server_hosts();
  // Whole names must match: a subdomain of a listed host is refused, and an entry written with a
  // port matches nothing.
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& h) { return same_host(h, host); });
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace launcher
