#pragma once

#include <sys/types.h>

#include <cstdint>

#include <result/result.hpp>

namespace platform {

// Who is at the other end of a connected local (Unix-domain) stream socket.
struct PeerIdentity {
  uint32_t uid = 0;
  pid_t pid = 0;
  bool operator==(const PeerIdentity&) const = default;
};

// The credentials of a connected socket's peer, as the kernel recorded them:
// for the side that connected, the listener's as of its listen(); for the
// side that accepted, the connecting process's as of its connect(). A peer
// cannot forge them.
class PeerCredentials {
 public:
  virtual ~PeerCredentials() = default;
  // `fd` stays the caller's; nothing is read from or written to it.
  virtual zyk::Result<PeerIdentity> peer_of(int fd) = 0;
};

// getsockopt(SOL_SOCKET, SO_PEERCRED).
class LinuxPeerCredentials final : public PeerCredentials {
 public:
  zyk::Result<PeerIdentity> peer_of(int fd) override;
};

}  // namespace platform
