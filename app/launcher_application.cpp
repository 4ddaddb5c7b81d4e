#include "launcher_application.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/msgdlg.h>

#include "app/fatal_errors.h"
#include "automation.h"
#include "flows/early_connection.h"
#include "frame.h"
#include "ipc.h"
#include "message_box.h"
#include "process_setup.h"
#include "test_hooks.h"
#include "util/text.h"

wxIMPLEMENT_APP_NO_MAIN(launcher::launcher_application);

// The connection to the game server is opened before the GUI library starts, so that its round
// trips pass while the window is being built.
namespace {
// The arguments as the system handed them over, before the GUI library converts them.
std::vector<std::string> raw_arguments;
}  // namespace

int main(int argc, char** argv) {
  // Before the first thread: the environment does not change after this.
  launcher::prepare_process_environment();
  raw_arguments = launcher::system_arguments(argc, argv);
  std::vector<const char*> early_arguments;
  for (const std::string& a : raw_arguments) early_arguments.push_back(a.c_str());
  launcher::start_early_connection(static_cast<int>(early_arguments.size()), early_arguments.data());
  return wxEntry(argc, argv);
}

namespace launcher {

namespace {

// The fault being handled, for OnFatalException (which takes no argument).
platform::fault_info current_fault;

void on_fault(const platform::fault_info& fault) {
  current_fault = fault;
  if (wxTheApp != nullptr) wxTheApp->OnFatalException();
}

// The question after an exception escaped an event handler: through the automation channel
// when one runs, else a box of the system's with the buttons Abort, Retry and Ignore.
main_loop_exception_choice ask_about_exception() {
  const std::wstring text = main_loop_exception_text();
  const std::wstring caption = main_loop_exception_caption();
  wxWindow* parent = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
  automation_channel* channel = active_automation();
  if (channel != nullptr && !channel->take_show()) {
    const main_loop_exception_choice choice = main_loop_exception_choice_from_word(channel->next_answer().button);
    Json::Value record(Json::objectValue);
    record["kind"] = "message_box";
    record["caption"] = narrow(caption);
    record["text"] = narrow(text);
    record["icon"] = "error";
    record["buttons"] = "abort_retry_ignore";
    record["default"] = "abort";
    record["answer"] = main_loop_exception_choice_word(choice);
    record["parent"] = parent != nullptr;
    record["shown"] = false;
    channel->record(record);
    return choice;
  }
  message_box box(parent, wxString(text), wxString(caption), wxYES_NO | wxCANCEL | wxICON_ERROR | wxCENTRE);
  (void)box.SetYesNoCancelLabels(wxString(tr(L"&Abort")), wxString(tr(L"&Retry")), wxString(tr(L"&Ignore")));
  switch (show_box_for_real(box)) {
    case wxID_NO:
      return main_loop_exception_choice::retry;
    case wxID_CANCEL:
      return main_loop_exception_choice::ignore;
    default:
      break;
  }
  return main_loop_exception_choice::abort;
}

}  // namespace

launcher_application::launcher_application() : core_(std::make_unique<application_core>()) {
  // Processor faults are recorded from here on. The handler is the launcher's own rather than
  // the GUI library's, whose record of a fault allocates and starts programs in signal context.
  prepare_fatal_exception_record(core_->log.get());
  (void)platform::install_fault_handler(&on_fault);
}

launcher_application::~launcher_application() {
  uninstall_automation();
  // Last: the core's destructor writes "Closedown" after everything else has gone.
  core_.reset();
}

bool launcher_application::OnInit() {
  hand_over_startup_notification();
  ensure_utf8_ctype();
  install_automation();
  wxImage::AddHandler(new wxPNGHandler);
  wxImage::AddHandler(new wxJPEGHandler);
  wxImage::AddHandler(new wxGIFHandler);
  // A polite request to stop (a test, the session ending) closes the frame as Exit does; the
  // request only sets a flag, the event loop acts on it.
  install_terminate_request_handler();
  terminate_poll_.SetOwner(this);
  Bind(wxEVT_TIMER, &launcher_application::on_terminate_poll, this);
  terminate_poll_.Start(200);

  // The arguments are read as UTF-8 from the bytes the system handed over: the GUI library drops
  // an argument that is not UTF-8 from its list (a launch URL would then be missing), whereas
  // here its bytes become U+FFFD and the launch URL is refused as malformed. Where the library
  // only took options of its own off the list, its list is the one that counts.
  const bool raw_not_utf8 = std::any_of(raw_arguments.begin(), raw_arguments.end(),
                                        [](const std::string& a) { return narrow(widen(a)) != a; });
  const bool raw_list = raw_not_utf8 || raw_arguments.size() == static_cast<std::size_t>(argc);
  std::vector<std::wstring> arguments;
  if (raw_list) {
    for (const std::string& a : raw_arguments) arguments.push_back(widen(a));
  } else {
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i].ToStdWstring());
  }
  const bool running = run_startup(*core_, arguments, *this);
  // What start-up decided (launch the game, start a download) runs now, in the order it was
  // posted, rather than behind the window's first drawing in the main loop.
  if (running) ProcessPendingEvents();
  Json::Value v(Json::objectValue);
  v["result"] = running;
  automation_event("startup_finished", v);
  if (running) arm_test_hooks();
  if (!running && core_->main_frame == nullptr) end_without_window();
  return running;
}

void launcher_application::end_without_window() {
  // A start that ended before building any window (a second instance that handed its URL over)
  // has nothing of the GUI library's to take down, and the library's clean-up would first load
  // the desktop's theme: a good part of a second start's time. The launcher's own shutdown runs
  // ("Closedown" last), then the process ends as a failed start does.
  end_now(255);
}

void launcher_application::end_now(int status) {
  terminate_poll_.Stop();
  uninstall_automation();
  core_.reset();
  std::fflush(nullptr);
  std::_Exit(status);
}


int launcher_application::OnExit() {
  terminate_poll_.Stop();
  automation_event("exit");
  return wxApp::OnExit();
}

void launcher_application::OnFatalException() { record_fatal_exception(current_fault); }

void launcher_application::OnUnhandledException() { record_unhandled_exception(core_ ? core_->log.get() : nullptr); }

bool launcher_application::OnExceptionInMainLoop() {
  record_exception_in_main_loop(core_ ? core_->log.get() : nullptr);
  automation_event("exception_in_main_loop");
  switch (ask_about_exception()) {
    case main_loop_exception_choice::retry:
      return false;
    case main_loop_exception_choice::ignore:
      return true;
    case main_loop_exception_choice::abort:
      break;
  }
  throw;  // on to OnUnhandledException
}

window_seam* launcher_application::create_main_frame(int width, int height) {
  // Only a launcher that builds its frame needs fonts (a second instance ends without one).
  start_font_configuration();
  return new frame(*core_, wxSize(width, height));
}

std::unique_ptr<ipc_channel> launcher_application::create_ipc_channel() { return make_ipc_channel(*core_); }

void launcher_application::on_terminate_poll(wxTimerEvent&) {
  if (!take_terminate_request()) return;
  automation_event("terminate_requested");
  if (modal_open()) {
    // A box or dialog runs its own event loop: closing the frame would wait behind it until a
    // person answers, and the code that opened it would go on with an answer nobody gave. The
    // launcher's own shutdown runs here instead ("Closedown" last) and the process ends.
    automation_event("exit");
    end_now(0);
  }
  if (core_->main_frame != nullptr) {
    core_->on_command(command_id::exit);
  } else {
    ExitMainLoop();
  }
}

}  // namespace launcher
