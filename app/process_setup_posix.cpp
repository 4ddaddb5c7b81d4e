#include <dlfcn.h>
#include <langinfo.h>

#include <cctype>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "process_setup.h"

namespace launcher {

namespace {

volatile std::sig_atomic_t terminate_requested = 0;

// The desktop's start-up notification, taken out of the environment before threads start.
std::string startup_notification;

extern "C" void on_terminate_signal(int) { terminate_requested = 1; }

}  // namespace

std::vector<std::string> system_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_process_environment() {
  // The launcher draws nothing with GL, yet GTK loads the whole GL stack at start-up to pick a
  // visual; that is a large share of the time from click to game. The player's own choice wins,
  // and the game, started later, gets the player's environment, not the launcher's.
  platform::keep_players_value_for_children("GDK_GL");
  if (std::getenv("GDK_GL") == nullptr) (void)::setenv("GDK_GL", "disable", 0);
  // The GUI library sets the encoding of file names for GTK, when it is not set or says
  // "@locale", from the locale's character set (UTF-8 where that is plain ASCII). Set here first,
  // to the same value, it is only read later, once threads run. The programs the launcher starts
  // get the value the player gave.
  platform::keep_players_value_for_children("G_FILENAME_ENCODING");
  const char* encoding = std::getenv("G_FILENAME_ENCODING");
  const std::string first = encoding != nullptr ? std::string(encoding).substr(0, std::string(encoding).find(',')) : "";
  if (encoding == nullptr || first == "@locale") {
    std::string codeset;
    if (const char* before = std::setlocale(LC_CTYPE, nullptr)) {
      const std::string previous = before;
      if (std::setlocale(LC_CTYPE, "") != nullptr) codeset = nl_langinfo(CODESET);
      std::setlocale(LC_CTYPE, previous.c_str());
    }
    for (char& c : codeset) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (codeset.empty() || codeset == "US-ASCII" || codeset == "ANSI_X3.4-1968") codeset = "UTF-8";
    (void)::setenv("G_FILENAME_ENCODING", codeset.c_str(), 1);
  }
  // GTK takes the desktop's start-up notification out of the environment when it opens the
  // display, by then with threads running; it is taken out now and handed over later.
  if (const char* id = std::getenv("DESKTOP_STARTUP_ID"); id != nullptr) {
    startup_notification = id;
    ::unsetenv("DESKTOP_STARTUP_ID");
  }
}

void hand_over_startup_notification() {
  if (startup_notification.empty()) return;
  using display_getter = void* (*)();
  using type_getter = unsigned long (*)();
  using instance_check = int (*)(void*, unsigned long);
  using id_setter = void (*)(void*, const char*);
  const auto get_display = reinterpret_cast<display_getter>(::dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
  const auto is_a = reinterpret_cast<instance_check>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
  void* display = get_display != nullptr ? get_display() : nullptr;
  // Each kind of display takes the identifier through its own call.
  for (const char* kind : {"x11", "wayland"}) {
    const std::string prefix = std::string("gdk_") + kind + "_display_";
    const auto type = reinterpret_cast<type_getter>(::dlsym(RTLD_DEFAULT, (prefix + "get_type").c_str()));
    const auto set_id = reinterpret_cast<id_setter>(::dlsym(RTLD_DEFAULT, (prefix + "set_startup_notification_id").c_str()));
    if (display != nullptr && is_a != nullptr && type != nullptr && set_id != nullptr && is_a(display, type()) != 0) {
      set_id(display, startup_notification.c_str());
      break;
    }
  }
  startup_notification.clear();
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
