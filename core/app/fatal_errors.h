// How the launcher records an error that nobody handled before the program dies: a processor
// fault (a line, a crash report in the private runtime folder, a line naming it), an exception that
// escaped to the outermost level, and one that escaped an event handler of the main loop (the
// player chooses between Abort, Retry and Ignore).
#pragma once

#include <string>
#include <string_view>

#include "platform/fault_handler.h"

namespace launcher {

class log_file;

// Takes, while the process is sound, everything the fault's record needs (the log's path, the
// texts, the private runtime folder): the record itself may not allocate or take a lock. A null or
// disabled log leaves the record silent; the crash report is still written.
void prepare_fatal_exception_record(const log_file* log);
// Async-signal-safe: logs "Fatal Exception", writes the crash report with the stack of the
// calling (faulting) thread and, when it was written, logs "Fatal Exception '<its path>'".
void record_fatal_exception(const platform::fault_info& fault);

void record_unhandled_exception(log_file* log);

enum class main_loop_exception_choice { abort, retry, ignore };

// Logs "Exception InMainLoop".
void record_exception_in_main_loop(log_file* log);
// The question put to the player, and its caption.
[[nodiscard]] std::wstring main_loop_exception_text();
[[nodiscard]] std::wstring main_loop_exception_caption();
// An answer's word ("abort", "retry", "ignore"); any other word is the box's default, Abort.
[[nodiscard]] main_loop_exception_choice main_loop_exception_choice_from_word(std::string_view word);
[[nodiscard]] const char* main_loop_exception_choice_word(main_loop_exception_choice choice);

}  // namespace launcher
