// The hardware survey as the launcher keeps it: made once this process is the running launcher,
// and shown by "&Show Hardware" (command 25).
#include <memory>

#include "app/application_core.h"
#include "app/seams.h"
#include "hardware/hardware_survey.h"
#include "util/timing.h"

namespace launcher {

void create_hardware_survey(application_core& app) {
  timed_call("hardware_survey", [&] {
    app.hardware_survey = std::make_unique<hardware_survey>(platform::system_hardware());
    return true;
  });
}

void show_hardware(application_core& app) {
  if (app.main_frame == nullptr) return;
  if (!app.hardware_survey) create_hardware_survey(app);
  app.main_frame->message_box(
      {app.hardware_survey->summary(), L"Machine Description", box_icon::information, box_buttons::ok, true});
}

}  // namespace launcher
