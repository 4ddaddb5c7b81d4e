// The launcher's four dialogs. Each is built, shown modally and closed inside its constructor;
// the caller reads the outcome afterwards (what to do with it is decided in core). Under the
// automation channel a dialog is recorded and answered instead of shown.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "app/window_seam.h"

class wxCheckBox;
class wxListBox;
class wxSpinCtrl;

namespace launcher {

struct automation_answer;

// Dialog control and button identifiers.
namespace dialog_id {
constexpr int spin = 16;
constexpr int ok = 17;
constexpr int cancel = 18;
constexpr int check = 19;
}  // namespace dialog_id

class transfer_limits_dialog final : public wxDialog {
 public:
  transfer_limits_dialog(wxWindow* parent, int max_upload_rate, int max_download_rate);
  transfer_limits_choice choice;

 private:
  void on_ok(wxCommandEvent& event);
  void automate();
  // Records the dialog's answer and values under the automation channel.
  void record(bool ok, bool shown);
  wxSpinCtrl* download_spin = nullptr;
  wxSpinCtrl* upload_spin = nullptr;
};

// A check box above an OK button: the two start-the-game dialogs. `ok_pressed` stays false when
// the dialog is closed with its close box.
class check_box_dialog : public wxDialog {
 public:
  bool ok_pressed = false;

 protected:
  check_box_dialog(wxWindow* parent, const wchar_t* title, const wchar_t* label, bool ticked, int check_border,
                   const char* automation_name);
  // Shows the dialog modally, or records and answers it under the automation channel; the
  // derived constructor calls it last.
  void show();
  virtual void checked(bool ticked) = 0;

 private:
  void on_check(wxCommandEvent& event);
  void on_ok(wxCommandEvent& event);
  void automate();
  void record(bool ok, bool shown);
  wxCheckBox* start_check = nullptr;
  const char* automation_name_;
};

class launch_when_downloaded_dialog final : public check_box_dialog {
 public:
  launch_when_downloaded_dialog(wxWindow* parent, bool start_when_downloaded);
  bool start_when_downloaded;

 private:
  void checked(bool ticked) override { start_when_downloaded = ticked; }
};

class download_complete_dialog final : public check_box_dialog {
 public:
  explicit download_complete_dialog(wxWindow* parent);
  bool start_game = true;

 private:
  void checked(bool ticked) override { start_game = ticked; }
};

class uninstall_dialog final : public wxDialog {
 public:
  uninstall_dialog(const std::wstring& application, const std::vector<std::wstring>& versions, wxWindow* parent);
  // The chosen version's index in the list given, or -1.
  int chosen = -1;

 private:
  void on_ok(wxCommandEvent& event);
  void on_cancel(wxCommandEvent& event);
  void automate();
  void record(bool ok, bool shown);
  wxListBox* version_list = nullptr;
  bool ok_pressed_ = false;
  std::vector<std::wstring> versions_;
};

}  // namespace launcher
