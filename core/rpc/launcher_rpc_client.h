// The launcher's calls on the game server (name an application and learn its current package,
// keep the session alive, ask for a patch or a file-check package) and the record their replies
// fill. It holds the file downloads (rpc/file_downloads), which go over its connection.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <string>

#include "rpc/file_downloads.h"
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
  void set_log(log_file* log) {
    log_ = log;
    files.set_log(log);
  }

  // The file downloads, over this client's connection.
  file_downloads files;

  application_record record;
  Json::Value initialise_reply;
  Json::Value patch_reply;
  Json::Value filecheck_reply;

 private:
  void log_message(int level, const std::wstring& text);
  log_file* log_;
};

}  // namespace launcher
