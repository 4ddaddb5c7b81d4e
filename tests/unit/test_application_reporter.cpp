// The reporter the application hands its services: log lines to the launcher's log, error boxes,
// the status text and the busy cursor to the frame, and nothing lost or crashed without a frame.
#include <gtest/gtest.h>

#include "app/application_core.h"
#include "fake_window.h"
#include "sandbox.h"

namespace launcher {
namespace {

class application_reporter : public testing::sandbox_test {
 protected:
  std::string log_text() const { return testing::read_file(app.log->path()); }

  testing::fake_clock clock;
  application_core app{clock};
  testing::fake_window window;
};

TEST_F(application_reporter, reaches_the_log_and_the_frame) {
  app.main_frame = &window;
  reporter& report = app.report();
  report.set_status(L"patching fenwix");
  report.set_busy(true);
  report.error_box(L"could not copy file\"a.pak\"");
  report.set_busy(false);
  report.log(log_level::error, L"Failed to copy 'a' to 'b'");

  EXPECT_EQ(window.fields[0], L"patching fenwix");
  EXPECT_FALSE(window.busy);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"could not copy file\"a.pak\"");
  EXPECT_EQ(window.boxes[0].caption, L"The Fenwix Launcher Error");
  EXPECT_EQ(window.boxes[0].icon, box_icon::error);
  EXPECT_EQ(window.boxes[0].buttons, box_buttons::ok);
  EXPECT_TRUE(window.boxes[0].has_parent);
  EXPECT_NE(log_text().find("EROR: Failed to copy 'a' to 'b'"), std::string::npos) << log_text();
}

TEST_F(application_reporter, before_the_frame_a_box_builds_it_and_texts_are_dropped) {
  reporter& report = app.report();
  report.set_status(L"ignored");  // no frame yet: nothing to show it on, and no crash
  report.set_busy(true);
  EXPECT_TRUE(window.calls.empty());
  int built = 0;
  app.build_main_frame = [&] {
    ++built;
    return &window;
  };
  report.error_box(L"sever URL invalid");
  EXPECT_EQ(built, 1);
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0].text, L"sever URL invalid");
}

}  // namespace
}  // namespace launcher
