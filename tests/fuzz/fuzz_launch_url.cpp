// Fuzz target for the launch URL, which any web page can hand to the launcher: it splits
// without a crash into fields that hold no separator, and a server field that the host check
// accepts is read by libcurl, in the address the client builds from it, as exactly that host
// and port, with no user information.
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/launch_url.h"

namespace {

struct url_deleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part of a parsed URL; `present` false when the URL has none.
std::string url_part(CURLU* url, CURLUPart part, bool& present) {
  char* text = nullptr;
  present = curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr;
  std::string result = present ? std::string(text) : std::string();
  curl_free(text);
  return result;
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The port text after the host, when the field has one ("" when it has none).
std::string_view port_text(std::string_view field) {
  const std::size_t colon = field.find(':');
  return colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
}

void check_server_field(std::string_view field) {
  if (!launcher::is_allowed_server_host(field)) return;
  const std::string host = launcher::host_without_port(field);
  // The client's base address: scheme, the field as it is, then the path of every call.
  const std::string url = "https://" + std::string(field) + "/json/rgc-01-00/sid/x";
  if (url.find('\0') != std::string::npos) std::abort();  // libcurl would read a shorter address
  std::unique_ptr<CURLU, url_deleter> parsed(curl_url());
  if (!parsed) return;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) std::abort();
  bool present = false;
  const std::string parsed_host = url_part(parsed.get(), CURLUPART_HOST, present);
  if (!present || !same_host(parsed_host, host)) std::abort();
  (void)url_part(parsed.get(), CURLUPART_USER, present);
  if (present) std::abort();
  (void)url_part(parsed.get(), CURLUPART_PASSWORD, present);
  if (present) std::abort();
  const std::string parsed_port = url_part(parsed.get(), CURLUPART_PORT, present);
  const std::string_view port = port_text(field);
  if (port.empty() != !present) std::abort();
  if (present && std::strtol(parsed_port.c_str(), nullptr, 10) != std::strtol(std::string(port).c_str(), nullptr, 10)) {
    std::abort();
  }
  if (url_part(parsed.get(), CURLUPART_PATH, present) != "/json/rgc-01-00/sid/x") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Hosts the environment adds, so that addresses and names of the test machine are tried too.
  setenv("VELQO_SERVER_HOSTS", "127.0.0.1, localhost", 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);

  // Outputs keep their value unless their field is found.
  const std::string unset = "\x01unset";
  std::string application = unset;
  std::string session_id = unset;
  std::string server = unset;
  const bool split = launcher::split_launch_url(url, application, session_id, server);
  if (split) {
    // The eight characters of the scheme are skipped unread and the application field starts
    // right after them, so it may begin with a "/"; start-up refuses such a name.
    if (application.find('/', 1) != std::string::npos) std::abort();
    if (!application.empty() && application[0] == '/' && launcher::is_plain_name(application)) std::abort();
    if (session_id.find('/') != std::string::npos || server.find('/') != std::string::npos) std::abort();
    const std::string joined = url.substr(0, 8) + application + "/" + session_id + "/" + server + "/";
    if (url.compare(0, joined.size(), joined) != 0) std::abort();
    check_server_field(server);
  } else if (server != unset) {
    std::abort();
  }

  // The bytes as a server field of their own, so that the check is tried without a split.
  check_server_field(url);
  return 0;
}
