// Fuzz target for the launch URL, which any web page can hand to the launcher: it splits
// without a crash into fields that hold no separator; a server field that parses is read by
// libcurl, in the address the client builds from it, as exactly its host and port with no user
// information; the check of call addresses accepts every field start-up accepts, and any
// address it accepts names the field's host.
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "rpc/trusted_download.h"
#include "util/launch_url.h"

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

// libcurl must read `url` as the field's port with no user information and, for an allowed
// host, as exactly the field's host. (A name of digits such as "33" or "127.1" is one that
// libcurl reads as another IPv4 address; the allowed list never names one, and the check of
// call addresses compares libcurl's reading, so such a field is refused either way.)
void check_read_by_curl(const std::string& url, const launcher::server_field& field, bool exact_host) {
  if (url.find('\0') != std::string::npos) std::abort();  // libcurl would read a shorter address
  std::unique_ptr<CURLU, url_deleter> parsed(curl_url());
  if (!parsed) return;
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) std::abort();
  bool present = false;
  const std::string host = url_part(parsed.get(), CURLUPART_HOST, present);
  if (!present || (exact_host && !same_host(host, field.host))) std::abort();
  (void)url_part(parsed.get(), CURLUPART_USER, present);
  if (present) std::abort();
  (void)url_part(parsed.get(), CURLUPART_PASSWORD, present);
  if (present) std::abort();
  const std::string port = url_part(parsed.get(), CURLUPART_PORT, present);
  if (present != (field.port != 0)) std::abort();
  if (present && port != std::to_string(field.port)) std::abort();
}

// The client's base address for a server field: scheme, the field as it stands, the call path.
std::string base_address(std::string_view field) {
  return "https://" + std::string(field) + "/json/rgc-01-00/sid/x";
}

void check_server_field(std::string_view text) {
  launcher::server_field field;
  const bool parsed = launcher::parse_server_field(text, field);
  if (parsed) {
    // Nothing but a host of letters, digits, "." and "-", and a port in range.
    for (const char c : field.host) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') std::abort();
    }
    if (field.host.empty() || field.port < 0 || field.port > 65535) std::abort();
    if (text.substr(0, field.host.size()) != field.host) std::abort();
    const std::string_view rest = text.substr(field.host.size());
    if (field.port == 0 ? !rest.empty() : rest.empty() || rest[0] != ':') std::abort();
  }
  if (!launcher::is_allowed_server_host(text)) {
    if (parsed) check_read_by_curl(base_address(text), field, false);
    return;
  }
  if (!parsed) std::abort();
  // The check of every call address accepts what start-up accepted.
  check_read_by_curl(base_address(text), field, true);
  if (!launcher::is_allowed_server_base_url(base_address(text), text)) std::abort();
}

// A call address and a server field: an address the check accepts is read by libcurl as the
// field's own host and port, with no user information.
void check_base_address(std::string_view address, std::string_view server) {
  if (!launcher::is_allowed_server_base_url(address, server)) return;
  launcher::server_field field;
  if (!launcher::parse_server_field(server, field) || !launcher::is_allowed_server_host(server)) std::abort();
  check_read_by_curl(std::string(address), field, true);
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

  // The bytes as a server field of their own, so that the check is tried without a split, and
  // as a server field and a call address separated by a line break.
  check_server_field(url);
  const std::size_t line_break = url.find('\n');
  if (line_break != std::string::npos) {
    check_base_address(std::string_view(url).substr(line_break + 1), std::string_view(url).substr(0, line_break));
  }
  return 0;
}
