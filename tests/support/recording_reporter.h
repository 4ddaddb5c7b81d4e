// A reporter for service tests: keeps every log line, box, status text and busy change in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "log/reporter.h"
#include "util/text.h"

namespace launcher::testing {

class recording_reporter final : public reporter {
 public:
  void log(log_level level, std::wstring_view text) override {
    lines.push_back(std::wstring(level_word(static_cast<int>(level))) + L": " + std::wstring(text));
  }
  void error_box(const std::wstring& text) override {
    boxes.push_back(text);
    calls.push_back(L"box|" + text);
  }
  void set_status(const std::wstring& text) override {
    status = text;
    calls.push_back(L"status|" + text);
  }
  void set_busy(bool on) override {
    busy = on;
    calls.push_back(on ? L"busy" : L"not busy");
  }

  // The log lines as the log file would hold them, without time stamps: "EROR: text" and a line end each.
  [[nodiscard]] std::string log_text() const {
    std::string text;
    for (const auto& line : lines) text += narrow(line) + "\n";
    return text;
  }

  std::vector<std::wstring> lines;  // "MESS: text", in order
  std::vector<std::wstring> boxes;
  // Boxes, status texts and busy changes in order: "box|text", "status|text", "busy", "not busy".
  std::vector<std::wstring> calls;
  std::wstring status;
  bool busy = false;
};

}  // namespace launcher::testing
