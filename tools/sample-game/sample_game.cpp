// A stand-in for the game: writes what it was started with (arguments, working folder, a few
// facts of its environment) as JSON to the file named by VELQO_SAMPLE_GAME_RECORD (default
// "sample_game_record.json" in its working folder), then exits with the code in
// VELQO_SAMPLE_GAME_EXIT (default 0). The facts include the descriptors it was started with
// (number and what each one is), which should be standard input, output and error only, and
// beside them the descriptors its parent (the launcher) holds open at that moment. With VELQO_SAMPLE_GAME_WINDOW=1 it first shows a small
// window until the player closes it (the demo).
#include "sample_game.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef VELQO_SAMPLE_GAME_WINDOW
#include <wx/wx.h>
#endif

namespace {

int exit_code() {
  const char* code = std::getenv("VELQO_SAMPLE_GAME_EXIT");
  return code && *code ? std::atoi(code) : 0;
}


}  // namespace

#ifdef VELQO_SAMPLE_GAME_WINDOW
class game_app : public wxApp {
 public:
  bool OnInit() override {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "Fenwix", wxDefaultPosition, wxSize(480, 300));
    auto* panel = new wxPanel(frame);
    panel->SetBackgroundColour(wxColour(20, 40, 70));
    auto* text = new wxStaticText(panel, wxID_ANY, "Fenwix is running.\n\nClose this window to end the game.",
                                  wxPoint(40, 100));
    text->SetForegroundColour(*wxWHITE);
    frame->Show();
    return true;
  }
};
wxIMPLEMENT_APP_NO_MAIN(game_app);
#endif

int main(int argc, char** argv) {
  write_start_record("VELQO_SAMPLE_GAME_RECORD", "sample_game_record.json", argc, argv);
#ifdef VELQO_SAMPLE_GAME_WINDOW
  if (const char* window = std::getenv("VELQO_SAMPLE_GAME_WINDOW"); window && std::string(window) == "1") {
    wxEntry(argc, argv);
  }
#endif
  return exit_code();
}
