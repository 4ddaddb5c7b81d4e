/*
 * Screens a URL's bytes, lets libcurl parse it into a handle, and copies parts back out of that
 * handle as strings.
 */
#include "util/parsed_url.h"

namespace launcher {

bool has_ambiguous_bytes(std::string_view url) {
  for (const unsigned char c : url) {
    // The range takes in NUL, which would otherwise end the text early at c_str() in set_url.
    if (c <= 0x20 || c >= 0x7f || c == '\\') return true;
  }
  return false;
}

bool set_url(CURLU* handle, std::string_view url, unsigned int flags) {
  if (handle == nullptr || has_ambiguous_bytes(url)) return false;
  return curl_url_set(handle, CURLUPART_URL, std::string(url).c_str(), flags) == CURLUE_OK;
}

parsed_url parse_url(std::string_view url, unsigned int flags) {
  parsed_url parsed(curl_url());
  // A failed curl_url() arrives as null and is caught in set_url; on refusal the deleter frees the
  // handle.
  if (!set_url(parsed.get(), url, flags)) return nullptr;
  return parsed;
}

std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string result(text);
  curl_free(text);
  return result;
}

namespace {

// Present even when empty: for "https://@host/" libcurl still sends (empty) credentials.
bool has_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  const bool present = curl_url_get(url, part, &text, 0) == CURLUE_OK;
  // A missing part leaves text null, which curl_free accepts.
  curl_free(text);
  return present;
}

}  // namespace

bool has_user_information(CURLU* url) {
  return has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD) || has_part(url, CURLUPART_OPTIONS);
}

}  // namespace launcher
