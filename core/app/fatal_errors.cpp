/*
 * Leaves a record when the program fails. For a fatal fault the work is split in two:
 * prepare_fatal_exception_record runs ahead of time and copies the paths and translated texts into
 * static buffers, and record_fatal_exception later builds its log lines from those buffers and the
 * stack alone. Exceptions that reach the other functions are logged through the ordinary log
 * object, and the answer to the main loop's question is turned into a word and back.
 */
#include "app/fatal_errors.h"

#include <cstddef>
#include <cstdint>

#include "flows/single_instance.h"
#include "log/log_file.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "util/text.h"

namespace launcher {

namespace {

// Filled by prepare_fatal_exception_record, only read in the fault's record.
struct fatal_record_texts {
  char log_path[4096] = {};
  char report_folder[4096] = {};
  char fatal_line[256] = {};     // "Fatal Exception"
  char report_before[256] = {};  // "Fatal Exception '"
  char report_after[64] = {};    // "'"
};
// Static storage starts zeroed, so a fault before the preparation finds an empty log_path and
// writes no log line.
fatal_record_texts prepared;

// All or nothing: a text that does not fit with its terminator leaves the target empty, since a
// path cut short would name another file. With a capacity of 4096, 4095 bytes fit and 4096 do not.
bool copy_text(char* target, std::size_t capacity, const std::string& text) {
  if (text.size() + 1 > capacity) {
    target[0] = '\0';
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) target[i] = text[i];
  target[text.size()] = '\0';
  return true;
}

// A fixed buffer for the one line written from the fault handler.
struct line_buffer {
  // Room for the longest line: 28 bytes of time and word, 255 before the report text, 4095 for it,
  // 63 after it and 2 for the line end make 4443.
  char data[8192];
  std::size_t size = 0;
  void add(const char* text, bool controls_escaped = false) {
    // Text beyond the buffer is dropped. The data gets no terminator, so readers must go by size.
    for (; *text != '\0' && size + 1 < sizeof data; ++text) {
      // Unsigned, because the bytes of a non-ASCII UTF-8 character would be negative as signed
      // char and would be taken for control characters.
      const auto c = static_cast<unsigned char>(*text);
      data[size++] = controls_escaped && c < 0x20 ? '?' : *text;
    }
  }
  // Written by hand because printf-style functions are not async-signal-safe. Fills from the right
  // with leading zeros, so 7 in 2 digits gives "07"; digits beyond the width are lost. The value
  // must not be negative, and digits may be 11 at most.
  void add_number(int value, int digits) {
    char text[12];
    for (int i = digits - 1; i >= 0; --i) {
      text[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    text[digits] = '\0';
    add(text);
  }
};

// "[YYYY-MM-DDThh:mm:ss] WORD: " as the log writes it.
void start_line(line_buffer& line, const char* word) {
  const platform::local_time t = platform::local_time_in_signal();
  line.add("[");
  line.add_number(t.year, 4);
  line.add("-");
  line.add_number(t.month, 2);
  line.add("-");
  line.add_number(t.day, 2);
  line.add("T");
  line.add_number(t.hour, 2);
  line.add(":");
  line.add_number(t.minute, 2);
  line.add(":");
  line.add_number(t.second, 2);
  line.add("] ");
  line.add(word);
  line.add(": ");
}

void append_line(line_buffer& line) {
  line.add("\r\n");
  (void)platform::append_file_in_signal(prepared.log_path, line.data, line.size, "\xEF\xBB\xBF");
}

}  // namespace

// Takes a snapshot: a later change of the log's path or of the language shows only after another
// call.
void prepare_fatal_exception_record(const log_file* log) {
  if (log != nullptr && log->enabled()) {
    (void)copy_text(prepared.log_path, sizeof prepared.log_path, platform::native_path(log->path()));
  } else {
    prepared.log_path[0] = '\0';
  }
  // Never a shared folder, where another user could take the report's name first or read it.
  const std::wstring folder = private_runtime_folder();
  (void)copy_text(prepared.report_folder, sizeof prepared.report_folder,
                  folder.empty() ? std::string() : platform::native_path(folder));
  (void)copy_text(prepared.fatal_line, sizeof prepared.fatal_line, narrow(tr(L"Fatal Exception")));
  const std::wstring with_path = tr(L"Fatal Exception '%ls'");
  // Splits the text around the placeholder so that no formatting is needed during the fault: the
  // English text is cut at 17, leaving a single quote for the end. A translation without the
  // placeholder is kept whole, and the report text follows it.
  const std::size_t at = with_path.find(L"%ls");
  (void)copy_text(prepared.report_before, sizeof prepared.report_before, narrow(with_path.substr(0, at)));
  (void)copy_text(prepared.report_after, sizeof prepared.report_after,
                  at == std::wstring::npos ? std::string() : narrow(with_path.substr(at + 3)));
}

void record_fatal_exception(const platform::fault_info& fault) {
  const bool logging = prepared.log_path[0] != '\0';
  // This line is written before the report is tried, so the log shows the fault even if the report
  // fails.
  if (logging) {
    line_buffer line;
    start_line(line, "EROR");
    line.add(prepared.fatal_line);
    append_line(line);
  }
  char report[4096];
  if (!platform::write_crash_report(prepared.report_folder, fault, report, sizeof report)) return;
  if (logging) {
    line_buffer line;
    start_line(line, "WARN");
    line.add(prepared.report_before);
    // Control characters are replaced so that a line break in this text cannot split the log line.
    line.add(report, true);
    line.add(prepared.report_after);
    append_line(line);
  }
}

void record_unhandled_exception(log_file* log) {
  if (log != nullptr) log->write(log_level::error, tr(L"Unhandled Exception"));
}

void record_exception_in_main_loop(log_file* log) {
  if (log != nullptr) log->write(log_level::error, tr(L"Exception InMainLoop"));
}

std::wstring main_loop_exception_text() {
  return tr(L"An unhandled exception occurred. Press \"Abort\" to terminate the program, \"Retry\" to exit the "
            L"program normally and \"Ignore\" to try to continue.");
}

std::wstring main_loop_exception_caption() { return tr(L"The Fenwix Launcher Error"); }

// Any word but "retry" and "ignore", an empty one included, means abort. The words must stay the
// same as in main_loop_exception_choice_word, which is the reverse.
main_loop_exception_choice main_loop_exception_choice_from_word(std::string_view word) {
  if (word == "retry") return main_loop_exception_choice::retry;
  if (word == "ignore") return main_loop_exception_choice::ignore;
  return main_loop_exception_choice::abort;
}

const char* main_loop_exception_choice_word(main_loop_exception_choice choice) {
  switch (choice) {
    case main_loop_exception_choice::retry:
      return "retry";
    case main_loop_exception_choice::ignore:
      return "ignore";
    case main_loop_exception_choice::abort:
      break;
  }
  return "abort";
}

}  // namespace launcher
