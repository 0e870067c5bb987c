#include "zyk_common/webrtc/ice_servers.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

namespace zyk_common::webrtc {
namespace {

using zyk_common::log::Level;

IceServer fallback() {
  auto urls = default_stun_urls();
  return IceServer{{urls.begin(), urls.end()}, {}, {}};
}

IceServer stun(std::string url) { return IceServer{{std::move(url)}, {}, {}}; }

TEST(IceServers, FallbackHasFourStunServersOnTheirPorts) {
  auto urls = default_stun_urls();
  EXPECT_EQ(urls[0], "stun:stun1.invalid:3478");
  EXPECT_EQ(urls[1], "stun:stun2.invalid:19302");
  EXPECT_EQ(urls[2], "stun:stun3.invalid:3478");
  EXPECT_EQ(urls[3], "stun:stun4.invalid:443");
}

TEST(IceServers, ItemsGiveServersOrWarnings) {
  struct Case {
    const char* name;
    const char* option;
    std::vector<IceServer> servers;
    std::vector<std::string> warnings;
  } cases[] = {
      {"empty option", "", {fallback()}, {}},
      {"TURN in authority form",
       " turn://al%40ice:p%3Ass@relay.example:3479?transport=udp ",
       {fallback(), IceServer{{"turn:relay.example:3479"}, "al@ice", "p:ss"}},
       {}},
      {"stun without port", "stun:stun.example", {stun("stun:stun.example:3478")}, {}},
      {"stun with port and plus", "STUN:stun.example:+19302", {stun("stun:stun.example:19302")}, {}},
      {"port out of range",
       "stun:stun.example:70000",
       {fallback()},
       {"Ignoring ICE server stun:stun.example:70000: invalid port"}},
      {"empty port", "stun:h:", {fallback()}, {"Ignoring ICE server stun:h:: invalid port"}},
      {"bare IPv6",
       "stun:2001:db8::1",
       {fallback()},
       {"Ignoring ICE server stun:2001:db8::1: bracket IPv6 literals as [addr]:port"}},
      {"bracketed IPv6",
       "stun:[2001:db8::1]:5349, stun:[::1]x, stuns:[::2]:bad",
       {stun("stun:[2001:db8::1]:5349"), stun("stun:[::1]:3478"), stun("stuns:[::2]:3478")},
       {}},
      {"unclosed bracket", "stun:[::1", {fallback()}, {}},
      {"TURN without //",
       "turn:user:pass@relay.example",
       {fallback()},
       {"Ignoring ICE server turn:user:***@relay.example: invalid port"}},
      {"TURN host only",
       "turn:relay.example:3478",
       {fallback()},
       {"Ignoring TURN server without credentials: turn:relay.example:3478 (use "
        "turn://user:pass@host:port)"}},
      {"TURN without password",
       "turns://user@relay.example",
       {fallback()},
       {"Ignoring TURN server without credentials: turns:relay.example:3478 (use "
        "turns://user:pass@host:port)"}},
      {"web address and junk skipped quietly",
       "https://example.com, ,nonsense,stun:,stun://user@:1",
       {fallback()},
       {}},
      {"query and fragment dropped",
       "stun:a.example:1?transport=tcp,stuns:b.example#x",
       {stun("stun:a.example:1"), stun("stuns:b.example:3478")},
       {}},
      {"only TURN gets the fallback first",
       "stun:s.example,turn://u:p@t.example",
       {stun("stun:s.example:3478"), IceServer{{"turn:t.example:3478"}, "u", "p"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    EXPECT_EQ(parse_ice_servers(c.option), c.servers);
    EXPECT_EQ(capture.messages(Level::Warn), c.warnings);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "zyk_common::webrtc");
  }
}

TEST(IceServers, CredentialsNeverReachTheLog) {
  test_support::LogCapture capture;
  parse_ice_servers("turn:alice:s3cret@h:1:2, turns:bob:t0p@:1, stun:carol:pw@[::1:x");
  for (const std::string& m : capture.messages()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
}

TEST(IceServers, LinkLocalIpv6IsNeverGathered) {
  struct Case {
    std::vector<uint8_t> address;
    bool accepted;
  } cases[] = {
      {{169, 254, 1, 1}, true},
      {{127, 0, 0, 1}, true},
      {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0xfd, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(accept_candidate_ip(c.address), c.accepted) << int(c.address[1]);
}

}  // namespace
}  // namespace zyk_common::webrtc
