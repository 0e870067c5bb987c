/*
 * Tests the frame codec together with the buffer behaviour it relies on. The codec tests check
 * exact header bytes, size limits, and decoding when input arrives in fragments or with several
 * frames at once, mostly through the feed helper, which drains the decoder after each piece.
 * Others compare data pointers to show that frames share the read buffer. The last two exercise
 * BytesMut directly: splitting, growing apart, and reclaiming a block once no one else holds it.
 */
#include "zyk_common/bytes_codec.hpp"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zyk_common::bytes_codec {
namespace {

std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

// The pattern runs 1, 8, 15 and so on, and repeats only after 256 bytes, so shifted or reordered
// payload bytes show up in a comparison.
std::vector<uint8_t> payload_of(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 1);
  return p;
}

TEST(FrameCodec, HeadersMatchTheTable) {
  struct Case {
    uint64_t length;
    std::vector<uint8_t> header;
  };
  // The lengths sit on both sides of each change in header size: 63 is the last to fit one byte,
  // 16'383 two and 4'194'303 three. The final entry is the largest length that can be encoded.
  const Case cases[] = {
      {0, {0x00}},
      {5, {0x14}},
      {63, {0xFC}},
      {64, {0x01, 0x01}},
      {300, {0xB1, 0x04}},
      {16'383, {0xFD, 0xFF}},
      {16'384, {0x02, 0x00, 0x01}},
      {4'194'303, {0xFE, 0xFF, 0xFF}},
      {4'194'304, {0x03, 0x00, 0x00, 0x01}},
      {1'073'741'823, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  FrameCodec codec;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto header = encode_frame_header(c.length);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(bytes_of(header->span()), c.header);
    // The comparison is strict, so 4'194'304 is still built and the four-byte header gets a full
    // round trip.
    if (c.length > 4'194'304) continue;  // a gigabyte payload is not worth building here
    // The whole encoding is that header followed by the payload, and a
    // fresh decoder reads it back.
    auto payload = payload_of(c.length);
    BytesMut out;
    ASSERT_TRUE(codec.encode(payload, out).ok());
    ASSERT_EQ(out.size(), c.header.size() + c.length);
    EXPECT_EQ(bytes_of(out.span().first(c.header.size())), c.header);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + c.header.size()));
    FrameCodec decoder;
    auto frame = decoder.decode(out);
    ASSERT_TRUE(frame.ok() && frame->has_value());
    EXPECT_EQ(bytes_of((*frame)->span()), payload);
    // Nothing may be left over once the single frame has been split off.
    EXPECT_TRUE(out.empty());
  }
}

TEST(FrameCodec, OverflowFailsAndAppendsNothing) {
  // One more than the largest length a header can hold, 2^30 - 1.
  const size_t length = 1'073'741'824;
  auto header = encode_frame_header(length);
  ASSERT_FALSE(header.ok());
  EXPECT_EQ(header.error(), zyk::make_error(zyk::ErrorKind::InvalidInput, "Overflow"));

  // A real payload of that length, backed by untouched zero pages.
  void* mem = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  BytesMut out = BytesMut::copy_from(std::string_view("xy"));
  FrameCodec codec;
  // The length is rejected before any payload byte is read or appended, so the zero pages stay
  // untouched.
  auto r = codec.encode(std::span(static_cast<const uint8_t*>(mem), length), out);
  // Unmapped ahead of the assertions, since a failing ASSERT returns at once and would leave the
  // gigabyte mapped.
  munmap(mem, length);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Overflow");
  EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidInput);
  // The earlier contents must survive the failed call unchanged.
  EXPECT_EQ(out.view(), "xy");
}

// Feeds `wire` to one decoder in pieces of the given sizes (the last size
// repeats) and collects the frames delivered after each piece.
std::vector<std::vector<uint8_t>> feed(FrameCodec& codec, BytesMut& buf, std::span<const uint8_t> wire,
                                       size_t piece, std::vector<size_t>* frames_per_piece = nullptr) {
  std::vector<std::vector<uint8_t>> frames;
  // A piece size of zero would never advance, so callers pass at least 1.
  for (size_t at = 0; at < wire.size(); at += piece) {
    buf.extend(wire.subspan(at, std::min(piece, wire.size() - at)));
    size_t before = frames.size();
    // One piece can complete several frames, so decoding repeats until it reports that more data
    // is needed.
    for (;;) {
      auto r = codec.decode(buf);
      EXPECT_TRUE(r.ok());
      if (!r.ok() || !r->has_value()) break;
      frames.push_back(bytes_of((*r)->span()));
    }
    // Records only the frames completed by this piece, which lets a test tell when a frame came
    // out and not just that it did.
    if (frames_per_piece) frames_per_piece->push_back(frames.size() - before);
  }
  return frames;
}

TEST(FrameCodec, WaitsForHeaderAndPayloadFedOneByteAtATime) {
  struct Case {
    const char* name;
    size_t length;
  };
  const Case cases[] = {
      {"empty", 0}, {"one-byte header", 5}, {"two-byte header", 300}, {"three-byte header", 20'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = payload_of(c.length);
    BytesMut wire;
    // A temporary codec does the encoding, so the decoder under test starts with no state.
    ASSERT_TRUE(FrameCodec().encode(payload, wire).ok());
    FrameCodec codec;
    BytesMut buf;
    std::vector<size_t> per_piece;
    auto frames = feed(codec, buf, wire.span(), 1, &per_piece);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], payload);
    // Delivered once, after the very last byte.
    EXPECT_EQ(per_piece.back(), 1u);
    // The parsed length must be cleared on delivery, or the next header would be taken for
    // payload.
    EXPECT_FALSE(codec.awaiting_payload());
    EXPECT_TRUE(buf.empty());
  }
}

TEST(FrameCodec, DeliversEveryFrameOfOneReadInOrder) {
  BytesMut wire;
  FrameCodec codec;
  ASSERT_TRUE(codec.encode(payload_of(3), wire).ok());
  ASSERT_TRUE(codec.encode(payload_of(0), wire).ok());
  ASSERT_TRUE(codec.encode(payload_of(70), wire).ok());
  // The low bits of 0x15 are 01, announcing a two-byte header, so the decoder must wait for the
  // second byte.
  wire.extend(std::string_view("\x15", 1));  // the first byte of a fourth frame
  BytesMut buf;
  std::vector<size_t> per_piece;
  // The piece is as large as the whole wire, so everything arrives in a single read.
  auto frames = feed(codec, buf, wire.span(), wire.size(), &per_piece);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], payload_of(3));
  EXPECT_TRUE(frames[1].empty());
  EXPECT_EQ(frames[2], payload_of(70));
  // The lone header byte stays in the buffer, because a header is consumed only when complete.
  EXPECT_EQ(buf.size(), 1u);
}

TEST(FrameCodec, ReadsHeadersLongerThanNeeded) {
  // 5-byte payloads announced with 2-, 3- and 4-byte headers.
  const std::vector<std::vector<uint8_t>> wires = {
      {0x15, 0x00, 'h', 'e', 'l', 'l', 'o'},
      {0x16, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'},
      {0x17, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'},
  };
  for (const auto& wire : wires) {
    SCOPED_TRACE(wire.size());
    FrameCodec codec;
    BytesMut buf;
    auto frames = feed(codec, buf, wire, wire.size());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::string(frames[0].begin(), frames[0].end()), "hello");
  }
}

TEST(FrameCodec, MaximumFrameLengthIsInclusive) {
  // The limit is on payload length. 0x28 is 10 << 2 and passes, while 0x2C is 11 << 2 and fails.
  FrameCodec codec(10);
  BytesMut buf;
  buf.extend(
      std::string_view("\x28"
                       "0123456789",
                       11));  // announces 10
  auto ok = codec.decode(buf);
  ASSERT_TRUE(ok.ok() && ok->has_value());
  EXPECT_EQ((*ok)->size(), 10u);

  buf.extend(
      std::string_view("\x2C"
                       "abc",
                       4));  // announces 11
  // The second attempt shows that the error consumes nothing and leaves no pending length behind.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bad = codec.decode(buf);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), zyk::make_error(zyk::ErrorKind::InvalidData, "Too big packet"));
    EXPECT_EQ(buf.view(), std::string_view("\x2C"
                                           "abc",
                                           4));
    EXPECT_FALSE(codec.awaiting_payload());
  }
}

TEST(FrameCodec, ReservesAtMost256KiBAheadOfArrivedBytes) {
  const size_t length = 1'000'000;
  auto payload = payload_of(length);
  BytesMut wire;
  ASSERT_TRUE(FrameCodec().encode(payload, wire).ok());

  FrameCodec codec;
  // After 103 bytes only 8089 are spare, far short of the announced payload, so decode has to
  // reserve.
  BytesMut buf = BytesMut::with_capacity(8192);
  buf.extend(wire.span().first(3 + 100));  // the header and 100 payload bytes
  auto r = codec.decode(buf);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(codec.awaiting_payload());
  EXPECT_EQ(buf.size(), 100u);
  // Together the two bounds pin the spare room to exactly the limit: reserve_exact neither doubles
  // nor asks for the roughly one million bytes announced.
  EXPECT_LE(buf.spare_capacity(), kMaxReserveAhead);
  EXPECT_GE(buf.spare_capacity(), kMaxReserveAhead);

  // The rest, in read-sized pieces, is still delivered whole and once.
  size_t delivered = 0;
  // Resumes at 103, just past the three header bytes and 100 payload bytes already fed.
  for (size_t at = 103; at < wire.size(); at += 8192) {
    buf.extend(wire.span().subspan(at, std::min<size_t>(8192, wire.size() - at)));
    auto f = codec.decode(buf);
    ASSERT_TRUE(f.ok());
    if (f->has_value()) {
      ++delivered;
      EXPECT_EQ(bytes_of((*f)->span()), payload);
    }
  }
  EXPECT_EQ(delivered, 1u);
}

TEST(FrameCodec, FramesAreSplitOffTheReadBufferNotCopied) {
  // Both frames are complete and fit, so nothing reallocates and base stays valid.
  BytesMut buf = BytesMut::with_capacity(64);
  buf.extend(
      std::string_view("\x0C"
                       "abc"
                       "\x08"
                       "de",
                       7));
  const uint8_t* base = buf.data();
  FrameCodec codec;
  auto first = codec.decode(buf);
  auto second = codec.decode(buf);
  ASSERT_TRUE(first.ok() && first->has_value() && second.ok() && second->has_value());
  // The first payload follows one header byte. The second starts at 1 + 3 + 1 = 5.
  EXPECT_EQ((*first)->data(), base + 1);
  EXPECT_EQ((*second)->data(), base + 5);
  EXPECT_EQ((*first)->view(), "abc");
  EXPECT_EQ((*second)->view(), "de");
}

TEST(FrameCodec, RawModeHandsOutWhatIsBufferedAndWritesNoHeader) {
  FrameCodec codec(2);  // no length check applies in raw mode
  codec.set_raw(true);
  BytesMut buf;
  auto none = codec.decode(buf);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // Read as a header, these four bytes would announce 2^30 - 1 bytes. Raw mode must return them as
  // plain data.
  buf.extend(
      std::string_view("\xFF\xFF\xFF\xFF"
                       "tail",
                       8));
  auto all = codec.decode(buf);
  ASSERT_TRUE(all.ok() && all->has_value());
  EXPECT_EQ((*all)->size(), 8u);
  EXPECT_TRUE(buf.empty());

  BytesMut out;
  ASSERT_TRUE(codec.encode(payload_of(100), out).ok());
  EXPECT_EQ(bytes_of(out.span()), payload_of(100));
}

TEST(BytesMut, SplitPartsShareOneAllocationAndGrowApart) {
  BytesMut buf = BytesMut::with_capacity(16);
  // Ten of 16 bytes are used. Splitting off 4 leaves the rest with 6 live bytes and room for 12.
  buf.extend(std::string_view("0123456789"));
  BytesMut head = buf.split_to(4);
  EXPECT_EQ(head.view(), "0123");
  EXPECT_EQ(buf.view(), "456789");
  EXPECT_EQ(head.capacity(), 4u);  // the head cannot grow into the rest
  // The rest writes into its own spare room while the head lives.
  buf.extend(std::string_view("ab"));
  EXPECT_EQ(head.view(), "0123");
  // Growing the head moves it to an allocation of its own.
  head.extend(std::string_view("XYZ"));
  EXPECT_EQ(head.view(), "0123XYZ");
  EXPECT_EQ(buf.view(), "456789ab");

  Bytes frozen = std::move(head).freeze();
  Bytes copy = frozen;
  // Equal pointers show that copying a Bytes shares the block.
  EXPECT_EQ(copy.data(), frozen.data());
  EXPECT_EQ(frozen.slice(4, 7).view(), "XYZ");
}

TEST(BytesMut, ReusesItsAllocationOnceAlone) {
  BytesMut buf = BytesMut::with_capacity(8);
  buf.extend(std::string_view("abcdefgh"));
  const uint8_t* base = buf.data();
  { BytesMut frame = buf.split_to(8); }
  // The inner scope has dropped the frame, so buf is the sole holder. It has no live bytes at
  // offset 8, which lets grow restart at the front.
  buf.extend(std::string_view("ij"));
  EXPECT_EQ(buf.data(), base);  // moved back to the front, no new allocation
  EXPECT_EQ(buf.view(), "ij");
}

}  // namespace
}  // namespace zyk_common::bytes_codec
