// A stand-in for the game: writes what it was started with (arguments, working folder, a few
// facts of its environment) as JSON to the file named by VELQO_SAMPLE_GAME_RECORD (default
// "sample_game_record.json" in its working folder), then exits with the code in
// VELQO_SAMPLE_GAME_EXIT (default 0). The facts include the descriptors it was started with
// (number and what each one is), which should be standard input, output and error only, and
// beside them the descriptors its parent (the launcher) holds open at that moment. With VELQO_SAMPLE_GAME_WINDOW=1 it first shows a small
// window until the player closes it (the demo).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef VELQO_SAMPLE_GAME_WINDOW
#include <wx/wx.h>
#endif

namespace {

std::string json_escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

// The open descriptors as a JSON array of {"fd": N, "target": "..."}, read before the program
// opens anything of its own.
std::string descriptors_json(const std::string& process = "self") {
  std::string json = "[";
  const std::string fd_folder = "/proc/" + process + "/fd";
  DIR* folder = ::opendir(fd_folder.c_str());
  if (folder == nullptr) return json + "]";
  const int own = ::dirfd(folder);
  bool first = true;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (process == "self" && fd == own) continue;
    char target[4096] = {0};
    const std::string link = fd_folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    json += std::string(first ? "" : ",") + "{\"fd\":" + std::to_string(fd) + ",\"target\":\"" + json_escape(target) + "\"}";
    first = false;
  }
  ::closedir(folder);
  return json + "]";
}

void write_record(int argc, char** argv) {
  const std::string descriptors = descriptors_json();
  const std::string parent_descriptors = descriptors_json(std::to_string(::getppid()));
  const char* target = std::getenv("VELQO_SAMPLE_GAME_RECORD");
  const std::string path = target && *target ? target : "sample_game_record.json";
  char cwd[4096] = {0};
  if (::getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  std::string json = "{\"program\":\"" + json_escape(argv[0]) + "\",\"arguments\":[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) json += ",";
    json += "\"" + json_escape(argv[i]) + "\"";
  }
  json += "],\"working_folder\":\"" + json_escape(cwd) + "\",\"pid\":" + std::to_string(::getpid()) +
          ",\"parent_pid\":" + std::to_string(::getppid()) + ",\"descriptors\":" + descriptors +
          ",\"parent_descriptors\":" + parent_descriptors + "}\n";
  if (std::FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(json.c_str(), f);
    std::fclose(f);
  }
}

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
  write_record(argc, argv);
#ifdef VELQO_SAMPLE_GAME_WINDOW
  if (const char* window = std::getenv("VELQO_SAMPLE_GAME_WINDOW"); window && std::string(window) == "1") {
    wxEntry(argc, argv);
  }
#endif
  return exit_code();
}
