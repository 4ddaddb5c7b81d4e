#include "app/log_file.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "util/text.h"

namespace launcher {

const wchar_t* level_word(int level) {
  switch (level) {
    case 0:
      return L"MESS";
    case 1:
      return L"WARN";
    case 2:
      return L"EROR";
    default:
      return L"UNKN";
  }
}

log_file::log_file(platform::clock& clock) : clock_(clock) {
  std::wstring folder;
  if (!platform::common_appdata_folder(folder)) return;
  for (const wchar_t* level : {L"Velqo", L"Launcher"}) {
    folder = platform::join_path(folder, level);
    if (!platform::make_directory(folder)) return;
  }
  path_ = platform::resolve_path(platform::join_path(folder, L"launcher.log"));
  enabled_ = true;
  if (!platform::file_exists(path_)) write(log_level::message, wformat(tr(L"Creating Log '%ls'").c_str(), path_.c_str()));
}

std::wstring log_file::format_line(int level, std::wstring_view text) {
  const platform::local_time t = clock_.now_local();
  std::wstring message(text);
  if (session_id_ != nullptr && !session_id_->empty()) message = replace_all(std::move(message), widen(*session_id_), L"***");
  return wformat(L"[%04d-%02d-%02dT%02d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second) + L" " +
         level_word(level) + L": " + message;
}

void log_file::write(int level, std::wstring_view text) {
  if (!enabled_) return;
  const std::wstring line = format_line(level, text);
  if (path_.empty()) return;

  // Lines end with carriage return and line feed, also inside a message with line breaks.
  std::string bytes = narrow(replace_all(line, L"\n", L"\r\n"));
  bytes += "\r\n";

  // The log belongs to the user; a link planted at its path is not written through.
  // A failed line is lost; the next one tries again.
  (void)platform::append_private_file(path_, bytes, "\xEF\xBB\xBF");
}

void log_file::write(log_level level, std::wstring_view text) { write(static_cast<int>(level), text); }

void log_file::write_narrow(log_level level, std::string_view text) {
  if (!enabled_) return;
  write(level, widen(text));
}

}  // namespace launcher
