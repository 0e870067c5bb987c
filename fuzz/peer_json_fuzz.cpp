// Any JSON into the peer record's readers: a record either fails with an
// error or survives toJson -> fromJson unchanged.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/core/json.hpp"
#include "ui/models/peer_model.hpp"

namespace {

void peerJsonCheck(bool ok) {
  if (!ok) std::abort();
}

// A reader that fails is an accepted outcome, so it returns early. On success the first toJson
// output is the reference: reading it back must work and must write exactly the same JSON.
void peerJsonRoundTrip(const zyk::Result<ui::PeerPtr>& r) {
  if (!r) return;
  const ui::Json full = (*r)->toJson();
  auto back = ui::Peer::fromJson(full);
  peerJsonCheck(back.ok());
  peerJsonCheck((*back)->toJson() == full);
  // The group cache form is held only to loginName, so other members it might not carry cannot
  // abort here.
  auto cached = ui::Peer::fromGroupCacheJson((*r)->toGroupCacheJson());
  peerJsonCheck(cached.ok() && (*cached)->loginName == (*r)->loginName);
  peerJsonCheck((*r)->toCustomJson(true).size() == 7 && (*r)->toCustomJson(false).size() == 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = ui::readJson(std::string_view(reinterpret_cast<const char*>(data), size), 1 << 20);
  if (!parsed) return 0;
  peerJsonRoundTrip(ui::Peer::fromJson(*parsed));
  // Both readers get the same parsed value, and a failure in one does not skip the other.
  peerJsonRoundTrip(ui::Peer::fromGroupCacheJson(*parsed));
  return 0;
}
