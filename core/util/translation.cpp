// The translation lookup through the GUI library's catalogues (kept apart from the text helpers,
// which need no GUI library).
#include <wx/translation.h>

#include "util/text.h"

namespace launcher {

std::wstring tr(const wchar_t* text) { return wxGetTranslation(text).ToStdWstring(); }

std::string tr_narrow(const char* text) { return wxGetTranslation(wxString::FromUTF8(text)).ToStdString(wxConvUTF8); }

}  // namespace launcher
