#include "log/log_file.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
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
  if (!platform::log_root_folder(folder)) return;
  for (const wchar_t* level : {L"Velqo", L"Launcher"}) {
    folder = platform::join_path(folder, level);
    if (!platform::make_directory(folder)) return;
  }
  path_ = platform::resolve_path(platform::join_path(folder, L"launcher.log"));
  enabled_ = true;
  if (!platform::file_exists(path_)) write(log_level::message, wformat(tr(L"Creating Log '%ls'").c_str(), path_.c_str()));
}

std::vector<std::wstring> session_forms(std::string_view session) {
  if (session.empty()) return {};
  const std::wstring raw = widen(session);
  // Quoted as a program's argument (the game's command line): a double quote gets backslashes.
  // A letter behind it keeps trailing backslashes as they are, as inside a longer argument.
  std::wstring quoted = platform::quote_argument(raw + L"x");
  quoted = quoted.front() == L'"' ? quoted.substr(1, quoted.size() - 3) : raw;
  std::vector<std::wstring> forms;
  for (const std::wstring& form : {raw, quoted, widen(percent_encode(session))}) {
    for (const std::wstring& shown : {form, escape_controls(form)}) {
      if (std::find(forms.begin(), forms.end(), shown) == forms.end()) forms.push_back(shown);
    }
  }
  // The longest first: a shorter form inside a longer one must not leave the rest of it.
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  return forms;
}

std::wstring log_file::format_line(int level, std::wstring_view text) {
  const platform::local_time t = clock_.now_local();
  std::wstring message(text);
  if (session_id_ != nullptr) {
    for (const std::wstring& form : session_forms(*session_id_)) message = replace_all(std::move(message), form, L"***");
  }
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
