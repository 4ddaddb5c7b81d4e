// The JSON client against the substitute game server over real HTTPS on 127.0.0.1: the
// requests it sends, what it makes of odd replies, and whose certificates it accepts.
#include <gtest/gtest.h>
#include <json/json.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rpc/file_downloads.h"
#include "rpc/json_rpc_client.h"
#include "rpc_game_server.h"
#include "util/launch_url.h"

namespace launcher {
namespace {

using testing::rpc_environment_override;
using testing::rpc_game_server;

// A plain TCP listener on 127.0.0.1 that never answers and counts the connections made to it.
class counting_listener {
 public:
  counting_listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 64) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~counting_listener() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  counting_listener(const counting_listener&) = delete;
  counting_listener& operator=(const counting_listener&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // Connections accepted so far (kept open, so that a client waits on them).
  int connections() {
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(c);
    return static_cast<int>(accepted_.size());
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// Every transfer of a test ends within a budget, so that a hang fails instead of stalling.
void give_budget(json_rpc_client& client) { client.set_time_limits(5000, 20000); }

class rpc_transport : public ::testing::Test {
 protected:
  rpc_transport() : client(server.server(), "42") {
    give_budget(client);
    client.set_namespace("VelqoLauncher");
    client.set_secure(true);
  }
  rpc_game_server server;
  json_rpc_client client;
};

TEST_F(rpc_transport, sends_the_method_and_the_query_as_built) {
  ASSERT_TRUE(server.running());
  Json::Value reply;
  ASSERT_TRUE(client.call("ping", nullptr, reply));
  EXPECT_EQ(reply["err"].asInt(), 0);

  rpc_request request;
  request.add("session_id", "a b&c");
  request.add("appname", "Fenwix");
  request.add("client_version", -7);
  request.add("zero", 0);
  ASSERT_TRUE(client.call("patch", &request, reply));

  const auto lines = server.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].method, "GET");
  EXPECT_EQ(lines[0].path, "/json/rgc-01-00/sid/42/VelqoLauncher/ping");
  EXPECT_EQ(lines[0].query, "");
  EXPECT_EQ(lines[1].path, "/json/rgc-01-00/sid/42/VelqoLauncher/patch/");
  EXPECT_EQ(lines[1].query, "session_id=a%20b%26c&appname=Fenwix&client_version=-7&zero=0");
}

TEST_F(rpc_transport, repoint_changes_server_and_session_and_keeps_https) {
  rpc_game_server other;
  client.repoint(other.server(), "s/1");
  Json::Value reply;
  ASSERT_TRUE(client.call("ping", nullptr, reply));
  EXPECT_TRUE(server.requests().empty());
  const auto lines = other.requests();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].path, "/json/rgc-01-00/sid/s%2F1/VelqoLauncher/ping");
  EXPECT_EQ(client.current_base_url().rfind("https://", 0), 0u);
}

TEST_F(rpc_transport, plain_http_when_not_secure) {
  json_rpc_client plain("127.0.0.1:" + std::to_string(server.http_port()), "42");
  give_budget(plain);
  plain.set_namespace("VelqoLauncher");
  Json::Value reply;
  ASSERT_TRUE(plain.call("ping", nullptr, reply));
  EXPECT_EQ(reply["err"].asInt(), 0);
}

// Replies that are no JSON complete the call and leave the reply as it was.
TEST_F(rpc_transport, bodies_that_are_not_json_leave_the_reply_as_it_was) {
  struct {
    const char* name;
    std::string fault;
  } cases[] = {
      {"404 page", R"({"kind":"status","status":404})"},
      {"500 page", R"({"kind":"status","status":500})"},
      {"text", R"({"kind":"not_json"})"},
      {"empty body", R"({"kind":"raw","text":""})"},
      {"nesting beyond the reader's limit", "{\"kind\":\"raw\",\"text\":\"" + std::string(100000, '[') + "\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server.set_fault("ping", c.fault));
    Json::Value fresh;
    EXPECT_TRUE(client.call("ping", nullptr, fresh));
    EXPECT_TRUE(fresh.isNull());

    ASSERT_TRUE(server.set_fault("ping", c.fault));
    Json::Value earlier(Json::objectValue);
    earlier["err"] = 7;
    EXPECT_TRUE(client.call("ping", nullptr, earlier));
    EXPECT_EQ(earlier["err"].asInt(), 7);
  }
}

TEST_F(rpc_transport, a_broken_transfer_fails_and_keeps_the_reply) {
  ASSERT_TRUE(server.set_fault("ping", R"({"kind":"broken","after_bytes":3})"));
  Json::Value reply(Json::objectValue);
  reply["err"] = 7;
  EXPECT_FALSE(client.call("ping", nullptr, reply));
  EXPECT_EQ(client.last_curl_result(), CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply["err"].asInt(), 7);
}

TEST_F(rpc_transport, a_closed_port_fails_with_the_error_text) {
  const int port = server.https_port();
  server.stop();
  json_rpc_client gone("127.0.0.1:" + std::to_string(port), "42");
  give_budget(gone);
  gone.set_secure(true);
  Json::Value reply;
  EXPECT_FALSE(gone.call("ping", nullptr, reply));
  EXPECT_EQ(gone.last_curl_result(), CURLE_COULDNT_CONNECT);
  EXPECT_NE(std::string(gone.last_error_text()), "");
}

// Server fields that a URL parser could read as another host than the one the allow-list
// judged: none of them makes a connection, neither at construction nor after a repoint.
TEST(rpc_server_field, smuggled_hosts_never_connect) {
  counting_listener listener;
  const std::string p = std::to_string(listener.port());
  rpc_environment_override hosts("VELQO_SERVER_HOSTS", "");
  const std::string fields[] = {
      "game.velqo.example@127.0.0.1:" + p,
      "game.velqo.example:1@127.0.0.1:" + p,
      "game.velqo.example:" + p + "@127.0.0.1:" + p,
      "game.velqo.example:x@127.0.0.1:" + p,
      "game.velqo.example:;o@127.0.0.1:" + p,
      "game.velqo.example%40127.0.0.1:" + p,
      "game.velqo.example?@127.0.0.1:" + p,
      "game.velqo.example#@127.0.0.1:" + p,
      "game.velqo.example\\@127.0.0.1:" + p,
      "game.velqo.example\t@127.0.0.1:" + p,
      "game.velqo.example @127.0.0.1:" + p,
      "game.velqo.example\r\n@127.0.0.1:" + p,
      "game.velqo.example%00@127.0.0.1:" + p,
      "[::ffff:127.0.0.1]:" + p,
      "game.velqo.example.:" + p,
      "game.velqo.example:" + p + ":" + p,
      ":" + p,
  };
  json_rpc_client moved("game.velqo.example", "s");
  for (const auto& field : fields) {
    SCOPED_TRACE(field);
    EXPECT_FALSE(is_allowed_server_host(field));
    json_rpc_client client(field, "s");
    give_budget(client);
    EXPECT_FALSE(client.base_url_allowed());
    Json::Value reply;
    EXPECT_FALSE(client.call("ping", nullptr, reply));
    moved.repoint(field, "s");
    give_budget(moved);
    EXPECT_FALSE(moved.call("ping", nullptr, reply));
    EXPECT_EQ(listener.connections(), 0);
  }

  // The listener does see a client that is allowed to reach it.
  rpc_environment_override local("VELQO_SERVER_HOSTS", "127.0.0.1");
  json_rpc_client allowed("127.0.0.1:" + p, "s");
  EXPECT_TRUE(allowed.base_url_allowed());
  allowed.set_time_limits(2000, 300);
  Json::Value reply;
  EXPECT_FALSE(allowed.call("ping", nullptr, reply));
  EXPECT_EQ(listener.connections(), 1);
}

// Replies are bounded: a body past 1 MiB and a server that goes silent fail the call instead
// of filling the memory or freezing the window, and the call's reply stays as it was.
TEST(rpc_bounds, oversized_and_silent_replies_fail) {
  rpc_environment_override stall("VELQO_RPC_STALL_TIMEOUT_MS", "700");
  rpc_game_server server;
  json_rpc_client client(server.server(), "42");
  client.set_time_limits(5000, 20000);
  client.set_namespace("VelqoLauncher");
  client.set_secure(true);
  Json::Value reply(Json::objectValue);
  reply["err"] = 7;

  // A reply of exactly 1 MiB is read; one byte more fails the call. The sizes are written out
  // here, not taken from the client, so that a changed bound shows.
  const auto reply_of_size = [](std::size_t size) {
    const std::string head = R"({"err":0,"x":")";
    const std::string tail = R"("})";
    Json::Value fault(Json::objectValue);
    fault["kind"] = "raw";
    fault["text"] = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    return Json::writeString(Json::StreamWriterBuilder(), fault);
  };
  ASSERT_TRUE(server.set_fault("ping", reply_of_size(1024 * 1024)));
  Json::Value fresh;
  EXPECT_TRUE(client.call("ping", nullptr, fresh));
  EXPECT_EQ(fresh["x"].asString().size(), 1024u * 1024u - 16u);
  ASSERT_TRUE(server.set_fault("ping", reply_of_size(1024 * 1024 + 1)));
  EXPECT_FALSE(client.call("ping", nullptr, reply));
  EXPECT_EQ(client.last_curl_result(), CURLE_WRITE_ERROR);
  EXPECT_EQ(reply["err"].asInt(), 7);

  // A server that accepts the call and then says nothing.
  ASSERT_TRUE(server.set_fault("ping", R"({"kind":"none","delay_ms":8000})"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.call("ping", nullptr, reply));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(600));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  EXPECT_EQ(client.last_curl_result(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_NE(std::string(client.last_error_text()).find("no data"), std::string::npos);
  EXPECT_EQ(reply["err"].asInt(), 7);

  // A download goes on while bytes flow, slowly, for longer than the silence it tolerates.
  server.write_file("files/slow.torrent", std::string(3000, 't'));
  ASSERT_TRUE(server.set_fault("/files/slow.torrent", R"({"kind":"slow","bytes_per_second":2000})"));
  std::ostringstream body;
  EXPECT_TRUE(file_downloads(client).download_to_stream(server.https_url("/files/slow.torrent"), body));
  EXPECT_EQ(body.str().size(), 3000u);
}

// The call started early waits, connected, until the launcher makes it; then it goes out once.
// Any other first call drops it unsent, and so does the end of the client.
TEST_F(rpc_transport, an_early_call_goes_out_only_when_it_is_made) {
  auto wait_connected = [](json_rpc_client& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!c.early_call_connected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return c.early_call_connected();
  };
  rpc_request request;
  request.add("session_id", "42");
  request.add("appname", "Launcher");

  ASSERT_TRUE(client.start_early_call("initialise", &request));
  ASSERT_TRUE(wait_connected(client));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.requests().empty());
  Json::Value reply;
  ASSERT_TRUE(client.call("initialise", &request, reply));
  EXPECT_EQ(reply["err"].asInt(), 0);
  ASSERT_TRUE(client.call("ping", nullptr, reply));
  auto lines = server.requests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].path, "/json/rgc-01-00/sid/42/VelqoLauncher/initialise/");
  EXPECT_EQ(lines[0].query, "session_id=42&appname=Launcher");
  EXPECT_EQ(lines[1].path, "/json/rgc-01-00/sid/42/VelqoLauncher/ping");

  // Another first call: the early one is dropped unsent.
  server.clear_requests();
  json_rpc_client other(server.server(), "42");
  give_budget(other);
  other.set_namespace("VelqoLauncher");
  other.set_secure(true);
  ASSERT_TRUE(other.start_early_call("initialise", &request));
  ASSERT_TRUE(wait_connected(other));
  ASSERT_TRUE(other.call("ping", nullptr, reply));
  lines = server.requests();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].path, "/json/rgc-01-00/sid/42/VelqoLauncher/ping");

  // A client that ends before its first call sends nothing.
  server.clear_requests();
  {
    json_rpc_client gone(server.server(), "42");
    gone.set_namespace("VelqoLauncher");
    gone.set_secure(true);
    ASSERT_TRUE(gone.start_early_call("initialise", &request));
    ASSERT_TRUE(wait_connected(gone));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(server.requests().empty());
}

// An early connection that fails leaves the call to connect as it always does.
TEST(rpc_early_call, a_failed_early_connection_leaves_the_call_to_connect) {
  rpc_game_server server;
  const int port = server.https_port();
  server.stop();
  json_rpc_client client("127.0.0.1:" + std::to_string(port), "42");
  give_budget(client);
  client.set_namespace("VelqoLauncher");
  client.set_secure(true);
  ASSERT_TRUE(client.start_early_call("ping", nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the early attempt fails meanwhile
  rpc_game_server again({.catalogue = {}, .extra_arguments = {"--https-port", std::to_string(port)}, .trust = true});
  ASSERT_TRUE(again.running());
  Json::Value reply;
  EXPECT_TRUE(client.call("ping", nullptr, reply));
  EXPECT_EQ(again.requests().size(), 1u);
}

// A host that is not allowed is never contacted early either.
TEST(rpc_early_call, never_for_a_host_that_is_not_allowed) {
  counting_listener listener;
  rpc_environment_override hosts("VELQO_SERVER_HOSTS", "");
  json_rpc_client client("127.0.0.1:" + std::to_string(listener.port()), "42");
  EXPECT_FALSE(client.start_early_call("ping", nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(listener.connections(), 0);
}

TEST(rpc_certificates, only_the_trusted_authority_and_the_certified_names_are_accepted) {
  rpc_game_server server;
  ASSERT_TRUE(server.running());
  // Both names the certificate holds are allowed game servers here.
  testing::rpc_environment_override hosts("VELQO_SERVER_HOSTS", "127.0.0.1,localhost");
  auto ping = [&](const std::string& address) {
    json_rpc_client client(address, "42");
    give_budget(client);
    client.set_namespace("VelqoLauncher");
    client.set_secure(true);
    Json::Value reply;
    const bool ok = client.call("ping", nullptr, reply);
    return ok ? CURLE_OK : static_cast<CURLcode>(client.last_curl_result());
  };
  const std::string port = std::to_string(server.https_port());

  EXPECT_EQ(ping("127.0.0.1:" + port), CURLE_OK);
  EXPECT_EQ(ping("localhost:" + port), CURLE_OK);
  {
    // The system's authorities alone do not know the server.
    testing::rpc_environment_override no_ca("VELQO_CA_FILE", nullptr);
    EXPECT_EQ(ping("127.0.0.1:" + port), CURLE_PEER_FAILED_VERIFICATION);
  }
  {
    // Another authority (a second server's) does not vouch for this one.
    rpc_game_server other({.catalogue = {}, .extra_arguments = {}, .trust = false});
    testing::rpc_environment_override other_ca("VELQO_CA_FILE", other.ca_file().c_str());
    EXPECT_EQ(ping("127.0.0.1:" + port), CURLE_PEER_FAILED_VERIFICATION);
  }
}

TEST(rpc_certificates, a_name_missing_from_the_certificate_is_refused) {
  rpc_game_server server({.catalogue = {}, .extra_arguments = {"--cert-names", "localhost"}, .trust = true});
  ASSERT_TRUE(server.running());
  json_rpc_client client(server.server(), "42");
  give_budget(client);
  client.set_secure(true);
  Json::Value reply;
  EXPECT_FALSE(client.call("ping", nullptr, reply));
  EXPECT_EQ(client.last_curl_result(), CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace
}  // namespace launcher
