/*
 * Asks the kernel, through SO_PEERCRED, which user and process are at the other end of a connected
 * Unix socket.
 */
#include <platform/peer_credentials.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace platform {

zyk::Result<PeerIdentity> LinuxPeerCredentials::peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    // Saved first, since building the message may change errno.
    int err = errno;
    return zyk::os_error(err, std::string("peer credentials: ") + std::strerror(err));
  }
  return PeerIdentity{static_cast<uint32_t>(cred.uid), cred.pid};
}

}  // namespace platform
