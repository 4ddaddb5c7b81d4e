// libcurl on Windows' own TLS (Schannel): the system's certificate store. Schannel cannot add an
// authority to the store for one connection; with VELQO_CA_FILE set, libcurl checks the server's
// chain against that file alone, and a missing revocation list (which a private authority does
// not publish) does not fail the check, while a certificate found revoked still does.
#include <cstdlib>

#include "rpc/tls_trust.h"

namespace launcher {

void set_tls_trust(CURL* easy) {
  const char* file = std::getenv("VELQO_CA_FILE");
  if (file == nullptr || *file == '\0') return;
  curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace launcher
