// The words that name a box's icon, buttons and answer in records, and a box's default answer.
#pragma once

#include "app/window_seam.h"

namespace launcher {

[[nodiscard]] const char* icon_name(box_icon icon);
[[nodiscard]] const char* buttons_name(box_buttons buttons);
[[nodiscard]] const char* answer_name(box_answer answer);
// The button a box answers with by default: No where the box makes it its default, else Yes
// where there is one, else OK.
[[nodiscard]] box_answer default_box_answer(box_buttons buttons, bool no_default = false);

}  // namespace launcher
