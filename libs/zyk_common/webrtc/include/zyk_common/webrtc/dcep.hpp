#pragma once

// The Data Channel Establishment Protocol (RFC 8832): the two messages by
// which one side opens a data channel in band and the other acknowledges
// it, carried on the channel's own SCTP stream with payload protocol
// identifier 50. The peer-connection layer reads every message from the
// peer with read(); a message it cannot read refuses the channel.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::webrtc::dcep {

inline constexpr uint32_t kPayloadProtocolId = 50;
inline constexpr uint8_t kOpen = 0x03;
inline constexpr uint8_t kAck = 0x02;

// DATA_CHANNEL_OPEN. At most one of the two partial-reliability limits is set.
struct Open {
  bool ordered = true;
  std::optional<uint32_t> max_retransmits;
  std::optional<uint32_t> max_lifetime_ms;
  uint16_t priority = 0;
  std::string label;
  std::string protocol;
  friend bool operator==(const Open&, const Open&) = default;
};

struct Ack {
  friend bool operator==(const Ack&, const Ack&) = default;
};

std::vector<uint8_t> write_open(const Open& open);
std::vector<uint8_t> write_ack();

// One message from the peer, or an InvalidData error: empty, an unknown
// message or channel type, a length beyond the message, trailing bytes, or
// a label or protocol that is not UTF-8.
struct Message {
  std::optional<Open> open;  // none: an Ack
};
zyk::Result<Message> read(std::span<const uint8_t> bytes);

}  // namespace zyk_common::webrtc::dcep
