#include "statusbar.h"

#include <wx/gauge.h>

#include "ui/gauge.h"

namespace launcher {

wxBEGIN_EVENT_TABLE(statusbar, wxStatusBar)
  EVT_SIZE(statusbar::on_size)
wxEND_EVENT_TABLE()

statusbar::statusbar(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, 0, wxString::FromAscii("statusBar")) {
  gauge_ = new wxGauge(this, wxID_ANY, gauge_range, wxDefaultPosition, wxSize(333, 15),
                       static_cast<long>(wxGA_HORIZONTAL) | static_cast<long>(wxBORDER_NONE), wxDefaultValidator, wxString::FromAscii("gauge"));
  gauge_->SetValue(0);
  const int widths[3] = {-1, 320, 190};
  SetFieldsCount(3, widths);
  gauge_->SetForegroundColour(wxColour(0, 165, 234));
  place_gauge();
  gauge_->Hide();
}

void statusbar::set_field_text(int field, const std::wstring& text) { SetStatusText(wxString(text), field); }

void statusbar::set_progress(float fraction) { gauge_->SetValue(gauge_value(fraction)); }

void statusbar::show_gauge(bool shown) { gauge_->Show(shown); }

void statusbar::place_gauge() {
  wxRect field;
  if (!GetFieldRect(2, field)) return;
  gauge_->SetSize(field.x + 2, field.y + 2, field.width - 4, field.height - 4);
}

void statusbar::on_size(wxSizeEvent& event) {
  place_gauge();
  event.Skip();
}

}  // namespace launcher
