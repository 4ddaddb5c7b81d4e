// The launcher's log: one line per step that matters for support, in
// ProgramData/Velqo/Launcher/launcher.log below the substitute machine, and in the user's own
// local application data on Windows (Velqo\Launcher\launcher.log; platform::log_root_folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace launcher {

namespace platform {
class clock;
}

enum class log_level : int { message = 0, warning = 1, error = 2 };

class log_file {
 public:
  // Locates or creates the log folder; stays disabled when it cannot be had.
  explicit log_file(platform::clock& clock);
  log_file(const log_file&) = delete;
  log_file& operator=(const log_file&) = delete;

  // Appends one line: time stamp, level word, text (the session id masked, in every form below).
  void write(log_level level, std::wstring_view text);
  void write(int level, std::wstring_view text);
  void write_narrow(log_level level, std::string_view text);

  // The session id that lines must never carry (the application's `session_id`).
  void set_session_id(const std::string* session_id) { session_id_ = session_id; }

  [[nodiscard]] bool enabled() const { return enabled_; }
  [[nodiscard]] const std::wstring& path() const { return path_; }

  // "[YYYY-MM-DDThh:mm:ss] WORD: text" as written to the file (without the line end).
  [[nodiscard]] std::wstring format_line(int level, std::wstring_view text);

 private:
  bool enabled_ = false;
  std::wstring path_;
  platform::clock& clock_;
  const std::string* session_id_ = nullptr;
};

// The forms a session id takes in the texts the launcher logs, longest first: as it is, quoted
// inside a program's argument, percent-encoded in a server address, and each of them with its
// control characters escaped. Empty for an empty session.
[[nodiscard]] std::vector<std::wstring> session_forms(std::string_view session);

// The four-letter word of a level: "MESS", "WARN", "EROR", otherwise "UNKN".
[[nodiscard]] const wchar_t* level_word(int level);

}  // namespace launcher
