#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include <platform/peer_credentials.hpp>

namespace platform::fake {

// Answers a set identity for every socket (or fails), whoever is really at
// the other end, and records the descriptors it was asked about. With no
// identity set it asks the kernel, like the Linux implementation.
class FakePeerCredentials final : public PeerCredentials {
 public:
  FakePeerCredentials() = default;
  explicit FakePeerCredentials(PeerIdentity identity) : identity_(identity) {}

  void set_identity(std::optional<PeerIdentity> identity);
  void set_uid(uint32_t uid);
  // Every later call fails with this errno.
  void fail_with(int os_errno);

  zyk::Result<PeerIdentity> peer_of(int fd) override;
  std::vector<int> asked() const;

 private:
  mutable std::mutex mutex_;
  std::optional<PeerIdentity> identity_;
  int failure_ = 0;
  std::vector<int> asked_;
};

}  // namespace platform::fake
