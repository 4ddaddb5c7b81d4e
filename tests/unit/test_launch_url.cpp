// The launch URL grammar and the game-server allow-list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "util/launch_url.h"
#include "util/text.h"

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

// The server field is a host name or IPv4 address with an optional decimal port, and nothing
// else: every other form is refused, whatever some URL parser would make of it.
TEST(server_field, only_host_and_port) {
  struct accepted {
    const char* field;
    const char* host;
    int port;
  } good[] = {
      {"game.velqo.example", "game.velqo.example", 0},
      {"GAME.velqo.example:443", "GAME.velqo.example", 443},
      {"127.0.0.1:8443", "127.0.0.1", 8443},
      {"a-b.c:1", "a-b.c", 1},
      {"localhost:65535", "localhost", 65535},
  };
  for (const auto& c : good) {
    server_field parsed;
    EXPECT_TRUE(parse_server_field(c.field, parsed)) << c.field;
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
  }
  const std::string bad[] = {
      "", ":443", "game.velqo.example:", "game.velqo.example:0", "game.velqo.example:65536",
      "game.velqo.example:+80", "game.velqo.example:-1", "game.velqo.example:80:80", "game.velqo.example:8x",
      "game.velqo.example:000443", "game.velqo.example.", ".game.velqo.example", "game..velqo.example",
      "-game.velqo.example", "game-.velqo.example", "game.velqo.example@127.0.0.1",
      "game.velqo.example:1@127.0.0.1:2", "user:pw@game.velqo.example", "game.velqo.example%40evil.test",
      "game.velqo.example%2e", "game.velqo.example?x", "game.velqo.example#x", "game.velqo.example\\evil.test",
      "[::1]", "[::ffff:127.0.0.1]:80", "game.velqo.example evil.test", "game.velqo.example\t",
      "game.velqo.example\r\nevil", std::string("game.velqo.example\0evil", 23), "g\xC3\xA4me.velqo.example",
      "game.velqo.example;x", "game.velqo.example/x", std::string(64, 'a') + ".example",
  };
  for (const auto& field : bad) {
    server_field parsed;
    EXPECT_FALSE(parse_server_field(field, parsed)) << field;
    EXPECT_FALSE(is_allowed_server_host(field)) << field;
  }
}

// Names are judged as the text that becomes the path: after the conversion from UTF-8, where an
// overlong "/" must not turn into a separator.
TEST(plain_name, judged_after_conversion) {
  // "\xC0\xAF" is an overlong form of "/": it decodes to replacement characters, never to a
  // separator, and the name stays one name.
  EXPECT_TRUE(is_plain_name(std::string("..\xC0\xAF" "..\xC0\xAF" "etc")));
  EXPECT_EQ(widen("..\xC0\xAF").find(L'/'), std::wstring::npos);
}

// A plain name is one name of its own on every system: Windows drops a trailing dot or blank
// ("Launcher." opens "Launcher") and reads a colon as a drive or a stream of a file, so the
// names that would open another one there are refused on every build. Each name is judged in
// both forms alike.
TEST(plain_name, one_name_of_its_own_on_every_system) {
  struct name_case {
    std::wstring name;
    bool plain;
  };
  const name_case cases[] = {
      {L"fenwix", true},
      {L"2009033101.torrent", true},
      {L"..x", true},
      {L".fenwix", true},
      {L"fen wix.v2", true},
      {L"", false},
      {L".", false},
      {L"..", false},
      {L"...", false},
      {L"fenwix.", false},
      {L"fenwix ", false},
      {L"fenwix. .", false},
      {L"fenwix .", false},
      {L" ", false},
      {L"fenwix:", false},
      {L"fenwix::$DATA", false},
      {L"fenwix::$INDEX_ALLOCATION", false},
      {L"C:fenwix", false},
      {L"a/b", false},
      {L"a\\b", false},
      {std::wstring(L"a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_name(c.name), c.plain) << '"' << narrow(c.name) << '"';
    EXPECT_EQ(is_plain_name(narrow(c.name)), c.plain) << '"' << narrow(c.name) << '"';
  }
}

// The application folder sits beside the launcher's folder: no spelling that Windows reads as
// the launcher folder's name makes the URL usable.
TEST(url_fields, the_application_folder_is_never_the_launchers_own) {
  for (const char* name : {"Launcher", "lAUNCHER", "Launcher.", "Launcher ", "LAUNCHER. .", "Launcher::$INDEX_ALLOCATION",
                           "launcher:"}) {
    EXPECT_FALSE(are_usable_url_fields(name, "s1", "127.0.0.1", L"Launcher")) << '"' << name << '"';
  }
  for (const char* name : {"fenwix", "Launcher2", "Launcher.x", ".Launcher"}) {
    EXPECT_TRUE(are_usable_url_fields(name, "s1", "127.0.0.1", L"Launcher")) << name;
  }
}

}  // namespace
}  // namespace launcher
