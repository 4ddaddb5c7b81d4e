#include <dlfcn.h>
#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "process_setup.h"

namespace launcher {

namespace {

volatile std::sig_atomic_t terminate_requested = 0;

extern "C" void on_terminate_signal(int) { terminate_requested = 1; }

}  // namespace

std::vector<std::string> system_arguments(int argc, char** argv) { return {argv, argv + argc}; }

bool prepare_toolkit_environment() {
  // The launcher draws nothing with GL, yet GTK loads the whole GL stack at start-up to pick a
  // visual; that is a large share of the time from click to game. The player's own choice wins.
  return std::getenv("GDK_GL") == nullptr && ::setenv("GDK_GL", "disable", 0) == 0;
}

void restore_child_environment(bool prepared) {
  // The game, started later, must not inherit the launcher's GL choice.
  if (prepared) ::unsetenv("GDK_GL");
}

void ensure_utf8_ctype() {
  if (std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
}

// The first text the window measures (while the page view is built) makes pango read the
// font configuration on a thread of its own, and the window waits for it. Asking for the font
// map first starts that thread while GTK is still building the frame, which does not need
// fonts. The map is the one GTK and wx use later; where pango is not there, nothing happens.
void start_font_configuration() {
  using font_map_getter = void* (*)();
  if (auto get = reinterpret_cast<font_map_getter>(::dlsym(RTLD_DEFAULT, "pango_cairo_font_map_get_default"))) {
    (void)get();
  }
}

void install_terminate_request_handler() {
  struct sigaction action {};
  action.sa_handler = on_terminate_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
}

bool take_terminate_request() {
  if (terminate_requested == 0) return false;
  terminate_requested = 0;
  return true;
}

}  // namespace launcher
