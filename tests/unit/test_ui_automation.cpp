// The window's core-free helpers: the gauge arithmetic and the automation channel's formats.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "sandbox.h"
#include "ui/automation_script.h"
#include "ui/gauge.h"

namespace launcher {
namespace {

// Checks the window helpers that need no window: the gauge position computed from a fraction, and
// the channel through which a script answers boxes. An answer line is parsed into a button word
// and key=value pairs, choose_box_answer fits the word to the buttons a box has, and the channel
// hands out the lines in file order while recording boxes as JSON lines. The channel keeps its
// place in the answers, so the order of calls in these tests matters.
TEST(gauge_value, truncates_toward_zero_and_stays_in_range) {
  // The gauge has 190 steps: 0.999 * 190 = 189.81 gives 189, and 0.0052 * 190 = 0.988 still gives
  // 0. NaN needs a case of its own, as it fails every ordered comparison a range check could make.
  const struct {
    float fraction;
    int value;
  } cases[] = {{0.5f, 95}, {0.999f, 189}, {1.0f, 190}, {0.0f, 0}, {0.0052f, 0}, {-0.5f, 0}, {1.5f, 190},
               {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 190}};
  for (const auto& c : cases) EXPECT_EQ(gauge_value(c.fraction), c.value) << c.fraction;
}

TEST(automation_answer_line, button_word_and_values) {
  automation_answer a = parse_automation_answer("  OK download=50\tupload=0 \r");
  EXPECT_EQ(a.button, "ok");
  EXPECT_EQ(a.number("download"), 50);
  EXPECT_EQ(a.number("upload"), 0);
  EXPECT_FALSE(a.number("check").has_value());

  // A line without a button word leaves the choice to the box, yet its values still count.
  a = parse_automation_answer("check=0");
  EXPECT_EQ(a.button, "default");
  EXPECT_EQ(a.number("check"), 0);

  a = parse_automation_answer("select=2009033101 cancel");
  EXPECT_EQ(a.button, "cancel");
  EXPECT_EQ(a.text("select"), "2009033101");
  EXPECT_FALSE(parse_automation_answer("upload=fast").number("upload").has_value());
}

TEST(automation_answer_line, boxes_take_only_buttons_they_have) {
  const auto answer = [](const char* line, box_buttons buttons) {
    return choose_box_answer(buttons, parse_automation_answer(line));
  };
  // A word the box has no button for falls back to the default button, so one stray answer cannot
  // produce a result the caller does not expect. "ok" on a yes/no/cancel box ends as yes in the
  // same way.
  EXPECT_EQ(answer("", box_buttons::ok), box_answer::ok);
  EXPECT_EQ(answer("no", box_buttons::ok), box_answer::ok);
  EXPECT_EQ(answer("cancel", box_buttons::ok_cancel), box_answer::cancel);
  EXPECT_EQ(answer("", box_buttons::yes_no), box_answer::yes);
  EXPECT_EQ(answer("no", box_buttons::yes_no), box_answer::no);
  EXPECT_EQ(answer("cancel", box_buttons::yes_no), box_answer::yes);
  EXPECT_EQ(answer("cancel", box_buttons::yes_no_cancel), box_answer::cancel);
  EXPECT_EQ(answer("ok", box_buttons::yes_no_cancel), box_answer::yes);
  // A question whose default is No takes Yes only when the line says so.
  const auto careful = [](const char* line) {
    return choose_box_answer(box_buttons::yes_no, parse_automation_answer(line), true);
  };
  EXPECT_EQ(careful(""), box_answer::no);
  EXPECT_EQ(careful("ok"), box_answer::no);
  EXPECT_EQ(careful("yes"), box_answer::yes);
  // An OK box has no No button, so the flag that makes No the default changes nothing here.
  EXPECT_EQ(choose_box_answer(box_buttons::ok, parse_automation_answer(""), true), box_answer::ok);
}

class automation_channel_test : public testing::sandbox_test {};

TEST_F(automation_channel_test, records_one_json_line_per_box_and_reads_answers_in_order) {
  const std::string record = (home.path() / "record.jsonl").string();
  const std::string answers = (home.path() / "answers.txt").string();
  // Only two of these lines are answers: the comment and the blank line are skipped without being
  // counted. The temporary stream closes at the end of the statement, so the file is complete
  // before the channel opens it.
  std::ofstream(answers) << "# first box\n\nno\n  ok check=0  \n";
  automation_channel channel(record, answers);

  message_box_request request{L"Start now?\n\"quoted\" \u00e9", L"Question", box_icon::question, box_buttons::yes_no,
                              false};
  const box_answer first = choose_box_answer(request.buttons, channel.next_answer());
  channel.record(box_record(request, first));
  EXPECT_EQ(channel.next_answer().number("check"), 0);
  EXPECT_EQ(channel.next_answer().button, "default");  // used up: the default button
  EXPECT_EQ(channel.answers_used(), 2u);

  // The channel is still alive here, so a recorded line has to be in the file by the time record
  // returns.
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  Json::Value parsed;
  std::istringstream text(line);
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &parsed, nullptr));
  EXPECT_EQ(parsed["kind"].asString(), "message_box");
  EXPECT_EQ(parsed["caption"].asString(), "Question");
  EXPECT_EQ(parsed["text"].asString(), "Start now?\n\"quoted\" \xC3\xA9");
  EXPECT_EQ(parsed["icon"].asString(), "question");
  EXPECT_EQ(parsed["buttons"].asString(), "yes_no");
  EXPECT_EQ(parsed["default"].asString(), "yes");
  EXPECT_EQ(parsed["answer"].asString(), "no");
  EXPECT_FALSE(parsed["parent"].asBool());
  // Taking answers writes nothing: three were asked for, but the one recorded box is the only
  // line.
  EXPECT_FALSE(std::getline(in, line));
}

TEST_F(automation_channel_test, without_answers_file_every_box_takes_its_default) {
  automation_channel channel((home.path() / "r.jsonl").string(), "");
  EXPECT_EQ(choose_box_answer(box_buttons::ok_cancel, channel.next_answer()), box_answer::ok);
  automation_channel missing((home.path() / "r.jsonl").string(), (home.path() / "none.txt").string());
  EXPECT_EQ(choose_box_answer(box_buttons::yes_no, missing.next_answer()), box_answer::yes);
}

TEST_F(automation_channel_test, show_lines_and_the_unanswered_mode_decide_what_is_shown_for_real) {
  const std::string answers = (home.path() / "answers.txt").string();
  std::ofstream(answers) << "show\nok check=0\nSHOW\n";
  for (const bool show_unanswered : {false, true}) {
    automation_channel channel((home.path() / "r.jsonl").string(), answers, show_unanswered);
    EXPECT_TRUE(channel.take_show());        // "show": taken, the box is shown
    // Looking at an answer line must not use it up; next_answer below still has to find it.
    EXPECT_FALSE(channel.take_show());       // an answer line: the channel answers
    EXPECT_EQ(channel.next_answer().number("check"), 0);
    EXPECT_TRUE(channel.take_show());        // the word is read without regard to case
    EXPECT_EQ(channel.answers_used(), 3u);
    // Lines used up: the mode decides, and nothing more is taken.
    EXPECT_EQ(channel.take_show(), show_unanswered);
    EXPECT_EQ(channel.take_show(), show_unanswered);
    EXPECT_EQ(channel.answers_used(), 3u);
  }
}

}  // namespace
}  // namespace launcher
