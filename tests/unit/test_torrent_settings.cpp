// The torrent session's conversions and texts, and the application's get/close of its session.
#include "transfer/torrent_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/application_core.h"
#include "app/seams.h"
#include "flows/transfers.h"
#include "sandbox.h"
#include "swarm_fixture.h"

namespace launcher {
namespace {

// Checks how the torrent session turns settings into the values it runs with: rate limits, state
// texts and the options read from the environment. The last test takes the whole path, from
// environment variables and stored limits through get_torrent_session to a listening session, then
// closes it. Environment variables belong to the whole process, so the tests that set them hold a
// scoped_env while the values are needed.
TEST(torrent_session_limits, kib_become_bytes_and_zero_becomes_unlimited) {
  // 2097151 KiB is the largest input whose bytes still fit: 2097151 * 1024 = 2147482624. One more
  // gives 2147483648, one past INT32_MAX, so the result is held at the maximum.
  const struct {
    std::int32_t kib;
    std::int32_t bytes;
  } cases[] = {{0, -1}, {-5, -1}, {1, 1024}, {100, 102400}, {2097151, 2147482624}, {2097152, INT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(limit_from_kib(c.kib), c.bytes) << c.kib;
}

TEST(torrent_session_states, every_libtorrent_state_has_the_launcher_text) {
  const wchar_t* texts[] = {L"queued",   L"checking", L"downloading metadata", L"downloading",
                            L"finished", L"downloaded", L"allocating",         L"checking resume data"};
  for (int state = 0; state < 8; ++state) EXPECT_EQ(torrent_state_text(state), texts[state]) << state;
  EXPECT_EQ(torrent_state_text(42), L"");
}

// Restores an environment variable when the test ends.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copied at once, because the setenv or unsetenv below may invalidate the pointer getenv
      // returned.
      old_ = old;
      had_ = true;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scoped_env() {
    // A variable that was unset is removed again, not set to an empty text, which getenv would
    // report as present.
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(torrent_session_options, launcher_defaults_and_the_test_settings_of_the_environment) {
  {
    scoped_env base("VELQO_TORRENT_PORT_BASE", nullptr);
    scoped_env local("VELQO_TORRENT_LOCAL", nullptr);
    const auto options = torrent_session_options::from_environment();
    EXPECT_EQ(options.first_port, 6881);
    EXPECT_EQ(options.first_port + options.port_count - 1, 6891);
    EXPECT_EQ(options.listen_address, "0.0.0.0");
    EXPECT_FALSE(options.local_only);
  }
  const struct {
    const char* base;
    const char* local;
    int first_port;
    bool local_only;
  } cases[] = {{"30000", "1", 30000, true}, {"65530", "0", 6881, false}, {"abc", "yes", 6881, false}};
  // Eleven ports from 65530 would end at 65540, past 65535, so the default base comes back, as it
  // does for text that is no number.
  for (const auto& c : cases) {
    scoped_env base("VELQO_TORRENT_PORT_BASE", c.base);
    scoped_env local("VELQO_TORRENT_LOCAL", c.local);
    const auto options = torrent_session_options::from_environment();
    EXPECT_EQ(options.first_port, c.first_port) << c.base;
    EXPECT_EQ(options.local_only, c.local_only) << c.local;
  }
}

TEST(torrent_session_application, created_on_first_use_with_the_stored_limits_and_closed_to_null) {
  launcher::testing::sandbox_home home;
  const std::string base = std::to_string(launcher::testing::free_port_range(11));
  scoped_env port_base("VELQO_TORRENT_PORT_BASE", base.c_str());
  scoped_env local("VELQO_TORRENT_LOCAL", "1");
  launcher::testing::fake_clock clock;
  application_core app(clock);
  app.transfer.max_upload_rate = 100;
  app.transfer.max_download_rate = 0;

  torrent_session& session = get_torrent_session(app);
  EXPECT_EQ(&get_torrent_session(app), &session);
  EXPECT_EQ(session.user_agent(), "theFenwix Launcher Version - 143");
  EXPECT_EQ(session.upload_limit(), 102400);
  EXPECT_EQ(session.download_limit(), -1);
  EXPECT_EQ(session.applied_upload_limit(), 102400);
  // Unlimited is -1 in the session's own limit but 0 in the applied one, since libtorrent's rate
  // settings take 0 as no limit.
  EXPECT_EQ(session.applied_download_limit(), 0);
  EXPECT_TRUE(session.is_listening());
  EXPECT_EQ(session.listen_port(), std::stoi(base));

  close_torrent_session(app);
  EXPECT_EQ(app.torrent_session, nullptr);
  close_torrent_session(app);  // nothing left to close
  EXPECT_NE(&get_torrent_session(app), nullptr);
}

}  // namespace
}  // namespace launcher
