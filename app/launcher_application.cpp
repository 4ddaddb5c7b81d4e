#include "launcher_application.h"

#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <wx/image.h>

#include "automation.h"
#include "frame.h"

wxIMPLEMENT_APP(launcher::launcher_application);

namespace launcher {

namespace {

// Wide texts and the launch URL are converted through the C library's multibyte functions:
// they need a UTF-8 character type whatever the user's locale says.
void ensure_utf8_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

}  // namespace

launcher_application::launcher_application() : core_(std::make_unique<application_core>()) {}

launcher_application::~launcher_application() {
  uninstall_automation();
  // Last: the core's destructor writes "Closedown" after everything else has gone.
  core_.reset();
}

bool launcher_application::OnInit() {
  ensure_utf8_ctype();
  install_automation();
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);
  // A polite request to stop (a test, the session ending) closes the frame as Exit does.
  SetSignalHandler(SIGTERM, &launcher_application::on_terminate);

  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i].ToStdWstring());
  const bool running = run_startup(*core_, arguments, *this);
  Json::Value v(Json::objectValue);
  v["result"] = running;
  automation_event("startup_finished", v);
  return running;
}

int launcher_application::OnExit() {
  automation_event("exit");
  return wxApp::OnExit();
}

window_seam* launcher_application::create_main_frame(int width, int height) {
  return new frame(*core_, wxSize(width, height));
}

void launcher_application::on_terminate(int) {
  // Runs from the event loop, not inside the signal.
  auto& app = wxGetApp();
  if (app.core_->main_frame != nullptr) {
    app.core_->on_command(command_id::exit);
  } else {
    app.ExitMainLoop();
  }
}

}  // namespace launcher
