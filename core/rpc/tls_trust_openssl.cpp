// libcurl on OpenSSL: the system's certificates, with the bundle named by VELQO_CA_FILE added to
// them, not put in their place.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "rpc/tls_trust.h"

namespace launcher {

namespace {

CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void*) {
  const char* file = std::getenv("VELQO_CA_FILE");
  if (file == nullptr || *file == '\0') return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store != nullptr) (void)X509_STORE_load_file(store, file);
  ERR_clear_error();
  return CURLE_OK;
}

bool has_built_in_certificate_directory(CURL* easy) {
  char* directory = nullptr;
  return curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory != nullptr && *directory != '\0';
}

}  // namespace

void set_tls_trust(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_certificates);
  // The system's certificates are the same in libcurl's built-in bundle file and its built-in
  // directory. The bundle is parsed whole for every new connection (about 25 ms, most of a
  // call on loopback); the directory is read only for the issuer a server's chain names. So
  // where libcurl has a built-in directory, the bundle is left out.
  if (has_built_in_certificate_directory(easy)) curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
}

}  // namespace launcher
