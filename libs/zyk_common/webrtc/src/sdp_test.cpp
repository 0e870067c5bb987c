/*
 * Checks the SDP writer, parser and reader together with the two helpers that take SDP text,
 * sdp_fingerprint_key and endpoint_sdp_text. One test sends a written session back through parse
 * and read_data_session, another feeds hand-written peer text and a table of damaged variants, and
 * the last covers the sctpmap form. The damaged variants are mostly edits of the writer's own
 * output, so they depend on its exact wording and on the defaults of DataSession.
 */
#include "zyk_common/webrtc/sdp.hpp"

#include <gtest/gtest.h>

#include "zyk_common/webrtc/endpoint.hpp"
#include "zyk_common/webrtc/webrtc_stream.hpp"

namespace zyk_common::webrtc::sdp {
namespace {

// The mid, SCTP port and maximum message size are left at their defaults, which the edits further
// down search for as 5000 and 65536.
DataSession offer_side() {
  DataSession s;
  s.ice_ufrag = "Uf1x";
  s.ice_pwd = "pw0123456789012345678901";
  s.fingerprint = "sha-256 01:23:45";
  s.setup = "actpass";
  return s;
}

TEST(Sdp, WrittenDataSessionReadsBackAndKeysTheSession) {
  DataSession s = offer_side();
  std::string text = write_data_session(s, 42);
  EXPECT_TRUE(text.starts_with("v=0\r\no=- 42 2 IN IP4 127.0.0.1\r\n"));
  EXPECT_NE(text.find("\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"), std::string::npos);
  // The writer announces trickled candidates but puts none in the text.
  EXPECT_EQ(text.find("a=candidate"), std::string::npos);
  // A peer may send messages as large as advertised: no more than the
  // stream's read window takes.
  EXPECT_NE(text.find("\r\na=max-message-size:" + std::to_string(kReadWindow) + "\r\n"), std::string::npos);
  auto parsed = parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  auto back = read_data_session(*parsed);
  ASSERT_TRUE(back.ok()) << back.error().text;
  // Compares the whole struct, so the fields left at their defaults have to survive the round trip
  // too.
  EXPECT_EQ(*back, s);
  EXPECT_EQ(*sdp_fingerprint_key(text), "sha-256 01:23:45");
  // An endpoint keeps every line of it.
  EXPECT_EQ(endpoint_sdp_text(text), text);
}

TEST(Sdp, PeerSessionsWithMediaSectionsAndSessionLevelAttributes) {
  // Media sections before the data section are skipped; ICE and DTLS
  // attributes may sit at session level; defaults apply when absent.
  const char* peer =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "a=ice-ufrag:SESS\r\na=ice-pwd:sessionpassword0123456\r\na=fingerprint:sha-256 AA\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:AUDIO\r\na=setup:passive\r\n"
      "m=application 9 DTLS/SCTP 5000\r\na=setup:active\r\na=mid:data\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=setup:passive\r\na=mid:1\r\n"
      "a=sctp-port:6000\r\n";
  // The parsed description is a temporary that lives only until the end of this statement; the
  // result owns copies of its strings.
  auto back = read_data_session(*parse(peer));
  ASSERT_TRUE(back.ok()) << back.error().text;
  // Comes from the session level, since the chosen section has no ufrag of its own. The audio
  // section's "AUDIO" must not leak in.
  EXPECT_EQ(back->ice_ufrag, "SESS");
  EXPECT_EQ(back->fingerprint, "sha-256 AA");
  // The first application section says "active", but it has neither the protocol name nor an
  // sctpmap, so the second one supplies setup, mid and port.
  EXPECT_EQ(back->setup, "passive");
  EXPECT_EQ(back->mid, "1");
  EXPECT_EQ(back->sctp_port, 6000);
  EXPECT_EQ(back->max_message_size, 65536u);

  // The text in `from` must occur in the written session; otherwise find returns npos and replace
  // throws std::out_of_range.
  auto edited = [](std::string_view from, std::string_view to) {
    std::string text = write_data_session(offer_side(), 1);
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } bad[] = {
      {"no data section", "v=0\r\nm=audio 9 RTP/AVP 0\r\n", "SDP has no data-channel section"},
      {"no ice-pwd", edited("a=ice-pwd:pw0123456789012345678901\r\n", ""), "SDP lacks a=ice-pwd"},
      {"valueless fingerprint", edited("a=fingerprint:sha-256 01:23:45", "a=fingerprint"),
       "SDP lacks a=fingerprint"},
      {"port out of range", edited("sctp-port:5000", "sctp-port:70000"), "SDP a=sctp-port is not a port"},
      {"port 0", edited("sctp-port:5000", "sctp-port:0"), "SDP a=sctp-port is not a port"},
      {"negative size", edited("max-message-size:65536", "max-message-size:-1"),
       "SDP a=max-message-size is not a number"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.text);
    // Each damaged text is still well-formed line by line, so parse has to accept it and the error
    // has to come from read_data_session. The value "-1", for example, fails there because the
    // minus sign is not a digit.
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    auto r = read_data_session(*parsed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(Sdp, OlderSctpmapFormGivesItsPort) {
  // "DTLS/SCTP <port>" with a=sctpmap, as aiortc writes its offers.
  const char* peer =
      "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
      "m=application 9 DTLS/SCTP 5001\r\na=mid:0\r\na=sctpmap:5001 webrtc-datachannel 65535\r\n"
      "a=max-message-size:65536\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\na=fingerprint:sha-256 AA\r\n"
      "a=setup:actpass\r\n";
  auto back = read_data_session(*parse(peer));
  ASSERT_TRUE(back.ok()) << back.error().text;
  // Taken from the text before the space in a=sctpmap; the equal number on the m= line is never
  // read as a port.
  EXPECT_EQ(back->sctp_port, 5001);
  EXPECT_EQ(back->setup, "actpass");
  EXPECT_EQ(back->max_message_size, 65536u);
}

}  // namespace
}  // namespace zyk_common::webrtc::sdp
