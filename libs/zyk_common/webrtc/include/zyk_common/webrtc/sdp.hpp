#pragma once

// A reader and writer of the few SDP (RFC 8866) lines a data-channel
// session needs. The reader keeps every attribute in order and accepts any
// number of media sections of any kind; the peer-connection layer picks
// what it understands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::webrtc::sdp {

struct Attribute {
  std::string name;
  std::optional<std::string> value;  // none for a flag such as "a=ice-lite"
};

struct Media {
  std::string media;  // "application", "audio", ...
  std::string line;   // the whole "m=" value
  std::vector<Attribute> attributes;
  // The first attribute `name` of this section (a flag gives "").
  std::optional<std::string> attribute(std::string_view name) const;
};

struct Description {
  std::vector<std::string> session_lines;  // "v=0", "o=...", ... in order, no "a="
  std::vector<Attribute> attributes;       // session-level "a=" lines
  std::vector<Media> media;
  std::optional<std::string> attribute(std::string_view name) const;
};

// Lines end at LF, with or without CR; the first must be "v=0" and every
// non-empty one "<letter>=<text>". Bounded: at most kMaxLines lines.
inline constexpr size_t kMaxLines = 4096;
zyk::Result<Description> parse(std::string_view text);

// The largest message this side takes, and so advertises: the data-channel
// stream reads each message into a window of this size.
inline constexpr uint32_t kMaxMessageSize = 65536;

// What one side of a data-channel-only session says about itself: one
// "application" section, bundled, trickling its candidates.
struct DataSession {
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint;  // "sha-256 AB:CD:..."
  std::string setup;        // "actpass" (offer), "active" or "passive"
  std::string mid = "0";
  uint16_t sctp_port = 5000;
  uint32_t max_message_size = kMaxMessageSize;
  friend bool operator==(const DataSession&, const DataSession&) = default;
};

// The SDP text of `session` (CR LF line ends), `session_id` in the o= line.
std::string write_data_session(const DataSession& session, uint64_t session_id);

// The peer's data session: the first "application" section that carries
// "webrtc-datachannel", with ICE credentials, fingerprint and setup taken
// from the section or else the session level. Sections of other kinds are
// skipped. InvalidData errors name what is missing.
zyk::Result<DataSession> read_data_session(const Description& description);

}  // namespace zyk_common::webrtc::sdp
