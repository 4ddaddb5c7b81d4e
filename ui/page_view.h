// The launcher page view: an HTML window whose page is fetched on a worker thread with a short
// time limit, so that a page host that does not answer never freezes the window. The view opens
// nothing by itself: pictures come only from the page's own host over http or https, fetched on
// the worker thread too and handed to the view from memory.
#pragma once

#include <wx/bitmap.h>
#include <wx/html/htmlwin.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

 protected:
  // Every address the HTML view wants to open passes here: only pictures that were fetched
  // already are let through, from memory; the ones the page may show are noted for the worker.
  wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;

 private:
  struct picture {
    std::string address;
    std::string data;
    bool ok = false;
  };

  void show_fetched(unsigned generation, const wxString& url, const std::string& body, bool ok,
                    const std::string& error);
  // Lays the page out again with the pictures known so far and fetches the ones it asks for.
  void show_page();
  void show_pictures(unsigned generation, std::vector<picture> pictures);
  void stop_fetch();
  void forget_pictures();

  wxBitmap splash_;
  std::thread worker_;
  std::atomic<bool> abort_{false};
  // Each load starts a new generation; results of an older one are dropped.
  unsigned generation_ = 0;
  std::string page_address_;
  wxString page_text_;
  // Fetched pictures by address: their name in the memory file system, empty when the fetch failed.
  mutable std::map<std::string, wxString> pictures_;
  // Allowed pictures the page asked for that are not fetched yet.
  mutable std::vector<std::string> wanted_;
  // Addresses refused (reported once each).
  mutable std::set<wxString> refused_;
  // The memory name just handed to the view as a redirection: the one address it may open.
  mutable wxString granted_;
  std::vector<wxString> memory_files_;
};

// Fetches an http:// address with a time limit; false with an error text on failure.
[[nodiscard]] bool fetch_page(const std::string& url, std::string& body, std::string& error,
                              const std::atomic<bool>& abort);

}  // namespace launcher
