// The launch URL grammar and the game-server allow-list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/launch_url.h"

namespace launcher {
namespace {

struct split_case {
  const char* url;
  bool ok;
  const char* application;
  const char* session;
  const char* host;
};

TEST(split_launch_url, follows_the_grammar) {
  const split_case cases[] = {
      {"velqo://fenwix/s1/game.velqo.example/", true, "fenwix", "s1", "game.velqo.example"},
      // The eight characters of the scheme are skipped unread.
      {"abcde://fenwix/s1/game.velqo.example/", true, "fenwix", "s1", "game.velqo.example"},
      // Only the first three fields count.
      {"velqo://fenwix/s1/host/extra/more/", true, "fenwix", "s1", "host"},
      // Empty session and host.
      {"velqo://fenwix///", true, "fenwix", "", ""},
      // A slash right after the prefix belongs to the application name.
      {"velqo:///x/s/h/", true, "/x", "s", "h"},
      // A port stays part of the host field.
      {"velqo://fenwix/s1/127.0.0.1:8443/", true, "fenwix", "s1", "127.0.0.1:8443"},
      // No slash behind the host: application and session are assigned, the host is not.
      {"velqo://fenwix/s1/game.velqo.example", false, "fenwix", "s1", "<untouched>"},
      {"velqo://fenwix/s1", false, "fenwix", "<untouched>", "<untouched>"},
      {"velqo://fenwix", false, "<untouched>", "<untouched>", "<untouched>"},
      {"", false, "<untouched>", "<untouched>", "<untouched>"},
      {"velqo:", false, "<untouched>", "<untouched>", "<untouched>"},
  };
  for (const auto& c : cases) {
    std::string application = "<untouched>", session = "<untouched>", host = "<untouched>";
    EXPECT_EQ(split_launch_url(c.url, application, session, host), c.ok) << c.url;
    EXPECT_EQ(application, c.application) << c.url;
    EXPECT_EQ(session, c.session) << c.url;
    EXPECT_EQ(host, c.host) << c.url;
  }
}

TEST(allowed_server_hosts, build_list_and_environment) {
  ::unsetenv("VELQO_SERVER_HOSTS");
  EXPECT_TRUE(is_allowed_server_host("game.velqo.example"));
  EXPECT_TRUE(is_allowed_server_host("GAME.velqo.example:443"));  // host names ignore case; the port does not count
  EXPECT_FALSE(is_allowed_server_host("127.0.0.1"));
  EXPECT_FALSE(is_allowed_server_host("game.velqo.example.evil.test"));
  EXPECT_FALSE(is_allowed_server_host("evil.test:game.velqo.example"));
  EXPECT_FALSE(is_allowed_server_host(""));

  ::setenv("VELQO_SERVER_HOSTS", " 127.0.0.1 ,localhost", 1);
  EXPECT_TRUE(is_allowed_server_host("127.0.0.1:8443"));
  EXPECT_TRUE(is_allowed_server_host("localhost"));
  EXPECT_FALSE(is_allowed_server_host("127.0.0.2"));
  ::unsetenv("VELQO_SERVER_HOSTS");
}

}  // namespace
}  // namespace launcher
