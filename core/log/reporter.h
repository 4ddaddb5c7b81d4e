// What a service tells the player and support while it works: a log line, an error box, the
// status text, the busy cursor. The service knows nothing of the window or of the application:
// the application object implements this over its log and its frame, a test records it.
#pragma once

#include <string>
#include <string_view>

#include "log/log_file.h"

namespace launcher {

class reporter {
 public:
  virtual ~reporter() = default;

  // One line of the launcher's log.
  virtual void log(log_level level, std::wstring_view text) = 0;
  // An error box (OK, error icon, the launcher's error caption) over the window.
  virtual void error_box(const std::wstring& text) = 0;
  // The activity text of the status bar (its first field).
  virtual void set_status(const std::wstring& text) = 0;
  // The busy cursor, shown while a long step runs on the GUI thread.
  virtual void set_busy(bool busy) = 0;
};

// Shows the busy cursor for as long as it lives, on every way out.
class busy_scope {
 public:
  explicit busy_scope(reporter& report) : report_(report) { report_.set_busy(true); }
  ~busy_scope() { report_.set_busy(false); }
  busy_scope(const busy_scope&) = delete;
  busy_scope& operator=(const busy_scope&) = delete;

 private:
  reporter& report_;
};

}  // namespace launcher
