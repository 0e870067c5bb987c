/*
 * Checks the rendezvous codec against exact wire bytes, written as hex text so that a row can be
 * read tag by tag. The helpers turn hex into bytes and back and wrap the write and parse calls
 * with a success check. The tests then cover round trips, encodings of messages built in memory,
 * reading rules, rejected input, the nesting limit, buffer sharing and access to the body by field
 * number. A last test covers the NAT type names.
 */
#include "zyk_common/rendezvous.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zyk_common::rendezvous {
namespace {

using Bin = std::vector<uint8_t>;

// Splits at whitespace and reads each token as one base-16 number, so bytes must be kept apart:
// "A2 01" gives two bytes, but "A201" would be cut down to the single byte 01. Empty text gives no
// bytes, and a token that is not hex makes std::stoul throw.
Bin hex(std::string_view text) {
  Bin out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string hex_of(const Bin& bytes) {
  std::string out;
  // Room for two digits, the space and the terminating zero.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  // Drops the space after the last byte. The check is needed because pop_back on an empty string
  // is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

// Uses EXPECT because the ASSERT macros return without a value and so do not compile in a function
// returning Bin. After a failure the caller goes on with empty bytes.
Bin write(const RendezvousMessage& msg) {
  auto bytes = write_rendezvous_message(msg);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Bin{};
}

RendezvousMessage parse(const Bin& bytes) {
  auto msg = parse_rendezvous_message(bytes);
  // The error text is evaluated only when the check fails, so error() is not called on a success.
  EXPECT_TRUE(msg.ok()) << msg.error().text;
  return msg.ok() ? std::move(msg).value() : RendezvousMessage{};
}

// Decoding `input` and writing the result again gives `output`.
TEST(RendezvousCodec, GoldenRoundTrips) {
  struct Case {
    const char* name;
    const char* input;
    const char* output;
  };
  // To read a row: in A2 01 02 08 05, A2 01 is the varint 162 = 20 * 8 + 2, field 20 with a
  // length; 02 is that length; 08 is field 1 as a varint; 05 is its value. In the group row, 2B
  // and 2C open and close group 5, and dropping its four bytes shrinks the body length from 6 to
  // 2. In the last row the two varints keep their order, 03 before 04.
  const Case cases[] = {
      {"TestNatRequest with serial 0 is a present empty body", "A2 01 00", "A2 01 00"},
      {"int32 -1 takes ten bytes", "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01",
       "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"a bool read as 2 is written back as 1", "3A 02 10 02", "3A 02 10 01"},
      {"field 1 of TestNatResponse with wire type 2 is kept as unknown", "AA 01 04 0A 02 AB CD",
       "AA 01 04 0A 02 AB CD"},
      {"the second of two bodies wins", "A2 01 02 08 05 AA 01 02 08 07", "AA 01 02 08 07"},
      {"an unknown top-level field is written after the body", "18 07 A2 01 02 08 05",
       "A2 01 02 08 05 18 07"},
      {"field 20 with wire type 0 is unknown and no body", "A0 01 05", "A0 01 05"},
      {"the later oneof member wins and is written after field 12", "5A 07 28 07 30 01 62 01 7A",
       "5A 05 62 01 7A 30 01"},
      {"a oneof member holding 0 is written", "5A 02 28 00", "5A 02 28 00"},
      {"an empty oneof string is written", "9A 01 02 22 00", "9A 01 02 22 00"},
      {"an empty present OptionalInt64 is its tag and 00", "4A 02 42 00", "4A 02 42 00"},
      {"zero bytes are a message without body", "", ""},
      {"a default body written again is empty", "A2 01 02 08 00", "A2 01 00"},
      {"a group is skipped and not kept", "A2 01 06 2B 08 01 2C 08 07", "A2 01 02 08 07"},
      {"field 26 is SingleText like 17", "D2 01 03 0A 01 78", "D2 01 03 0A 01 78"},
      {"unknown fields come back per number: fixed32, fixed64, varint, bytes",
       "A2 01 15 4A 01 78 48 03 4D 01 02 03 04 49 01 02 03 04 05 06 07 08 48 04",
       "A2 01 15 4D 01 02 03 04 49 01 02 03 04 05 06 07 08 48 03 48 04 4A 01 78"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since all rows share one check.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex_of(write(parse(hex(c.input)))), hex_of(hex(c.output)));
  }
}

// Starts from structs instead of bytes, so a mistake made alike in reading and writing cannot hide
// as it could in a round trip.
TEST(RendezvousCodec, GoldenEncodings) {
  RendezvousMessage nat_request;
  set_body<body_field::kTestNatRequest>(nat_request).serial = 0;
  EXPECT_EQ(hex_of(write(nat_request)), "A2 01 00");

  TestNatRequest minus_one;
  // Sign extension sets all 64 bits. At seven bits per byte, nine bytes of FF carry 63 of them and
  // the final 01 carries the last.
  minus_one.serial = -1;
  auto bytes = encode_message(minus_one);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(hex_of(*bytes), "08 FF FF FF FF FF FF FF FF FF 01");
  auto back = decode_message<TestNatRequest>(*bytes);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->serial, -1);

  RendezvousMessage flag;
  // Selecting the body is enough to make it present, even with no field touched: 3A is 7 * 8 + 2,
  // and 00 is its length.
  set_body<body_field::kSingleFlag>(flag);
  EXPECT_EQ(hex_of(write(flag)), "3A 00");

  MixedRecordB wrapper;
  wrapper.field_8.emplace();
  EXPECT_EQ(hex_of(*encode_message(wrapper)), "42 00");

  MixedRecordD zero_choice;
  // Index 1 is field 5. Its 0 is still written, as 28 00, because a oneof records which member is
  // set.
  zero_choice.choice.emplace<1>(0);
  zero_choice.field_12 = "z";
  EXPECT_EQ(hex_of(*encode_message(zero_choice)), "62 01 7A 28 00");

  // No field set: zero bytes, at every level.
  EXPECT_TRUE(write(RendezvousMessage{}).empty());
  EXPECT_TRUE(encode_message(MixedRecordA{})->empty());
  EXPECT_TRUE(encode_message(HttpProxyResponse{})->empty());
}

TEST(RendezvousCodec, ReadsFieldsByTheirRules) {
  // ConfigUpdate field 2 three times: three servers in order.
  auto update = decode_message<ConfigUpdate>(hex("12 01 61 12 01 62 12 00 08 09"));
  ASSERT_TRUE(update.ok());
  // The third entry, 12 00, has length zero and still counts as a server.
  EXPECT_EQ(update->rendezvous_servers, (std::vector<std::string>{"a", "b", ""}));
  // Field 1 comes after field 2 in the input, so fields are accepted in any order.
  EXPECT_EQ(update->serial, 9);

  // TestNatResponse field 2 twice: the second only, not merged.
  auto response = decode_message<TestNatResponse>(hex("12 05 08 05 12 01 61 12 03 12 01 62"));
  ASSERT_TRUE(response.ok());
  ASSERT_TRUE(response->config_update.has_value());
  // The first copy carried serial 5, so a merge would show 5 here.
  EXPECT_EQ(response->config_update->serial, 0);
  EXPECT_EQ(response->config_update->rendezvous_servers, std::vector<std::string>{"b"});

  // Bool: any nonzero varint is true.
  auto flag = decode_message<SingleFlag>(hex("10 80 80 80 80 80 80 80 80 80 01"));
  ASSERT_TRUE(flag.ok());
  // The varint is 2 to the power 63. Its low 32 bits are all zero, so narrowing it before the
  // comparison with zero would give false.
  EXPECT_TRUE(flag->field_2);

  // Field 1 of TestNatResponse with wire type 2 leaves the port at 0.
  auto odd = decode_message<TestNatResponse>(hex("0A 02 AB CD"));
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(odd->port, 0);
  EXPECT_FALSE(odd->unknown_fields.empty());

  // A oneof member replaces the other.
  auto record = decode_message<MixedRecordI>(hex("22 01 61 2A 01 62"));
  ASSERT_TRUE(record.ok());
  // Index 2 is field 5, the member that came last.
  ASSERT_EQ(record->choice.index(), 2u);
  EXPECT_EQ(std::get<2>(record->choice).view(), "b");

  // int64 takes all 64 bits; uint32 takes up to 32 bits.
  auto wrapper = decode_message<OptionalInt64>(hex("08 FF FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(wrapper.ok());
  EXPECT_EQ(wrapper->value, -1);
  auto exchange = decode_message<KeyExchange>(hex("10 FF FF FF FF 0F"));
  ASSERT_TRUE(exchange.ok());
  // Five bytes hold 4 * 7 + 4 = 32 one bits, the largest uint32. The same varint in an int32 field
  // is rejected.
  EXPECT_EQ(exchange->version, 4294967295u);
}

TEST(RendezvousCodec, RejectsMalformedInput) {
  struct Case {
    const char* name;
    const char* input;
  };
  // The limits are tested just past their edge: 80 80 80 80 08 is 8 shifted left by 28, one more
  // than the largest int32, and 80 80 80 80 10 is one more than the largest uint32. In the nested
  // row the input does hold the five bytes announced, but the parent ends after three, so the
  // parent's end must be the bound.
  const Case cases[] = {
      {"int32 varint 2147483648", "A2 01 06 08 80 80 80 80 08"},
      {"int32 with the five-byte varint of 4294967295", "A2 01 06 08 FF FF FF FF 0F"},
      {"uint32 above 32 bits", "CA 01 06 10 80 80 80 80 10"},
      {"string C3 28", "8A 01 04 0A 02 C3 28"},
      {"string with an encoded surrogate", "8A 01 05 0A 03 ED A0 80"},
      {"string with an overlong form", "8A 01 04 0A 02 C0 AF"},
      {"nested length past its parent", "AA 01 03 12 05 08 01 02 03 04"},
      {"body length past the end", "A2 01 05 08 01"},
      {"truncated varint", "A2 01 02 08 80"},
      {"varint longer than ten bytes", "A0 01 FF FF FF FF FF FF FF FF FF FF 01"},
      {"tenth varint byte above 1", "A0 01 FF FF FF FF FF FF FF FF FF 02"},
      {"field number 0", "00 00"},
      {"field number 0 inside a body", "A2 01 02 02 00"},
      {"lone end-group tag", "1C"},
      {"lone end-group tag inside a body", "A2 01 01 0C"},
      {"wire type 6", "1E"},
      {"wire type 7", "1F"},
      {"unterminated group", "1B 08 01"},
      {"mismatched end-group tag", "1B 24"},
      {"truncated fixed32", "1D 01 02"},
      {"truncated fixed64", "19 01 02 03 04 05 06 07"},
      {"unknown length-delimited past the end", "1A 05 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto msg = parse_rendezvous_message(hex(c.input));
    // Must be ASSERT, since the next line reads the error, which a success does not have.
    ASSERT_FALSE(msg.ok());
    EXPECT_EQ(msg.error().kind, zyk::ErrorKind::InvalidData);
  }
}

TEST(RendezvousCodec, NestingDepthIsLimited) {
  // Envelope (level 0), TestNatResponse (1), ConfigUpdate (2).
  const Bin two_levels = hex("AA 01 02 12 00");
  // The second argument is the deepest level allowed, counting the envelope as 0, so 2 just admits
  // the ConfigUpdate and 1 below does not.
  EXPECT_TRUE(decode_message<RendezvousMessage>(two_levels, 2).ok());
  auto too_deep = decode_message<RendezvousMessage>(two_levels, 1);
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.error().text.find("nesting too deep"), std::string::npos);

  // Groups count too and are skipped without recursion: 100 levels pass,
  // 101 do not, and a million fail the same way.
  auto groups = [](size_t levels) {
    Bin b;
    for (size_t i = 0; i < levels; ++i) b.push_back(0x1B);  // start group, field 3
    for (size_t i = 0; i < levels; ++i) b.push_back(0x1C);
    return b;
  };
  EXPECT_TRUE(parse_rendezvous_message(groups(100)).ok());
  EXPECT_FALSE(parse_rendezvous_message(groups(101)).ok());
  // With one call frame per group, this depth could exhaust the stack.
  EXPECT_FALSE(parse_rendezvous_message(groups(1'000'000)).ok());
}

TEST(RendezvousCodec, BytesFieldsShareTheFrame) {
  RendezvousMessage msg;
  // The reference points into msg, so the lines below fill the envelope's own body.
  auto& response = set_body<body_field::kHttpProxyResponse>(msg);
  response.status = 200;
  response.body = Bytes::copy_from(std::string_view("a body of some length"));
  auto& header = response.headers.emplace_back();
  header.name = "Content-Type";
  header.value = "text/plain";
  Bytes frame = Bytes::copy_from(*write_rendezvous_message(msg));

  auto shared = parse_rendezvous_message(frame);
  ASSERT_TRUE(shared.ok());
  const auto* back = get_body<body_field::kHttpProxyResponse>(*shared);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(*back, response);
  // Together with the next check this places the whole body, start and end, inside the frame's
  // memory.
  EXPECT_GE(back->body.data(), frame.data());
  EXPECT_LE(back->body.data() + back->body.size(), frame.data() + frame.size());

  auto copied = parse_rendezvous_message(frame.span());
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, *shared);
  // Equal content at a different address shows that the span overload did not share the frame.
  EXPECT_NE(get_body<body_field::kHttpProxyResponse>(*copied)->body.data(), back->body.data());
}

TEST(RendezvousCodec, BodyAccessByFieldNumber) {
  RendezvousMessage msg;
  EXPECT_EQ(msg.body_field(), 0u);
  set_body<body_field::kSingleText26>(msg).field_1 = "x";
  EXPECT_EQ(msg.body_field(), 26u);
  // Fields 17 and 26 hold the same type, so this proves that lookup goes by field number and not
  // by type.
  EXPECT_EQ(get_body<body_field::kSingleText>(msg), nullptr);
  auto back = parse(write(msg));
  ASSERT_NE(get_body<body_field::kSingleText26>(back), nullptr);
  EXPECT_EQ(get_body<body_field::kSingleText26>(back)->field_1, "x");
}

TEST(NatType, NamesAreTheEnumeratorNames) {
  EXPECT_EQ(nat_type_name(NatType::UNKNOWN_NAT), "UNKNOWN_NAT");
  EXPECT_EQ(nat_type_name(NatType::ASYMMETRIC), "ASYMMETRIC");
  EXPECT_EQ(nat_type_name(NatType::SYMMETRIC), "SYMMETRIC");
  // No enumerator has the value 7, so the number itself is the name.
  EXPECT_EQ(nat_type_name(static_cast<NatType>(7)), "7");
  EXPECT_EQ(static_cast<int32_t>(NatType::SYMMETRIC), 2);
}

}  // namespace
}  // namespace zyk_common::rendezvous
