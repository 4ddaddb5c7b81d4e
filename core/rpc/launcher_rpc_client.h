// The launcher's calls on the game server (name an application and learn its current package,
// keep the session alive, ask for a patch or a file-check package, fetch files) and the record
// their replies fill.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

#include "rpc/json_rpc_client.h"
#include "rpc/rpc_replies.h"

namespace launcher {

class log_file;

class launcher_rpc_client : public json_rpc_client {
 public:
  // Namespace "VelqoLauncher" over https. Log lines go to `log` when given.
  launcher_rpc_client(const std::string& server, const std::string& session_id, log_file* log = nullptr);

  // The current package of the application; fills version, torrent_url, executable and size.
  [[nodiscard]] bool initialise(const std::string& application);
  // Starts the initialise call of `application` early (json_rpc_client::start_early_call): the
  // first `initialise` of that application then goes out on a connection that is ready.
  bool start_early_initialise(const std::string& application, std::function<bool()> go_ahead = nullptr);
  // Keeps the session alive: the server's "err", or 24 when the transfer failed.
  int ping();
  // A patch from the installed version; fills target_version, patch_torrent_url and patch_size.
  [[nodiscard]] bool patch(std::int32_t client_version, const std::string& application);
  // The file-check package of the installed version; fills filecheck_torrent_url and filecheck_size.
  [[nodiscard]] bool filecheck(std::int32_t client_version, const std::string& application);
  // Synchronous downloads with their log lines.
  [[nodiscard]] bool download_torrent(const std::string& url, const std::string& local_path);
  // A torrent file larger than the torrent session would load is refused as it arrives.
  [[nodiscard]] bool download_file(const std::string& url, const std::string& local_path, std::uint64_t max_bytes = 0);

  void set_log(log_file* log) { log_ = log; }

  application_record record;
  Json::Value initialise_reply;
  Json::Value patch_reply;
  Json::Value filecheck_reply;

 private:
  void log_message(int level, const std::wstring& text);
  log_file* log_;
};

}  // namespace launcher
