// The "ice-servers" option never makes the reader fail: whatever the text,
// the list holds only STUN and TURN URLs of the form scheme:host:port, TURN
// entries carry credentials, and a STUN server comes first.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/webrtc/ice_servers.hpp>

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zyk_common::webrtc;
  auto servers = parse_ice_servers(std::string_view(reinterpret_cast<const char*>(data), size));
  check(!servers.empty());
  check(servers[0].urls[0].starts_with("stun:") || servers[0].urls[0].starts_with("stuns:"));
  for (const IceServer& s : servers) {
    for (const std::string& url : s.urls) {
      bool turn = url.starts_with("turn:") || url.starts_with("turns:");
      check(turn || url.starts_with("stun:") || url.starts_with("stuns:"));
      check(url.find('?') == std::string::npos && url.find('#') == std::string::npos);
      if (turn) check(!s.username.empty() && !s.credential.empty());
    }
  }
  return 0;
}
