/*
 * Reports the identity behind a socket from a preset one, from a forced error or, with neither
 * set, from the real Linux query.
 */
#include <platform/fake/fake_peer_credentials.hpp>

#include <cstring>
#include <string>

namespace platform::fake {

void FakePeerCredentials::set_identity(std::optional<PeerIdentity> identity) {
  std::lock_guard lock(mutex_);
  identity_ = identity;
}

void FakePeerCredentials::set_uid(uint32_t uid) {
  std::lock_guard lock(mutex_);
  // Keeps the other fields of an identity set earlier.
  PeerIdentity identity = identity_.value_or(PeerIdentity{});
  identity.uid = uid;
  identity_ = identity;
}

void FakePeerCredentials::fail_with(int os_errno) {
  std::lock_guard lock(mutex_);
  failure_ = os_errno;
}

zyk::Result<PeerIdentity> FakePeerCredentials::peer_of(int fd) {
  std::optional<PeerIdentity> identity;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(fd);
    // A forced failure wins over a preset identity; setting it to 0 turns it off.
    if (failure_ != 0)
      return zyk::os_error(failure_, std::string("peer credentials: ") + std::strerror(failure_));
    identity = identity_;
  }
  if (identity) return *identity;
  return LinuxPeerCredentials().peer_of(fd);
}

std::vector<int> FakePeerCredentials::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

}  // namespace platform::fake
