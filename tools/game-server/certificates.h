// A certificate authority made at start-up and the server certificate it signs, so that tests
// trust exactly one fresh authority (written out as a PEM bundle) and nothing else.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace game_server {

struct certificate_set {
  EVP_PKEY* ca_key = nullptr;
  X509* ca_cert = nullptr;
  EVP_PKEY* leaf_key = nullptr;
  X509* leaf_cert = nullptr;

  certificate_set() = default;
  certificate_set(const certificate_set&) = delete;
  certificate_set& operator=(const certificate_set&) = delete;
  ~certificate_set();
};

// Makes the authority and a server certificate naming each of `names` (IP addresses or DNS
// names). False with a message in `error` when OpenSSL fails.
bool make_certificates(const std::vector<std::string>& names, certificate_set& out, std::string& error);

// The certificate in PEM form.
std::string to_pem(X509* cert);

}  // namespace game_server
