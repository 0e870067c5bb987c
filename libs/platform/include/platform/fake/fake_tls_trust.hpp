#pragma once

#include <mutex>

#include <platform/tls_trust.hpp>

namespace platform::fake {

// Either trust seam, answering what the test put in; empty at first (no
// roots). Counts the calls.
class FakeRootCertificates final : public TrustSettings, public SystemTlsStore {
 public:
  void set(RootCertificates roots);
  // One source holding `pem`.
  void set_pem(std::string pem);
  int calls() const;

  RootCertificates trusted_tls_roots() override { return answer(); }
  RootCertificates system_tls_roots() override { return answer(); }

 private:
  RootCertificates answer();
  mutable std::mutex mutex_;
  RootCertificates roots_;
  int calls_ = 0;
};

}  // namespace platform::fake
