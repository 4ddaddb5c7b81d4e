// The launcher's application object: owns the core (and with it the log, created first and
// closed last), runs start-up before the main loop and creates the main frame for it.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>

#include "app/application_core.h"
#include "flows/startup.h"

namespace launcher {

class launcher_application final : public wxApp, public startup_host {
 public:
  launcher_application();
  ~launcher_application() override;

  bool OnInit() override;
  int OnExit() override;
  // A processor fault anywhere in the process: runs in signal context (see fatal_errors.h).
  void OnFatalException() override;
  void OnUnhandledException() override;
  // Asks Abort (the exception goes on to OnUnhandledException), Retry (the main loop ends and the
  // launcher shuts down as usual) or Ignore (the main loop goes on).
  bool OnExceptionInMainLoop() override;

  window_seam* create_main_frame(int width, int height) override;
  std::unique_ptr<ipc_channel> create_ipc_channel() override;
  [[nodiscard]] application_core& core() { return *core_; }

 private:
  void on_terminate_poll(wxTimerEvent& event);
  [[noreturn]] void end_without_window();
  // The launcher's own shutdown ("Closedown" last), then the process ends with the status
  // without the GUI library's clean-up.
  [[noreturn]] void end_now(int status);
  std::unique_ptr<application_core> core_;
  wxTimer terminate_poll_;
};

}  // namespace launcher

wxDECLARE_APP(launcher::launcher_application);
