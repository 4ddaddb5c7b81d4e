/*
 * Turns box values into fixed lowercase words and picks a box's default answer. Each switch lets
 * its fallback case break out to the final return, so a value outside the listed enumerators also
 * ends there, as "none", "ok" or the OK answer.
 */
#include "ui/box_words.h"

namespace launcher {

const char* icon_name(box_icon icon) {
  switch (icon) {
    case box_icon::error:
      return "error";
    case box_icon::warning:
      return "warning";
    case box_icon::information:
      return "information";
    case box_icon::question:
      return "question";
    case box_icon::none:
      break;
  }
  return "none";
}

const char* buttons_name(box_buttons buttons) {
  switch (buttons) {
    case box_buttons::ok_cancel:
      return "ok_cancel";
    case box_buttons::yes_no:
      return "yes_no";
    case box_buttons::yes_no_cancel:
      return "yes_no_cancel";
    case box_buttons::ok:
      break;
  }
  return "ok";
}

const char* answer_name(box_answer answer) {
  switch (answer) {
    case box_answer::cancel:
      return "cancel";
    case box_answer::yes:
      return "yes";
    case box_answer::no:
      return "no";
    case box_answer::ok:
      break;
  }
  return "ok";
}

box_answer default_box_answer(box_buttons buttons, bool no_default) {
  switch (buttons) {
    case box_buttons::yes_no:
    case box_buttons::yes_no_cancel:
      // no_default matters only for boxes with a No button; an ok_cancel box answers OK whatever
      // it says.
      return no_default ? box_answer::no : box_answer::yes;
    case box_buttons::ok:
    case box_buttons::ok_cancel:
      break;
  }
  return box_answer::ok;
}

}  // namespace launcher
