/*
 * Answers boxes from a text file and logs them as JSON lines. The answers file is read once, on
 * the first call that needs an answer, and a cursor then moves through its usable lines.
 * peek_answer parses the line under the cursor and next_answer also moves past it. take_show moves
 * only past a "show" line, so asking it before next_answer leaves an ordinary answer in place.
 * choose_box_answer turns a parsed line into a button, and box_record builds the entry that record
 * can append.
 */
#include "ui/automation_script.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "util/text.h"

namespace launcher {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Gives nullopt both for a name the line lacks and for a value parse_int32 rejects.
std::optional<int> automation_answer::number(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  int value = 0;
  if (!parse_int32(widen(found->second), value)) return std::nullopt;
  return value;
}

std::optional<std::string> automation_answer::text(const std::string& name) const {
  const auto found = values.find(name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

automation_answer parse_automation_answer(std::string_view line) {
  automation_answer answer;
  line = trim(line);
  while (!line.empty()) {
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view token = line.substr(0, end);
    line = trim(line.substr(end));
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos) {
      std::string word(token);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      answer.button = word;
    } else {
      // The first equals sign splits the token, so a=b=c stores b=c under a; a repeated name keeps
      // its last value.
      answer.values[std::string(token.substr(0, equals))] = std::string(token.substr(equals + 1));
    }
  }
  return answer;
}

box_answer choose_box_answer(box_buttons buttons, const automation_answer& answer, bool no_default) {
  const std::string& b = answer.button;
  switch (buttons) {
    case box_buttons::ok:
      break;
    case box_buttons::ok_cancel:
      if (b == "cancel") return box_answer::cancel;
      break;
    case box_buttons::yes_no:
      if (b == "yes") return box_answer::yes;
      if (b == "no") return box_answer::no;
      break;
    case box_buttons::yes_no_cancel:
      if (b == "yes") return box_answer::yes;
      if (b == "no") return box_answer::no;
      if (b == "cancel") return box_answer::cancel;
      break;
  }
  // Reached by ok, default, an unknown word or a button this box lacks: cancel on a yes_no box
  // gives Yes, or No when no_default is set.
  return default_box_answer(buttons, no_default);
}

Json::Value box_record(const message_box_request& request, box_answer answer) {
  Json::Value record(Json::objectValue);
  record["kind"] = "message_box";
  record["caption"] = narrow(request.caption);
  record["text"] = narrow(request.text);
  record["icon"] = icon_name(request.icon);
  record["buttons"] = buttons_name(request.buttons);
  record["default"] = answer_name(default_box_answer(request.buttons, request.no_default));
  record["answer"] = answer_name(answer);
  record["parent"] = request.has_parent;
  return record;
}

std::string json_line(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Empty indentation keeps the value on one line, which a file with one record per line needs;
  // line breaks inside strings come out escaped.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

automation_channel::automation_channel(std::string record_path, std::string answers_path, bool show_unanswered)
    : record_path_(std::move(record_path)), answers_path_(std::move(answers_path)), show_unanswered_(show_unanswered) {}

std::unique_ptr<automation_channel> automation_channel::from_environment() {
  const char* record = std::getenv("VELQO_AUTOMATION");
  if (record == nullptr || *record == '\0') return nullptr;
  const char* answers = std::getenv("VELQO_AUTOMATION_ANSWERS");
  const char* unanswered = std::getenv("VELQO_AUTOMATION_UNANSWERED");
  const bool show = unanswered == nullptr || std::string_view(unanswered) != "default";
  return std::make_unique<automation_channel>(record, answers ? answers : "", show);
}

void automation_channel::record(const Json::Value& value) {
  std::ofstream out(record_path_, std::ios::app | std::ios::binary);
  out << json_line(value) << '\n';
  out.flush();
}

void automation_channel::load_answers() {
  // Set before any reading, so a missing or empty file is not tried again on each call.
  loaded_ = true;
  if (answers_path_.empty()) return;
  std::ifstream in(answers_path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // Copies the view into a string of its own, because getline overwrites line on the next turn.
    answers_.emplace_back(trimmed);
  }
}

automation_answer automation_channel::next_answer() {
  automation_answer answer = peek_answer();
  // The cursor stops at the end, so answers_used never exceeds the number of usable lines.
  if (next_ < answers_.size()) ++next_;
  return answer;
}

bool automation_channel::take_show() {
  if (!loaded_) load_answers();
  if (next_ >= answers_.size()) return show_unanswered_;
  // Any other line stays under the cursor for next_answer.
  if (peek_answer().button != "show") return false;
  ++next_;
  return true;
}

automation_answer automation_channel::peek_answer() {
  if (!loaded_) load_answers();
  if (next_ >= answers_.size()) return {};
  return parse_automation_answer(answers_[next_]);
}

}  // namespace launcher
