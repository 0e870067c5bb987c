// Frames cut from a byte stream that arrives in fuzzer-chosen pieces must
// equal the frames cut from the whole buffer at once, errors included; each
// frame then goes through decrypt_frame under a fixed key.
//
// Input: byte 0 picks the maximum frame length (none, or a small one),
// bytes 1..8 the piece sizes (repeating), the rest is the stream.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "zyk_common/bytes_codec.hpp"
#include "zyk_common/tcp.hpp"

namespace {

using zyk_common::BytesMut;
using zyk_common::bytes_codec::FrameCodec;

struct Outcome {
  std::vector<std::vector<uint8_t>> frames;
  bool failed = false;    // "Too big packet"
  bool leftover = false;  // bytes remaining at the end of the stream
};

void check(bool condition) {
  if (!condition) std::abort();
}

// Decodes until no frame or an error; returns false on an error.
bool drain(FrameCodec& codec, BytesMut& buf, Outcome& out) {
  for (;;) {
    size_t spare_before = buf.spare_capacity();
    auto r = codec.decode(buf);
    if (!r.ok()) {
      check(r.error().text == "Too big packet");
      out.failed = true;
      return false;
    }
    if (!r->has_value()) {
      // Whatever a header announces, at most the reserve bound is set aside.
      check(buf.spare_capacity() <= std::max(spare_before, zyk_common::bytes_codec::kMaxReserveAhead));
      return true;
    }
    out.frames.emplace_back((*r)->begin(), (*r)->end());
  }
}

Outcome decode_in_pieces(uint64_t limit, const uint8_t* data, size_t size,
                         const std::array<size_t, 8>& pieces) {
  Outcome out;
  FrameCodec codec(limit);
  BytesMut buf = BytesMut::with_capacity(8192);
  size_t at = 0;
  for (size_t i = 0; at < size; ++i) {
    size_t n = std::min(pieces[i % pieces.size()], size - at);
    buf.extend(std::span(data + at, n));
    at += n;
    if (!drain(codec, buf, out)) return out;
  }
  out.leftover = !buf.empty() || codec.awaiting_payload();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t limit =
      data[0] < 128 ? zyk_common::bytes_codec::kNoFrameLimit : static_cast<uint64_t>(data[0] - 128) * 4;
  std::array<size_t, 8> pieces;
  for (size_t i = 0; i < 8; ++i) pieces[i] = static_cast<size_t>(data[1 + i]) + 1;
  const uint8_t* stream = data + 9;
  size_t stream_size = size - 9;

  Outcome whole = decode_in_pieces(limit, stream, stream_size, {stream_size == 0 ? 1 : stream_size});
  Outcome split = decode_in_pieces(limit, stream, stream_size, pieces);
  check(whole.frames == split.frames);
  check(whole.failed == split.failed);
  if (!whole.failed) check(whole.leftover == split.leftover);

  zyk_common::tcp::ChannelKeys keys;
  for (const auto& f : whole.frames) {
    BytesMut frame = BytesMut::copy_from(f);
    auto r = zyk_common::tcp::decrypt_frame(keys, frame);
    if (f.size() < 2) {
      check(r.ok() && frame.size() == f.size());
    } else if (!r.ok()) {
      check(r.error().text == "decryption error");
      check(frame.size() == f.size() && std::equal(f.begin(), f.end(), frame.begin()));
    }
  }
  return 0;
}
