#include "page_view.h"

#include <curl/curl.h>
#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <optional>

#include "automation.h"
#include "platform/fault_handler.h"
#include "ui/page_pictures.h"

namespace launcher {

namespace {

constexpr long connect_timeout_s = 3;
constexpr long total_timeout_s = 8;
constexpr std::size_t max_page_bytes = 4 * 1024 * 1024;
constexpr std::size_t max_picture_bytes = 2 * 1024 * 1024;
// Pictures fetched for one page; further ones are not shown.
constexpr std::size_t max_pictures = 32;
// A picture larger than this (in pixels) is not handed to the view, which would decode it on
// the GUI thread.
constexpr long long max_picture_pixels = 4096LL * 4096LL;

struct fetch_limits {
  const char* protocols;
  bool follow_redirects;
  std::size_t max_bytes;
};

// The page: plain HTTP, also through a redirect.
constexpr fetch_limits page_limits{"http", true, max_page_bytes};
// A picture: http or https on the page's host, as judged before; no redirect, which could lead
// to another host.
constexpr fetch_limits picture_limits{"http,https", false, max_picture_bytes};

struct fetch_state {
  std::string* body;
  std::size_t max_bytes;
  const std::atomic<bool>* abort;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<fetch_state*>(user);
  const size_t bytes = size * count;
  if (state->body->size() + bytes > state->max_bytes) return 0;
  state->body->append(data, bytes);
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<fetch_state*>(user)->abort->load() ? 1 : 0;
}

bool fetch(const std::string& url, const fetch_limits& limits, std::string& body, std::string& error,
           const std::atomic<bool>& abort) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "curl_easy_init failed";
    return false;
  }
  fetch_state state{&body, limits.max_bytes, &abort};
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, limits.protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, limits.protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, limits.follow_redirects ? 1L : 0L);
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

// Decodes the picture here, on the worker thread, so that the view only ever decodes pictures
// that are known to be sound and of a reasonable size.
bool is_showable_picture(const std::string& data) {
  wxLogNull quiet;  // a damaged picture is simply not shown
  wxMemoryInputStream stream(data.data(), data.size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY)) return false;
  return static_cast<long long>(image.GetWidth()) * image.GetHeight() <= max_picture_pixels;
}

// The memory file system hands fetched pictures to the view; registered once per process.
void register_memory_file_system() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

wxString next_memory_name() {
  static unsigned counter = 0;
  return wxString::Format("launcher-page-picture-%u", ++counter);
}

void report_address(const char* event, const std::string& key, const std::string& address) {
  Json::Value v(Json::objectValue);
  v[key] = address;
  automation_event(event, v);
}

}  // namespace

bool fetch_page(const std::string& url, std::string& body, std::string& error, const std::atomic<bool>& abort) {
  return fetch(url, page_limits, body, error, abort);
}

page_view::page_view(wxWindow* parent)
    : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                   wxString::FromAscii("htmlWindow")) {
  register_memory_file_system();
}

page_view::~page_view() {
  stop_fetch();
  forget_pictures();
}

void page_view::stop_fetch() {
  abort_ = true;
  if (worker_.joinable()) worker_.join();
  abort_ = false;
}

void page_view::forget_pictures() {
  for (const wxString& name : memory_files_) wxMemoryFSHandler::RemoveFile(name);
  memory_files_.clear();
  pictures_.clear();
  wanted_.clear();
  refused_.clear();
  granted_.clear();
}

void page_view::load(const wxString& url) {
  stop_fetch();
  const unsigned generation = ++generation_;
  const std::string address(url.utf8_str());
  worker_ = std::thread([this, generation, url, address] {
    const platform::thread_fault_stack fault_stack;
    std::string body;
    std::string error;
    const bool ok = fetch_page(address, body, error, abort_);
    if (abort_) return;
    // Back to the GUI thread through the event queue; the view joins this thread before it
    // goes, and its pending calls go with it.
    CallAfter([this, generation, url, body = std::move(body), ok, error] {
      show_fetched(generation, url, body, ok, error);
    });
  });
}

void page_view::set_splash(const wxBitmap& picture) {
  splash_ = picture;
  SetBackgroundImage(splash_);
  Refresh();
}

void page_view::show_fetched(unsigned generation, const wxString& url, const std::string& body, bool ok,
                             const std::string& error) {
  if (generation != generation_) return;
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
  forget_pictures();
  page_address_ = std::string(url.utf8_str());
  page_text_ = text;
  // Relative addresses in the page (pictures) resolve against the page's own address.
  m_FS->ChangePathTo(url);
  show_page();
  m_OpenedPage = url;
  Json::Value v(Json::objectValue);
  v["url"] = page_address_;
  automation_event("page_loaded", v);
}

void page_view::show_page() {
  int x = 0;
  int y = 0;
  GetViewStart(&x, &y);
  wanted_.clear();
  SetPage(page_text_);
  Scroll(x, y);
  if (splash_.IsOk()) SetBackgroundImage(splash_);
  Refresh();
  if (wanted_.empty()) return;

  if (worker_.joinable()) worker_.join();
  std::vector<std::string> wanted = std::move(wanted_);
  wanted_.clear();
  const unsigned generation = generation_;
  worker_ = std::thread([this, generation, wanted = std::move(wanted)] {
    const platform::thread_fault_stack fault_stack;
    std::vector<picture> fetched;
    for (const std::string& address : wanted) {
      if (abort_) return;
      picture p;
      p.address = address;
      std::string error;
      p.ok = fetch(address, picture_limits, p.data, error, abort_) && is_showable_picture(p.data);
      if (!p.ok) p.data.clear();
      fetched.push_back(std::move(p));
    }
    if (abort_) return;
    CallAfter([this, generation, fetched = std::move(fetched)]() mutable {
      show_pictures(generation, std::move(fetched));
    });
  });
}

void page_view::show_pictures(unsigned generation, std::vector<picture> pictures) {
  if (generation != generation_) return;
  if (worker_.joinable()) worker_.join();
  for (picture& p : pictures) {
    wxString name;
    if (p.ok) {
      name = next_memory_name();
      wxMemoryFSHandler::AddFile(name, p.data.data(), p.data.size());
      memory_files_.push_back(name);
      name = "memory:" + name;
    }
    pictures_[p.address] = name;
    report_address(p.ok ? "picture_loaded" : "picture_failed", "address", p.address);
  }
  // Every picture the page asks for is known now (fetched or failed): no further fetch.
  show_page();
}

wxHtmlOpeningStatus page_view::OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const {
  // The view opens the memory name it was just redirected to, and nothing else.
  if (!granted_.empty() && url == granted_) {
    granted_.clear();
    return wxHTML_OPEN;
  }
  granted_.clear();
  const std::string text(url.utf8_str());
  const auto address = type == wxHTML_URL_IMAGE ? page_picture_address(page_address_, text) : std::nullopt;
  if (!address) {
    if (refused_.insert(url).second) report_address("picture_refused", "url", text);
    return wxHTML_BLOCK;
  }
  const auto known = pictures_.find(*address);
  if (known == pictures_.end()) {
    if (pictures_.size() + wanted_.size() < max_pictures &&
        std::find(wanted_.begin(), wanted_.end(), *address) == wanted_.end()) {
      wanted_.push_back(*address);
    }
    return wxHTML_BLOCK;
  }
  if (known->second.empty()) return wxHTML_BLOCK;
  granted_ = known->second;
  *redirect = granted_;
  return wxHTML_REDIRECT;
}

}  // namespace launcher
