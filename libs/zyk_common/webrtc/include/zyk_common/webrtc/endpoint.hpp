#pragma once

// The text by which one side of a WebRTC session hands its session
// description to the other, and the key under which sessions are cached.
//
//   endpoint    = "webrtc://" Base64(description JSON)
//   description = {"ice_policy":"all","sdp":"...","type":"offer"}, compact,
//                 keys sorted; "ice_policy" only without relay_only
//
// An endpoint never carries ICE candidates; they travel separately, one
// LocalIceCandidate JSON text each. Everything here is pure and bounded:
// the JSON reader refuses nesting deeper than kMaxJsonDepth.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::webrtc {

// The kind of a session description; Unspecified is one the stack has not set.
enum class SdpType { Unspecified, Offer, Pranswer, Answer, Rollback };

// "Unspecified", "offer", "pranswer", "answer", "rollback".
std::string_view sdp_type_name(SdpType type);

struct SessionDescription {
  SdpType type = SdpType::Unspecified;
  std::string sdp;
  friend bool operator==(const SessionDescription&, const SessionDescription&) = default;
};

inline constexpr std::string_view kEndpointScheme = "webrtc://";
// Longer endpoints still work, but a peer reached over UDP may never get them.
inline constexpr size_t kEndpointUdpBudget = 1024;
inline constexpr size_t kMaxJsonDepth = 16;

// The description JSON inside an endpoint ("" for "webrtc://" alone), or
// an InvalidInput error: "Invalid WebRTC endpoint format", "Failed to
// decode Base64 SDP" or "Failed to convert decoded bytes to UTF-8".
zyk::Result<std::string> parse_webrtc_endpoint(std::string_view endpoint);

// Reads a description JSON text: an object with "type" and "sdp" (members
// in any order, others ignored) or the array [type, sdp].
zyk::Result<SessionDescription> read_session_description(std::string_view json);

// The description's text rebuilt for an endpoint: candidate and
// end-of-candidates lines left out, every line ended by CR LF.
std::string endpoint_sdp_text(std::string_view sdp);

// The compact description JSON that an endpoint carries.
std::string session_description_json(const SessionDescription& description, bool relay_only);

// "webrtc://" + Base64 of session_description_json() over the rebuilt text.
zyk::Result<std::string> webrtc_endpoint_from_sdp(const SessionDescription& description, bool relay_only);

// The session key: the value of the first valued "fingerprint" attribute at
// session level, else of the first "application" section that has one;
// "SDP fingerprint attribute not found" otherwise.
zyk::Result<std::string> sdp_fingerprint_key(std::string_view sdp);

// One locally gathered candidate as the peer gets it:
// {"candidate":"candidate:...","sdpMid":"","sdpMLineIndex":0,"usernameFragment":null}
// `attribute` is the candidate in its SDP attribute form, "candidate:" included.
std::string local_ice_candidate_json(std::string_view attribute);

// The "candidate" member of a candidate JSON text in the form above (other
// members may differ); an InvalidInput error for anything else, among them
// a value that does not begin "candidate:" or holds a line break.
zyk::Result<std::string> read_ice_candidate_json(std::string_view json);

}  // namespace zyk_common::webrtc
