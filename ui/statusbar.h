// The frame's three-field status bar with the progress gauge in its last field.
#pragma once

#include <wx/statusbr.h>

#include <string>

class wxGauge;

namespace launcher {

class statusbar final : public wxStatusBar {
 public:
  explicit statusbar(wxWindow* parent);

  void set_field_text(int field, const std::wstring& text);
  void set_progress(float fraction);
  void show_gauge(bool shown);
  [[nodiscard]] wxGauge* gauge() const { return gauge_; }

 private:
  void place_gauge();
  void fit_font_to_details_field();
  void on_size(wxSizeEvent& event);

  wxGauge* gauge_ = nullptr;
  wxDECLARE_EVENT_TABLE();
};

}  // namespace launcher
