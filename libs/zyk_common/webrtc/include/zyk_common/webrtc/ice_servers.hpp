#pragma once

// The ICE server list of a new peer connection, read from the option
// "ice-servers", and the address filter of candidate gathering.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zyk_common/build_settings.hpp>

namespace zyk_common::webrtc {

struct IceServer {
  std::vector<std::string> urls;  // scheme ":" host ":" port
  std::string username;           // empty for STUN
  std::string credential;         // empty for STUN
  friend bool operator==(const IceServer&, const IceServer&) = default;
};

// The four public STUN servers of the fallback entry.
using build_settings::default_stun_urls;

// The comma-separated option text as a server list. Never fails: unusable
// items are skipped, some with a warning under zyk_common::webrtc (user
// info shown as "user:***@"). When no "stun"/"stuns" URL remains, the
// fallback entry goes first.
std::vector<IceServer> parse_ice_servers(std::string_view option);

// Whether candidates may be gathered on `address` (4 or 16 bytes, network
// order): every IPv4 address; IPv6 except the link-local block fe80::/10.
bool accept_candidate_ip(std::span<const uint8_t> address);

}  // namespace zyk_common::webrtc
