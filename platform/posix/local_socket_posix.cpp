#include "platform/local_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"

namespace launcher::platform {

bool fits_local_socket_address(std::wstring_view path) {
  // The path and its terminating NUL must fit; a longer one would be cut off or refused.
  return to_native(path).size() < sizeof(sockaddr_un::sun_path);
}

bool socket_peer_is_this_user(std::intptr_t socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof credentials) {
    return false;
  }
  return credentials.uid == ::geteuid();
}

void keep_from_children(std::intptr_t descriptor) {
  const int fd = static_cast<int>(descriptor);
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace launcher::platform
