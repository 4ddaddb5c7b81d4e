// Questions about the local (Unix domain) sockets of the command channel that only the system
// can answer.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher::platform {

// True when a socket address can hold the path in full (the system's limit is about 100 bytes).
[[nodiscard]] bool fits_local_socket_address(std::wstring_view path);
// True when the process at the other end of the connected local socket runs as this user.
// False when it runs as anyone else, or when the system cannot tell.
[[nodiscard]] bool socket_peer_is_this_user(std::intptr_t socket);
// Keeps a descriptor from being inherited by the programs the launcher starts (the game).
void keep_from_children(std::intptr_t descriptor);

}  // namespace launcher::platform
