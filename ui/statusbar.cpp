#include "statusbar.h"

#include <wx/dcclient.h>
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
  fit_font_to_details_field();
  gauge_->SetForegroundColour(wxColour(0, 165, 234));
  place_gauge();
  gauge_->Hide();
}

// The details field is 320 pixels wide, sized for a compact system font. Where the desktop's
// font is wider, the transfer text (amounts, rate and estimate) would be cut off, so the status
// bar's font is made smaller until the widest such text fits.
void statusbar::fit_font_to_details_field() {
  const wxString widest = wxString::FromUTF8("100%   2047.99 of 2048.00 MB @ 99999.99 KiB/s  ETA 9:23:59:59");
  wxFont font = GetFont();
  wxClientDC dc(this);
  for (int step = 0; step < 6; ++step) {
    dc.SetFont(font);
    if (dc.GetTextExtent(widest).GetWidth() <= 320 - 8) break;
    if (font.GetFractionalPointSize() <= 7.0) break;
    font.SetFractionalPointSize(font.GetFractionalPointSize() - 0.5);
  }
  SetFont(font);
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
