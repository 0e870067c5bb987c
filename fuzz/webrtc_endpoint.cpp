// Endpoint texts, description JSON, SDP and candidate JSON from outside:
// every reader gives a value or a clear error, the JSON reader stays within
// its depth bound, and what reads back writes back the same.
//
// Input: byte 0 picks what the rest is (even: an endpoint text, odd: a
// description JSON text); the rest is also read as an SDP and as candidate
// JSON, and as the peer's data session.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <zyk_common/webrtc/endpoint.hpp>
#include <zyk_common/webrtc/sdp.hpp>

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common::webrtc;
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string json;
  if (data[0] % 2 == 0) {
    auto parsed = parse_webrtc_endpoint(rest);
    if (!parsed.ok()) {
      check(!parsed.error().text.empty());
      return 0;
    }
    json = std::move(parsed).value();
  } else {
    json = std::string(rest);
  }
  auto description = read_session_description(json);
  if (description.ok()) {
    (void)sdp_fingerprint_key(description->sdp);
    bool relay_only = data[0] & 2;
    auto endpoint = webrtc_endpoint_from_sdp(*description, relay_only);
    check(endpoint.ok());
    auto again = read_session_description(*parse_webrtc_endpoint(*endpoint));
    check(again.ok());
    check(again->type == description->type);
    check(again->sdp == endpoint_sdp_text(description->sdp));
    check(endpoint_sdp_text(again->sdp) == again->sdp);
  }
  (void)sdp_fingerprint_key(rest);
  if (auto parsed = sdp::parse(rest); parsed.ok()) {
    auto peer = sdp::read_data_session(*parsed);
    if (peer.ok()) {
      auto again = sdp::parse(sdp::write_data_session(*peer, 1));
      check(again.ok());
      auto reread = sdp::read_data_session(*again);
      check(reread.ok() && *reread == *peer);
    }
  }
  auto candidate = read_ice_candidate_json(rest);
  if (candidate.ok()) {
    check(candidate->starts_with("candidate:"));
    check(*read_ice_candidate_json(local_ice_candidate_json(*candidate)) == *candidate);
  }
  return 0;
}
