#include "zyk_common/webrtc/endpoint.hpp"

#include <gtest/gtest.h>

#include <zyk_common/base64.hpp>

namespace zyk_common::webrtc {
namespace {

// An offer as a stack writes it: LF line ends, candidates, no final LF.
constexpr std::string_view kOfferSdp =
    "v=0\n"
    "o=- 1 2 IN IP4 127.0.0.1\n"
    "s=-\n"
    "t=0 0\n"
    "a=fingerprint:sha-256 AA:BB\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host\n"
    "a=end-of-candidates\n"
    "a=sctp-port:5000";

std::string decoded_json(const std::string& endpoint) {
  auto json = parse_webrtc_endpoint(endpoint);
  EXPECT_TRUE(json.ok());
  return json.ok() ? *json : std::string();
}

TEST(WebRtcEndpoint, WrittenEndpointDropsCandidatesEndsLinesWithCrLfAndReadsBack) {
  SessionDescription offer{SdpType::Offer, std::string(kOfferSdp)};
  const std::string expected_sdp =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=fingerprint:sha-256 AA:BB\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n";
  struct Case {
    bool relay_only;
    std::string json;
  } cases[] = {
      {false, R"({"ice_policy":"all","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n)"
              R"(a=fingerprint:sha-256 AA:BB\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n)"
              R"(a=sctp-port:5000\r\n","type":"offer"})"},
      {true, R"({"sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n)"
             R"(a=fingerprint:sha-256 AA:BB\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n)"
             R"(a=sctp-port:5000\r\n","type":"offer"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relay_only);
    auto endpoint = webrtc_endpoint_from_sdp(offer, c.relay_only);
    ASSERT_TRUE(endpoint.ok());
    EXPECT_TRUE(endpoint->starts_with("webrtc://"));
    std::string json = decoded_json(*endpoint);
    EXPECT_EQ(json, c.json);
    auto back = read_session_description(json);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(back->type, SdpType::Offer);
    EXPECT_EQ(back->sdp, expected_sdp);
  }
  // CR LF input and LF input rebuild the same; an unset kind is written as such.
  SessionDescription crlf{SdpType::Unspecified, expected_sdp};
  EXPECT_EQ(read_session_description(decoded_json(*webrtc_endpoint_from_sdp(crlf, true)))->sdp, expected_sdp);
  EXPECT_TRUE(decoded_json(*webrtc_endpoint_from_sdp(crlf, true)).ends_with(R"("type":"Unspecified"})"));
}

TEST(WebRtcEndpoint, BadEndpointTextsGiveTheirErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"one slash", "webrtc:/x", "Invalid WebRTC endpoint format"},
      {"eight bytes", "webrtc:/", "Invalid WebRTC endpoint format"},
      {"empty", "", "Invalid WebRTC endpoint format"},
      {"other scheme", "https://eyJ0", "Invalid WebRTC endpoint format"},
      {"not base64", "webrtc://abc", "Failed to decode Base64 SDP"},
      {"padding left out", "webrtc://" + base64_encode(std::string_view("ab")).substr(0, 3),
       "Failed to decode Base64 SDP"},
      {"superfluous padding", "webrtc://QUJD====", "Failed to decode Base64 SDP"},
      {"non-zero trailing bits", "webrtc://QR==", "Failed to decode Base64 SDP"},
      {"trailing text", "webrtc://QQ==x", "Failed to decode Base64 SDP"},
      {"not UTF-8", "webrtc://" + base64_encode(std::string_view("\xff\xfe", 2)),
       "Failed to convert decoded bytes to UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_webrtc_endpoint(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_EQ(*parse_webrtc_endpoint("webrtc://"), "");
  EXPECT_EQ(*parse_webrtc_endpoint("webrtc://QQ=="), "A");
}

TEST(WebRtcEndpoint, DescriptionReaderTakesAnyOrderExtrasAndTheArrayForm) {
  struct Case {
    const char* json;
    SdpType type;
  } good[] = {
      {R"({"type":"answer","ice_policy":"relay","sdp":"v=0\r\n","extra":[1,{"a":2}]})", SdpType::Answer},
      {R"({"sdp":"v=0\r\n","type":"pranswer"})", SdpType::Pranswer},
      {R"(["rollback","v=0\r\n"])", SdpType::Rollback},
      {R"({"sdp":"v=0\r\n","type":"Unspecified"})", SdpType::Unspecified},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.json);
    auto r = read_session_description(c.json);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->sdp, "v=0\r\n");
  }
  std::string deep =
      R"({"type":"offer","sdp":"v=0","x":)" + std::string(40, '[') + std::string(40, ']') + "}";
  for (std::string bad :
       {std::string(R"({"sdp":"v=0"})"), std::string(R"({"type":"offer"})"),
        std::string(R"({"type":"Offer","sdp":"v=0"})"), std::string(R"({"type":1,"sdp":"v=0"})"),
        std::string(R"(["offer"])"), std::string("{"), std::string("null"), deep, std::string(100000, '[')}) {
    SCOPED_TRACE(bad.substr(0, 60));
    EXPECT_FALSE(read_session_description(bad).ok());
  }
}

TEST(WebRtcEndpoint, FingerprintKeyRules) {
  struct Case {
    const char* name;
    const char* sdp;
    const char* key;  // nullptr: "SDP fingerprint attribute not found"
  } cases[] = {
      {"session level",
       "v=0\r\na=fingerprint:sha-256 11:22\r\nm=application 9 x y\r\na=fingerprint:sha-256 33\r\n",
       "sha-256 11:22"},
      {"valueless session attribute falls through",
       "v=0\r\na=fingerprint\r\na=fingerprint:sha-256 99\r\nm=audio 9 x 0\r\na=fingerprint:sha-256 AU\r\n"
       "m=application 9 x y\r\na=fingerprint:sha-256 AP\r\n",
       "sha-256 AP"},
      {"first valued application section",
       "v=0\r\nm=application 9 x y\r\na=fingerprint\r\nm=application 9 x y\r\n"
       "a=fingerprint:sha-1 01\r\n",
       "sha-1 01"},
      {"audio only", "v=0\r\nm=audio 9 x 0\r\na=fingerprint:sha-256 AU\r\n", nullptr},
      {"first of two session fingerprints",
       "v=0\na=fingerprint:sha-256 FIRST\na=fingerprint:sha-256 SECOND\n", "sha-256 FIRST"},
      {"none", "v=0\r\ns=-\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = sdp_fingerprint_key(c.sdp);
    if (c.key) {
      ASSERT_TRUE(r.ok()) << r.error().text;
      EXPECT_EQ(*r, c.key);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text, "SDP fingerprint attribute not found");
    }
  }
  for (const char* unreadable : {"", "x", "s=-\r\nv=0\r\n", "v=0\r\nno equals sign\r\n"}) {
    auto r = sdp_fingerprint_key(unreadable);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text, "SDP fingerprint attribute not found");
  }
}

TEST(WebRtcEndpoint, CandidateJsonIsExactAndReadsBack) {
  std::string json = local_ice_candidate_json("candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host");
  EXPECT_EQ(
      json,
      R"({"candidate":"candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host","sdpMid":"","sdpMLineIndex":0,)"
      R"("usernameFragment":null})");
  EXPECT_EQ(*read_ice_candidate_json(json), "candidate:1 1 udp 2130706431 127.0.0.1 5000 typ host");
  for (const char* bad : {R"({"candidate":"1 1 udp"})", R"({"candidate":"candidate:1\r\na=x"})",
                          R"({"sdpMid":""})", R"({"candidate":5})", R"("candidate:1")", "{"}) {
    SCOPED_TRACE(bad);
    auto r = read_ice_candidate_json(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace zyk_common::webrtc
