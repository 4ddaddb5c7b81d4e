#include "page_view.h"

#include <curl/curl.h>
#include <wx/filesys.h>
#include <wx/log.h>

#include "automation.h"

namespace launcher {

namespace {

constexpr long connect_timeout_s = 3;
constexpr long total_timeout_s = 8;
constexpr std::size_t max_page_bytes = 4 * 1024 * 1024;

struct fetch_state {
  std::string* body;
  const std::atomic<bool>* abort;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<fetch_state*>(user);
  const size_t bytes = size * count;
  if (state->body->size() + bytes > max_page_bytes) return 0;
  state->body->append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<fetch_state*>(user)->abort->load() ? 1 : 0;
}

}  // namespace

bool fetch_page(const std::string& url, std::string& body, std::string& error, const std::atomic<bool>& abort) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "curl_easy_init failed";
    return false;
  }
  fetch_state state{&body, &abort};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The page is plain HTTP; nothing else is fetched, also not through a redirect.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_timeout_s);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    error = message[0] != '\0' ? message : curl_easy_strerror(code);
    return false;
  }
  if (status < 200 || status >= 300) {
    error = "HTTP status " + std::to_string(status);
    return false;
  }
  return true;
}

page_view::page_view(wxWindow* parent)
    : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                   wxString::FromAscii("htmlWindow")) {}

page_view::~page_view() { stop_fetch(); }

void page_view::stop_fetch() {
  abort_ = true;
  if (worker_.joinable()) worker_.join();
  abort_ = false;
}

void page_view::load(const wxString& url) {
  stop_fetch();
  const std::string address(url.utf8_str());
  worker_ = std::thread([this, url, address] {
    std::string body;
    std::string error;
    const bool ok = fetch_page(address, body, error, abort_);
    if (abort_) return;
    // Back to the GUI thread through the event queue; the view joins this thread before it
    // goes, and its pending calls go with it.
    CallAfter([this, url, body = std::move(body), ok, error] { show_fetched(url, body, ok, error); });
  });
}

void page_view::set_splash(const wxBitmap& picture) {
  splash_ = picture;
  SetBackgroundImage(splash_);
  Refresh();
}

void page_view::show_fetched(const wxString& url, const std::string& body, bool ok, const std::string& error) {
  if (worker_.joinable()) worker_.join();
  if (!ok) {
    // The GUI library's own wording for a page that could not be opened.
    wxLogError(_("Unable to open requested HTML document: %s"), url);
    automation_event("page_failed", [&] {
      Json::Value v(Json::objectValue);
      v["url"] = std::string(url.utf8_str());
      v["error"] = error;
      return v;
    }());
    return;
  }
  wxString text = wxString::FromUTF8(body.data(), body.size());
  if (text.empty() && !body.empty()) text = wxString(body.data(), wxConvISO8859_1, body.size());
  // Relative addresses in the page (pictures) resolve against the page's own address.
  m_FS->ChangePathTo(url);
  SetPage(text);
  m_OpenedPage = url;
  if (splash_.IsOk()) SetBackgroundImage(splash_);
  Refresh();
  Json::Value v(Json::objectValue);
  v["url"] = std::string(url.utf8_str());
  automation_event("page_loaded", v);
}

}  // namespace launcher
