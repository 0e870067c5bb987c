/*
 * Maps the cached certificate decision for a URL to a three-way choice, and guards one
 * process-wide trust value with a mutex.
 */
#include <zyks_http/tls_choice.hpp>

#include <mutex>
#include <utility>

namespace libpallorin::zyks_http {

namespace {

struct TrustSlot {
  std::mutex mutex;
  zyk_common::verifier::TlsTrust trust;
};

// The slot is never deleted, so code running during static destruction can still lock it.
TrustSlot& trust_slot() {
  static auto* slot = new TrustSlot();
  return *slot;
}

}  // namespace

AcceptChoice cached_accept_choice(std::string_view url) {
  auto cached = get_cached_accept_invalid_cert(url);
  // No cached entry stays distinct from a cached refusal.
  if (!cached) return AcceptChoice::Undecided;
  return *cached ? AcceptChoice::Yes : AcceptChoice::No;
}

zyk_common::verifier::TlsTrust tls_trust() {
  auto& slot = trust_slot();
  std::lock_guard lock(slot.mutex);
  return slot.trust;
}

void set_tls_trust(zyk_common::verifier::TlsTrust trust) {
  auto& slot = trust_slot();
  std::lock_guard lock(slot.mutex);
  slot.trust = std::move(trust);
}

}  // namespace libpallorin::zyks_http
