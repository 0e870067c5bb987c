/*
 * Returns a preset collection of root certificates and counts the requests.
 */
#include <platform/fake/fake_tls_trust.hpp>

namespace platform::fake {

void FakeRootCertificates::set(RootCertificates roots) {
  std::lock_guard lock(mutex_);
  roots_ = std::move(roots);
}

// Replaces the whole collection with one source labeled "fake"; the text is not parsed here.
void FakeRootCertificates::set_pem(std::string pem) {
  RootCertificates roots;
  roots.sources.push_back({"fake", std::move(pem)});
  set(std::move(roots));
}

int FakeRootCertificates::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

RootCertificates FakeRootCertificates::answer() {
  std::lock_guard lock(mutex_);
  ++calls_;
  return roots_;
}

}  // namespace platform::fake
