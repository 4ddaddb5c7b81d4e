// Test fixture: the substitute game server (velqo-game-server) started on 127.0.0.1 with a fresh
// authority, a catalogue and a root folder of its own, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace launcher::testing {

struct rpc_server_options {
  // The catalogue file's text (see tools/game-server/README.md); empty: default_catalogue().
  std::string catalogue;
  // Further command-line arguments for the server.
  std::vector<std::string> extra_arguments;
  // Trust the server's authority (VELQO_CA_FILE) and its host (VELQO_SERVER_HOSTS=127.0.0.1)
  // while the fixture lives; the previous values come back afterwards.
  bool trust = true;
};

// One line of the server's request log.
struct rpc_request_line {
  std::string method;
  std::string path;
  std::string query;
};

class rpc_game_server {
 public:
  explicit rpc_game_server(rpc_server_options options = {});
  ~rpc_game_server();
  rpc_game_server(const rpc_game_server&) = delete;
  rpc_game_server& operator=(const rpc_game_server&) = delete;

  // "Fenwix" 2009033101 (patch from 2009030101, file check of 2009033101) and "Launcher" 144.
  static std::string default_catalogue();

  [[nodiscard]] bool running() const { return pid_ > 0 && https_port_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] int https_port() const { return https_port_; }
  [[nodiscard]] int http_port() const { return http_port_; }
  // "127.0.0.1:PORT" of the HTTPS listener, as a launch URL names the server.
  [[nodiscard]] std::string server() const;
  [[nodiscard]] std::string https_url(const std::string& path) const;
  [[nodiscard]] std::string http_url(const std::string& path) const;
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }
  [[nodiscard]] std::filesystem::path root() const { return folder_ / "root"; }
  [[nodiscard]] std::filesystem::path ca_file() const { return folder_ / "ca.pem"; }

  // A static file below the root ("files/x.torrent").
  void write_file(const std::string& relative, const std::string& content) const;
  // A file of `size` zero bytes (sparse, so that large ones cost no disk).
  void write_sparse_file(const std::string& relative, std::uint64_t size) const;

  [[nodiscard]] std::vector<rpc_request_line> requests() const;
  // The requests in order: a JSON call by its method name ("initialise/"), a file by its path.
  [[nodiscard]] std::vector<std::string> request_names() const;
  void clear_requests() const;

  // Control endpoint: a fault for a method name or a file path (JSON text; "null" removes it).
  bool set_fault(const std::string& target, const std::string& fault_json) const;
  bool clear_faults() const;
  // The body bytes that went out in the latest streamed reply to a method or path (0: none).
  [[nodiscard]] std::uint64_t sent(const std::string& target) const;
  bool replace_catalogue(const std::string& catalogue_json) const;

  // SIGTERM, then SIGKILL when it has not ended within the budget.
  void stop();

 private:
  bool post(const std::string& path, const std::string& body, std::string* reply = nullptr) const;
  void restore_environment();

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
  bool trusted_ = false;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_environment_;
};

// Sets an environment variable for the lifetime of the object.
class rpc_environment_override {
 public:
  rpc_environment_override(const char* name, const char* value);
  ~rpc_environment_override();
  rpc_environment_override(const rpc_environment_override&) = delete;
  rpc_environment_override& operator=(const rpc_environment_override&) = delete;

 private:
  std::string name_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace launcher::testing
