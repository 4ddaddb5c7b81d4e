// The automation channel's file formats: every box and dialog the launcher would show is
// appended as one JSON line to VELQO_AUTOMATION and answered from VELQO_AUTOMATION_ANSWERS
// (one line each) or by its default button, so tests and support scripts need no person.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_seam.h"
#include "ui/box_words.h"

namespace launcher {

// One answer line: an optional button word (ok, cancel, yes, no, default) and name=value pairs
// for dialog controls, separated by blanks, e.g. "ok download=50 upload=0" or "check=0".
struct automation_answer {
  std::string button = "default";
  std::map<std::string, std::string> values;

  [[nodiscard]] std::optional<int> number(const std::string& name) const;
  [[nodiscard]] std::optional<std::string> text(const std::string& name) const;
};

[[nodiscard]] automation_answer parse_automation_answer(std::string_view line);

// The answer's button when the box has it, else the default button.
[[nodiscard]] box_answer choose_box_answer(box_buttons buttons, const automation_answer& answer,
                                           bool no_default = false);

// The record of a message box: kind "message_box", caption, text, icon, buttons, the default
// button, answer, parent.
[[nodiscard]] Json::Value box_record(const message_box_request& request, box_answer answer);
// One compact JSON line (no newline inside; text is UTF-8).
[[nodiscard]] std::string json_line(const Json::Value& value);

class automation_channel {
 public:
  // show_unanswered: a box or dialog without an answer line is shown for real and waits for a
  // person (or a test acting through the X server) instead of taking its default button.
  automation_channel(std::string record_path, std::string answers_path, bool show_unanswered = false);
  // The channel named by VELQO_AUTOMATION (and VELQO_AUTOMATION_ANSWERS); null when unset. Boxes
  // without an answer line are shown unless VELQO_AUTOMATION_UNANSWERED is "default".
  [[nodiscard]] static std::unique_ptr<automation_channel> from_environment();

  // Appends the record as one line; each line is written and flushed on its own.
  void record(const Json::Value& value);
  // The next answer line (blank lines and lines starting with '#' are skipped); the default
  // answer when the answers are used up or there is no answers file.
  [[nodiscard]] automation_answer next_answer();
  // The answer next_answer will give, without taking it.
  [[nodiscard]] automation_answer peek_answer();
  [[nodiscard]] std::size_t answers_used() const { return next_; }
  // Whether the next box or dialog is shown for real rather than answered by the channel: its
  // answer line is "show", or there is no line left and unanswered boxes are shown. A "show"
  // line is taken.
  [[nodiscard]] bool take_show();
  [[nodiscard]] bool shows_unanswered() const { return show_unanswered_; }

 private:
  void load_answers();
  std::string record_path_;
  std::string answers_path_;
  bool show_unanswered_ = false;
  bool loaded_ = false;
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
};

}  // namespace launcher
