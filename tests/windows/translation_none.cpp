// The translation lookup where the GUI library is not built: without a catalogue the library
// gives every text back unchanged, and so does this.
#include "util/text.h"

namespace launcher {

std::wstring tr(const wchar_t* text) { return text; }

std::string tr_narrow(const char* text) { return text; }

}  // namespace launcher
