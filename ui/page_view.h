// The launcher page view: an HTML window whose page is fetched on a worker thread with a short
// time limit, so that a page host that does not answer never freezes the window.
#pragma once

#include <wx/bitmap.h>
#include <wx/html/htmlwin.h>

#include <atomic>
#include <string>
#include <thread>

namespace launcher {

class page_view final : public wxHtmlWindow {
 public:
  explicit page_view(wxWindow* parent);
  ~page_view() override;

  // Starts fetching the page (plain HTTP only); it is shown when it arrives. A failure is
  // reported through the GUI library's log, as its own page loading does.
  void load(const wxString& url);
  // The picture shown wherever the page does not paint (kept across page loads, which reset
  // the view's background).
  void set_splash(const wxBitmap& picture);

 private:
  void show_fetched(const wxString& url, const std::string& body, bool ok, const std::string& error);
  void stop_fetch();

  wxBitmap splash_;
  std::thread worker_;
  std::atomic<bool> abort_{false};
};

// Fetches an http:// address with a time limit; false with an error text on failure.
[[nodiscard]] bool fetch_page(const std::string& url, std::string& body, std::string& error,
                              const std::atomic<bool>& abort);

}  // namespace launcher
