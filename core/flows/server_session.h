// The server's session as the launch URL names it: written once by start-up when it splits the
// URL (application_core::parse_command_line); every other flow only reads it.
#pragma once

#include <string>

namespace launcher {

struct server_session {
  // The launch URL as it was given, and its three parts.
  std::wstring start_url;
  std::string server_host;
  std::string session_id;
  std::string url_application;
};

}  // namespace launcher
