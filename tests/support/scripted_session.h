// A torrent session that answers polls from a script instead of a libtorrent session, for the
// tests of the code that watches a transfer (the download job, the verification).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "transfer/torrent_session.h"

namespace launcher::testing {

class scripted_session final : public torrent_session {
 public:
  struct tick {
    bool ok;
    float progress;
    std::int32_t rate;
    std::wstring state;
    float total;
  };
  scripted_session() : torrent_session(no_session_tag{}) {}
  int start(const std::string& file, const std::string& folder, const std::wstring& name) override {
    started_file = file;
    started_folder = folder;
    started_name = name;
    return start_result;
  }
  bool has_session() const override { return true; }
  bool is_listening() const override { return listening; }
  bool poll(float& progress, std::int32_t& rate, std::wstring& state, float& total) override {
    if (ticks.empty()) return listening;
    const tick t = ticks.front();
    ticks.pop_front();
    progress = t.progress;
    rate = t.rate;
    state = t.state;
    total = t.total;
    return t.ok;
  }
  void pause_all() override { ++pauses; }
  void shutdown() override { ++*shutdowns; }

  int start_result = 0;
  bool listening = true;
  std::deque<tick> ticks;
  std::string started_file;
  std::string started_folder;
  std::wstring started_name;
  int pauses = 0;
  // Outlives the session, which the application deletes when it closes it.
  std::shared_ptr<int> shutdowns = std::make_shared<int>(0);
};

}  // namespace launcher::testing
