// libcurl on Windows' own TLS (Schannel): the system's certificate store. Schannel cannot add an
// authority to the store for one connection; with VELQO_CA_FILE set, libcurl checks the server's
// chain against that file alone. A private authority publishes no revocation lists, and libcurl's
// own chain check for such a file fails on "revocation unknown" even when asked for a best
// effort, so revocation is not checked for it: the same as the other systems' TLS, which checks
// none.
#include <cstdlib>

#include "rpc/tls_trust.h"

namespace launcher {

void set_tls_trust(CURL* easy) {
  const char* file = std::getenv("VELQO_CA_FILE");
  if (file == nullptr || *file == '\0') return;
  curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
}

}  // namespace launcher
