/*
 * Turns DCEP open and ack messages into bytes and back, with multi-byte fields in big-endian
 * order. write_open and read share one layout: a fixed header that ends in two lengths, then the
 * label and the protocol. read checks sizes before it indexes, and reports what it refuses as
 * InvalidData through invalid().
 */
#include "zyk_common/webrtc/dcep.hpp"

#include <zyk_common/utf8.hpp>

namespace zyk_common::webrtc::dcep {

namespace {

constexpr uint8_t kReliable = 0x00;
constexpr uint8_t kRexmit = 0x01;
constexpr uint8_t kTimed = 0x02;
constexpr uint8_t kUnordered = 0x80;
// Message type 1, channel type 1, priority 2, parameter 4, label length 2, protocol length 2: 12
// bytes.
constexpr size_t kOpenHeader = 12;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

// No bounds check here: the caller makes sure that at + 1 is inside `b`, as read does by comparing
// with kOpenHeader first.
uint16_t get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

uint32_t get32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(get16(b, at)) << 16 | get16(b, at + 2);
}

zyk::Error invalid(std::string text) {
  return zyk::make_error(zyk::ErrorKind::InvalidData, "DCEP " + std::move(text));
}

}  // namespace

std::vector<uint8_t> write_open(const Open& open) {
  std::vector<uint8_t> out;
  out.reserve(kOpenHeader + open.label.size() + open.protocol.size());
  out.push_back(kOpen);
  // Tests whether the limit is set, not its value, so a retransmit limit of 0 still gives kRexmit.
  // With both limits set, retransmits win here and in the parameter below.
  uint8_t type = open.max_retransmits ? kRexmit : open.max_lifetime_ms ? kTimed : kReliable;
  out.push_back(static_cast<uint8_t>(type | (open.ordered ? 0 : kUnordered)));
  put16(out, open.priority);
  put32(out, open.max_retransmits.value_or(open.max_lifetime_ms.value_or(0)));
  put16(out, static_cast<uint16_t>(open.label.size()));
  put16(out, static_cast<uint16_t>(open.protocol.size()));
  out.insert(out.end(), open.label.begin(), open.label.end());
  out.insert(out.end(), open.protocol.begin(), open.protocol.end());
  return out;
}

std::vector<uint8_t> write_ack() { return {kAck}; }

zyk::Result<Message> read(std::span<const uint8_t> b) {
  if (b.empty()) return invalid("message is empty");
  // An ack comes back as a Message without `open`, which is how a caller tells the two kinds
  // apart.
  if (b[0] == kAck) {
    if (b.size() != 1) return invalid("DATA_CHANNEL_ACK has trailing bytes");
    return Message{};
  }
  if (b[0] != kOpen) return invalid("message type " + std::to_string(b[0]) + " is unknown");
  if (b.size() < kOpenHeader) return invalid("DATA_CHANNEL_OPEN is shorter than its header");
  uint8_t type = b[1];
  Open open;
  open.ordered = (type & kUnordered) == 0;
  open.priority = get16(b, 2);
  uint32_t parameter = get32(b, 4);
  // The order bit is masked off first: 0x82 selects kTimed with ordered false. The error text
  // keeps the whole byte, so 0x83 is reported as 131.
  switch (type & ~kUnordered) {
    case kReliable:
      break;
    case kRexmit:
      open.max_retransmits = parameter;
      break;
    case kTimed:
      open.max_lifetime_ms = parameter;
      break;
    default:
      return invalid("channel type " + std::to_string(type) + " is unknown");
  }
  size_t label_size = get16(b, 8);
  size_t protocol_size = get16(b, 10);
  // Equality refuses cut-off and trailing bytes alike, and keeps both assigns below inside the
  // message.
  if (b.size() != kOpenHeader + label_size + protocol_size) {
    return invalid("DATA_CHANNEL_OPEN lengths do not match the message");
  }
  open.label.assign(b.begin() + kOpenHeader, b.begin() + kOpenHeader + static_cast<ptrdiff_t>(label_size));
  open.protocol.assign(b.begin() + kOpenHeader + static_cast<ptrdiff_t>(label_size), b.end());
  if (!is_valid_utf8(open.label) || !is_valid_utf8(open.protocol)) {
    return invalid("DATA_CHANNEL_OPEN label or protocol is not UTF-8");
  }
  return Message{std::move(open)};
}

}  // namespace zyk_common::webrtc::dcep
