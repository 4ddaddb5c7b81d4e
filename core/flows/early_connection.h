// The launcher's first server call, started at the beginning of the process: its connection and
// TLS handshake are made while the window is being built, and the call itself goes out only
// when start-up makes it.
#pragma once

#include <memory>
#include <string>

namespace launcher {

class launcher_rpc_client;

// From the process's arguments: when there is exactly one argument, a launch URL whose fields
// split, whose application is a plain name and whose server is an allowed game server, a client
// for that server and session starts the first initialise call of start-up early. Nothing
// happens otherwise, nothing when another launcher of this user runs (this one will hand its URL
// over), and nothing when VELQO_EARLY_CONNECTION is "0".
void start_early_connection(int argc, const char* const* argv);

// The early client when it was made for this server and session; empty otherwise (an early
// client for anything else is dropped with its waiting call unsent).
[[nodiscard]] std::unique_ptr<launcher_rpc_client> take_early_client(const std::string& server,
                                                                     const std::string& session_id);

}  // namespace launcher
