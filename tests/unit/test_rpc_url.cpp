// The URLs the launcher's client builds, and which download addresses it trusts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "rpc/json_rpc_client.h"
#include "rpc/launcher_rpc_client.h"
#include "rpc/trusted_download.h"
#include "rpc_game_server.h"
#include "util/launch_url.h"

namespace launcher {
namespace {

TEST(rpc_url, percent_encoding_keeps_only_unreserved_bytes) {
  EXPECT_EQ(percent_encode("a b&c"), "a%20b%26c");
  EXPECT_EQ(percent_encode("Fenwix2009"), "Fenwix2009");
  EXPECT_EQ(percent_encode("-._~"), "-._~");
  // The percent sign is encoded as well, so text that is already encoded would be encoded a second
  // time.
  EXPECT_EQ(percent_encode("/?=%+#"), "%2F%3F%3D%25%2B%23");
  // Encoding works byte by byte: the two UTF-8 bytes of one character become two escapes, with
  // upper-case hex digits.
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
  // The explicit length is needed because a plain C string would end at the zero byte.
  EXPECT_EQ(percent_encode(std::string_view("\0\n", 2)), "%00%0A");
}

TEST(rpc_url, parameters_join_in_order_with_encoded_values) {
  rpc_request request;
  // This flag decides the separator: the first add writes "?" and clears it, and later ones write
  // "&".
  EXPECT_TRUE(request.first_param);
  request.add("session_id", "a b&c");
  EXPECT_EQ(request.query, "?session_id=a%20b%26c");
  request.add("client_version", -42);
  request.add("zero", 0);
  // Numbers are accepted as int and as 64-bit values; both are written as plain decimals with
  // their sign.
  request.add("big", std::int64_t{2009033101});
  EXPECT_FALSE(request.first_param);
  EXPECT_EQ(request.query, "?session_id=a%20b%26c&client_version=-42&zero=0&big=2009033101");
}

TEST(rpc_url, call_url_ends_with_method_or_slash_and_query) {
  // The port is part of the server text, and the space in the session id must appear as "%20" in
  // the path.
  json_rpc_client client("game.velqo.example:8443", "4 2");
  EXPECT_EQ(client.current_base_url(), "http://game.velqo.example:8443/json/rgc-01-00/sid/4%202");
  client.set_namespace("VelqoLauncher");
  EXPECT_EQ(client.call_url("ping", nullptr), client.current_base_url() + "/VelqoLauncher/ping");
  rpc_request empty;
  // A request without parameters gives the same URL as none at all; the slash after the method
  // appears only together with a query.
  EXPECT_EQ(client.call_url("ping", &empty), client.current_base_url() + "/VelqoLauncher/ping");
  rpc_request one;
  one.add("appname", "Fenwix");
  EXPECT_EQ(client.call_url("initialise", &one), client.current_base_url() + "/VelqoLauncher/initialise/?appname=Fenwix");

  // Changes the scheme only; host, port and session stay.
  client.set_secure(true);
  EXPECT_EQ(client.current_base_url(), "https://game.velqo.example:8443/json/rgc-01-00/sid/4%202");
  // Replaces the server text and the session together. The old port goes with the old server,
  // while the https setting survives, as the next line shows.
  client.repoint("beta.velqo.example", "77");
  EXPECT_EQ(client.current_base_url(), "https://beta.velqo.example/json/rgc-01-00/sid/77");
  client.set_secure(false);
  EXPECT_EQ(client.current_base_url(), "http://beta.velqo.example/json/rgc-01-00/sid/77");
}

TEST(rpc_url, launcher_client_speaks_https_in_its_namespace) {
  launcher_rpc_client client("game.velqo.example", "42");
  // Nothing here calls set_secure or set_namespace: the constructor has already chosen both.
  EXPECT_TRUE(client.is_secure());
  EXPECT_EQ(client.call_url("ping", nullptr), "https://game.velqo.example/json/rgc-01-00/sid/42/VelqoLauncher/ping");
  // A fresh client starts with an empty record and a null reply, so version 0 means that nothing
  // has been read yet.
  EXPECT_EQ(client.record.version, 0);
  EXPECT_TRUE(client.record.torrent_url.empty());
  EXPECT_TRUE(client.initialise_reply.isNull());
}

TEST(rpc_url, downloads_only_from_https_on_an_allowed_host) {
  // Adds the loopback address to the allowed hosts; the game server's name stays allowed beside
  // it.
  testing::rpc_environment_override hosts("VELQO_SERVER_HOSTS", "127.0.0.1");
  struct { const char* url; bool trusted; } cases[] = {
      {"https://game.velqo.example/files/1.torrent", true},
      {"https://GAME.velqo.example:8443/files/1.torrent", true},
      {"https://127.0.0.1:4443/files/manifest", true},
      {"http://game.velqo.example/files/1.torrent", false},
      {"ftp://game.velqo.example/files/1.torrent", false},
      {"file:///etc/passwd", false},
      {"https://evil.example/files/1.torrent", false},
      {"https://game.velqo.example.evil.example/x", false},
      {"https://game.velqo.example@evil.example/x", false},
      {"https://user:pw@game.velqo.example/x", false},
      // Empty user information still makes libcurl send credentials.
      {"https://@game.velqo.example/x", false},
      {"https://:@game.velqo.example/x", false},
      {"https://game.velqo.example\\@evil.example/x", false},
      {"https://game.velqo.example /x", false},
      {"https://[::1]/x", false},
      {"game.velqo.example/files/1.torrent", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_download_url(c.url), c.trusted) << c.url;
}

// A static host of the server's own for torrents and packages: named by the environment (or the
// build), it serves downloads over https only, and it is still no game server to call.
TEST(rpc_url, download_hosts_add_to_the_game_servers_for_downloads_only) {
  // Has to run before the override below: it shows that this host is refused until the variable
  // names it.
  EXPECT_FALSE(is_trusted_download_url("https://cdn.velqo.example/files/1.exe"));
  // The list is separated by commas, and the spaces around its names are ignored.
  testing::rpc_environment_override hosts("VELQO_DOWNLOAD_HOSTS", " cdn.velqo.example, static.velqo.example ");
  struct { const char* url; bool trusted; } cases[] = {
      {"https://cdn.velqo.example/files/1.exe", true},
      {"https://STATIC.velqo.example:8443/files/manifest", true},
      {"https://game.velqo.example/files/1.torrent", true},
      {"http://cdn.velqo.example/files/1.exe", false},
      {"https://user@cdn.velqo.example/files/1.exe", false},
      {"https://cdn.velqo.example.evil.example/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trusted_download_url(c.url), c.trusted) << c.url;
  // The two lists are checked separately, so naming a download host does not permit calls to it.
  EXPECT_FALSE(is_allowed_server_host("cdn.velqo.example"));
}

TEST(rpc_url, call_address_names_the_checked_host_without_user_information) {
  testing::rpc_environment_override hosts("VELQO_SERVER_HOSTS", "127.0.0.1");
  // The address must name exactly the server that the caller passes, port included: ":8443" in the
  // address with none in the server text is refused. Plain http is accepted here, unlike for
  // downloads. The last row has a single slash after the scheme, so its address does not start
  // with the server where it should.
  struct { const char* address; const char* server; bool allowed; } cases[] = {
      {"https://game.velqo.example/json/rgc-01-00/sid/1", "game.velqo.example", true},
      {"http://127.0.0.1:8443/json/rgc-01-00/sid/1", "127.0.0.1:8443", true},
      {"https://game.velqo.example:8443/json/rgc-01-00/sid/1", "game.velqo.example", false},
      {"https://evil.example/json/rgc-01-00/sid/1", "game.velqo.example", false},
      {"https://@game.velqo.example/json/rgc-01-00/sid/1", "game.velqo.example", false},
      {"http:/:@127.0.0.1/json/rgc-01-00/sid/1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_server_base_url(c.address, c.server), c.allowed) << c.address << " " << c.server;
  }
}

}  // namespace
}  // namespace launcher
