/*
 * Makes a fresh test authority and a server certificate signed by it, both with P-256 keys,
 * through OpenSSL. For each one make_certificate fills in the basic fields, add_extension adds the
 * extensions, and X509_sign comes last because the signature covers all of them. The authority is
 * completed first, since the server certificate takes its issuer name and authority key identifier
 * from it. The certificate_set owns the results, and to_pem turns a certificate into text.
 */
#include "certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace game_server {

namespace {

// 60 days, or 5,184,000 seconds, counted from the moment the certificate is made.
constexpr long validity_seconds = 60L * 24 * 3600;

std::string openssl_error(const char* what) {
  std::string text = what;
  // Takes the oldest error off OpenSSL's queue for this thread; with none queued the message is
  // `what` alone.
  const unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  return text;
}

bool is_ip_address(const std::string& name) {
  // Room for an IPv6 address, the larger of the two kinds; only the success of the parse is used.
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext puts a copy into the certificate, so this one is freed whether or not that
  // worked.
  X509_EXTENSION_free(ext);
  return ok;
}

bool set_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] &= 0x7f;  // positive
  BIGNUM* number = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (number == nullptr) return false;
  const bool ok = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  return ok;
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (self-signed when issuer is null).
X509* make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key) {
  X509* cert = X509_new();
  if (cert == nullptr) return nullptr;
  // The version field counts from zero, so 2 means X.509 v3, which extensions need. Validity
  // starts an hour back, so a client whose clock is a little slow still accepts the certificate.
  bool ok = X509_set_version(cert, 2) == 1 && set_serial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), validity_seconds) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("Velqo substitute game server"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                  -1, -1, 0) == 1;
  // The name is copied here, so a self-signed certificate needs its subject filled in before this
  // step.
  ok = ok && X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  (void)issuer_key;
  return cert;
}

}  // namespace

// The OpenSSL free functions accept null, so a set left half filled by a failure can be destroyed
// as well.
certificate_set::~certificate_set() {
  X509_free(leaf_cert);
  EVP_PKEY_free(leaf_key);
  X509_free(ca_cert);
  EVP_PKEY_free(ca_key);
}

// Expects a fresh set, as its pointers are overwritten without being freed. After a failure,
// whatever was made stays in `out` for the destructor.
bool make_certificates(const std::vector<std::string>& names, certificate_set& out, std::string& error) {
  out.ca_key = EVP_EC_gen("P-256");
  out.leaf_key = EVP_EC_gen("P-256");
  if (out.ca_key == nullptr || out.leaf_key == nullptr) {
    error = openssl_error("key generation failed");
    return false;
  }

  out.ca_cert = make_certificate(out.ca_key, "Velqo test authority", nullptr, nullptr);
  if (out.ca_cert == nullptr || !add_extension(out.ca_cert, out.ca_cert, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(out.ca_cert, out.ca_cert, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(out.ca_cert, out.ca_cert, NID_subject_key_identifier, "hash") ||
      X509_sign(out.ca_cert, out.ca_key, EVP_sha256()) == 0) {
    error = openssl_error("authority certificate failed");
    return false;
  }

  // Builds the list in OpenSSL's own syntax: "localhost" and an IP address A give
  // "DNS:localhost,IP:A". With no names it stays empty and the extension is left out.
  std::string alt_names;
  for (const auto& name : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
  }
  out.leaf_cert = make_certificate(out.leaf_key, names.empty() ? "localhost" : names.front(), out.ca_cert, out.ca_key);
  // "keyid:always" copies the authority's subject key identifier and fails if there is none, so
  // that extension must already be in ca_cert. X509_sign returns the signature's size, or 0 on
  // failure.
  if (out.leaf_cert == nullptr ||
      !add_extension(out.leaf_cert, out.ca_cert, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(out.leaf_cert, out.ca_cert, NID_key_usage, "critical,digitalSignature,keyAgreement") ||
      !add_extension(out.leaf_cert, out.ca_cert, NID_ext_key_usage, "serverAuth") ||
      !add_extension(out.leaf_cert, out.ca_cert, NID_subject_key_identifier, "hash") ||
      !add_extension(out.leaf_cert, out.ca_cert, NID_authority_key_identifier, "keyid:always") ||
      (!alt_names.empty() && !add_extension(out.leaf_cert, out.ca_cert, NID_subject_alt_name, alt_names)) ||
      X509_sign(out.leaf_cert, out.ca_key, EVP_sha256()) == 0) {
    error = openssl_error("server certificate failed");
    return false;
  }
  return true;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return {};
  std::string text;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied out before BIO_free.
    const long length = BIO_get_mem_data(bio, &data);
    if (length > 0) text.assign(data, static_cast<std::size_t>(length));
  }
  BIO_free(bio);
  return text;
}

}  // namespace game_server
