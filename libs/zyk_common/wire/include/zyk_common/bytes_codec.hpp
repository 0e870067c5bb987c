#pragma once

// Length-prefixed frames: a little-endian header of 1 to 4 bytes whose two
// low bits give the header length minus one and whose other bits give the
// payload length, then the payload. The rendezvous connections and the
// local IPC sockets both carry their messages this way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"

namespace zyk_common::bytes_codec {

// The default maximum frame length: no limit.
inline constexpr uint64_t kNoFrameLimit = std::numeric_limits<uint64_t>::max();
// The limit the IPC connection and the IPC server give their codecs (64 MiB).
inline constexpr uint64_t kIpcMaxFrameLength = 64ull * 1024 * 1024;
// The longest payload a header can announce.
inline constexpr uint64_t kMaxPayloadLength = 0x3FFFFFFF;
// What the decoder sets aside, at most, for a payload that has not arrived.
inline constexpr size_t kMaxReserveAhead = 256 * 1024;

struct FrameHeader {
  std::array<uint8_t, 4> bytes{};
  uint8_t size = 0;
  std::span<const uint8_t> span() const { return {bytes.data(), size}; }
};

// The shortest header for a payload of `length` bytes; "Overflow" (invalid
// input) above kMaxPayloadLength.
zyk::Result<FrameHeader> encode_frame_header(uint64_t length);

// A frame codec belongs to one connection for its whole life; it keeps the
// length of a payload whose header it has already consumed between calls.
// Used by one task at a time.
class FrameCodec {
 public:
  explicit FrameCodec(uint64_t max_frame_length = kNoFrameLimit) : max_length_(max_frame_length) {}

  uint64_t max_frame_length() const { return max_length_; }
  // In raw mode every decode hands out whatever is buffered as one frame and
  // every encode appends the payload without a header.
  bool raw() const { return raw_; }
  void set_raw(bool raw) { raw_ = raw; }

  // Cuts the next frame off the front of `buf`, or answers nullopt when more
  // bytes are needed. Call again after every read, and repeatedly until it
  // answers nullopt. A header announcing more than the maximum fails with
  // "Too big packet" (invalid data) and leaves state and buffer unchanged.
  zyk::Result<std::optional<BytesMut>> decode(BytesMut& buf);

  // Appends the header and the payload to `out`. A payload longer than
  // kMaxPayloadLength fails with "Overflow" and appends nothing.
  zyk::Result<void> encode(std::span<const uint8_t> payload, BytesMut& out) const;

  // True while a header has been consumed and its payload is incomplete.
  bool awaiting_payload() const { return pending_.has_value(); }

 private:
  uint64_t max_length_;
  bool raw_ = false;
  std::optional<uint64_t> pending_;  // payload length whose header was consumed
};

}  // namespace zyk_common::bytes_codec
