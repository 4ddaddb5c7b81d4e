// Whom the launcher's HTTPS connections trust: the system's certificate authorities, and the
// authority in the PEM file named by VELQO_CA_FILE (the local test server's own). One file per
// TLS library libcurl is built on, chosen by the build.
#pragma once

#include <curl/curl.h>

namespace launcher {

// Sets the handle's trust before a transfer.
void set_tls_trust(CURL* easy);

}  // namespace launcher
