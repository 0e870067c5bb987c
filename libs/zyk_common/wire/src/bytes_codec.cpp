/*
 * Frames payloads with a length header of one to four bytes and cuts them back out of a read
 * buffer. The low two bits of the first byte give the header size minus one, and the remaining
 * bits hold the length, little-endian. decode keeps a parsed length in pending_ until the payload
 * is complete, so callers append data and call it again. Raw mode bypasses the framing both ways.
 */
#include "zyk_common/bytes_codec.hpp"

#include <algorithm>

namespace zyk_common::bytes_codec {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

Result<FrameHeader> encode_frame_header(uint64_t length) {
  FrameHeader header;
  if (length <= 0x3F) {
    header.size = 1;
  } else if (length <= 0x3FFF) {
    header.size = 2;
  } else if (length <= 0x3FFFFF) {
    header.size = 3;
  } else if (length <= kMaxPayloadLength) {
    header.size = 4;
  } else {
    return make_error(ErrorKind::InvalidInput, "Overflow");
  }
  // For 300 the size is 2, so the value is 1200 | 1 = 0x04B1, written as B1 04.
  uint32_t value = static_cast<uint32_t>(length << 2) | (header.size - 1u);
  for (uint8_t i = 0; i < header.size; ++i) header.bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return header;
}

Result<std::optional<BytesMut>> FrameCodec::decode(BytesMut& buf) {
  if (raw_) {
    if (buf.empty()) return std::optional<BytesMut>{};
    return std::optional<BytesMut>(buf.split_to(buf.size()));
  }
  if (!pending_) {
    if (buf.empty()) return std::optional<BytesMut>{};
    size_t header_size = static_cast<size_t>(buf[0] & 3u) + 1;
    if (buf.size() < header_size) return std::optional<BytesMut>{};
    uint32_t value = 0;
    for (size_t i = 0; i < header_size; ++i) value |= static_cast<uint32_t>(buf[i]) << (8 * i);
    uint64_t length = value >> 2;
    // Checked before anything is consumed, so the buffer stays as it was and another call fails
    // the same way.
    if (length > max_length_) return make_error(ErrorKind::InvalidData, "Too big packet");
    buf.advance(header_size);
    // Room for the payload, but never more than kMaxReserveAhead beyond what
    // has arrived: a header alone must not make us allocate a gigabyte.
    if (length > buf.size()) {
      buf.reserve_exact(static_cast<size_t>(std::min<uint64_t>(length - buf.size(), kMaxReserveAhead)));
    }
    pending_ = length;
  }
  if (buf.size() < *pending_) return std::optional<BytesMut>{};
  size_t length = static_cast<size_t>(*pending_);
  pending_.reset();
  // A zero length yields an empty frame, which is distinct from the nullopt that asks for more
  // data.
  return std::optional<BytesMut>(buf.split_to(length));
}

Result<void> FrameCodec::encode(std::span<const uint8_t> payload, BytesMut& out) const {
  if (raw_) {
    out.extend(payload);
    return {};
  }
  auto header = encode_frame_header(payload.size());
  if (!header) return std::move(header).take_error();
  // One reservation covers header and payload, so neither append has to grow the buffer.
  out.reserve(header->size + payload.size());
  out.extend(header->span());
  out.extend(payload);
  return {};
}

}  // namespace zyk_common::bytes_codec
