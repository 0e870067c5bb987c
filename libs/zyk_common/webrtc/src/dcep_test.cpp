/*
 * Checks the DCEP writer against literal bytes, then writer and reader together, then the reader
 * alone on damaged messages. The literal bytes and channel types matter because a round trip would
 * not notice a mistake that both directions share.
 */
#include "zyk_common/webrtc/dcep.hpp"

#include <gtest/gtest.h>

namespace zyk_common::webrtc::dcep {
namespace {

TEST(Dcep, OpenMessagesHaveTheRfcLayoutAndReadBack) {
  // Priority 256 is written as 0x01 0x00, so swapped bytes would show.
  Open reliable{true, {}, {}, 256, "bootstrap", ""};
  EXPECT_EQ(write_open(reliable),
            (std::vector<uint8_t>{0x03, 0x00, 0x01, 0x00, 0,   0,   0,   0,   0,   9,  0,
                                  0,    'b',  'o',  'o',  't', 's', 't', 'r', 'a', 'p'}));
  // The zero retransmit limit has to come back as a set optional holding 0, not as an empty one.
  struct Case {
    const char* name;
    Open open;
    uint8_t channel_type;
  } cases[] = {
      {"reliable", reliable, 0x00},
      {"unordered", Open{false, {}, {}, 0, "u", "p"}, 0x80},
      {"retransmit limit 0", Open{true, 0u, {}, 0, "r", ""}, 0x01},
      {"unordered lifetime", Open{false, {}, 1500u, 7, "", "chat"}, 0x82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = write_open(c.open);
    EXPECT_EQ(bytes[1], c.channel_type);
    auto back = read(bytes);
    ASSERT_TRUE(back.ok()) << back.error().text;
    ASSERT_TRUE(back->open.has_value());
    EXPECT_EQ(*back->open, c.open);
  }
  auto ack = read(write_ack());
  ASSERT_TRUE(ack.ok());
  EXPECT_FALSE(ack->open.has_value());
}

TEST(Dcep, MalformedMessagesAreRefused) {
  auto open = write_open(Open{true, {}, {}, 0, "ab", "c"});
  // Changes one byte in a copy of a valid 15-byte message (12 + 2 + 1), so a case fails for that
  // byte alone.
  auto with = [&](size_t at, uint8_t value) {
    auto b = open;
    b[at] = value;
    return b;
  };
  auto longer = open;
  longer.push_back('x');
  // Offset 9 is the low byte of the label length: 200 asks for 12 + 200 + 1 = 213 bytes where 15
  // exist. Offset 12 is the first label byte, and 0xff never occurs in UTF-8.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "DCEP message is empty"},
      {"unknown type", {0x04}, "DCEP message type 4 is unknown"},
      {"ack with bytes", {0x02, 0x00}, "DCEP DATA_CHANNEL_ACK has trailing bytes"},
      {"short header", {0x03, 0, 0, 0}, "DCEP DATA_CHANNEL_OPEN is shorter than its header"},
      {"unknown channel type", with(1, 0x03), "DCEP channel type 3 is unknown"},
      {"label beyond the message", with(9, 200), "DCEP DATA_CHANNEL_OPEN lengths do not match the message"},
      {"trailing bytes", longer, "DCEP DATA_CHANNEL_OPEN lengths do not match the message"},
      {"label not UTF-8", with(12, 0xff), "DCEP DATA_CHANNEL_OPEN label or protocol is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, c.error);
  }
}

}  // namespace
}  // namespace zyk_common::webrtc::dcep
