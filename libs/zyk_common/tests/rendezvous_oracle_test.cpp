// libprotobuf, built from a .proto of our own, as an oracle for our codec.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "rendezvous_fill.hpp"
#include "rendezvous_oracle.pb.h"
#include "zyk_common/rendezvous.hpp"

namespace {

namespace pb = google::protobuf;
using namespace zyk_common::rendezvous;
using zyk_common::protobuf::Cardinality;
using zyk_common::protobuf::FieldType;
using zyk_common::protobuf::MessageDesc;

// Gives our bytes the type that SerializeAsString returns and ParseFromString takes.
std::string as_string(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// One logical message in both representations; the tests compare them only by way of their encoded
// bytes.
struct Pair {
  RendezvousMessage ours;
  oracle::RendezvousMessage theirs;
};

Pair make_pair(uint32_t body_field, uint64_t seed, bool set_oneofs) {
  Pair p;
  // Body numbers stay below 131, so each pair of seed and body gets its own generator seed: seed 2
  // with body 6 gives 268. The body and seed printed on failure are enough to repeat a case.
  std::mt19937_64 rng(seed * 131 + body_field);
  oracle_test::fill_envelope(rng, body_field, &p.ours, p.theirs, {set_oneofs});
  return p;
}

// With the 24 bodies from 6 to 29 this makes 4800 messages in each of the two tests that use it.
constexpr int kSeedsPerMember = 200;

// Our tables list the same fields as the independently written .proto:
// number, type, cardinality, oneof membership and nested type.
TEST(RendezvousOracle, SchemaTablesMatchTheProto) {
  // The list is kept by hand. A type missing from it is not compared field by field, even when a
  // listed message nests it.
  const MessageDesc* ours[] = {
      &descriptor<HeaderEntry>(),    &descriptor<OptionalInt64>(),    &descriptor<OptionalString>(),
      &descriptor<ConfigUpdate>(),   &descriptor<TestNatRequest>(),   &descriptor<TestNatResponse>(),
      &descriptor<KeyExchange>(),    &descriptor<HttpProxyRequest>(), &descriptor<HttpProxyResponse>(),
      &descriptor<TextNumberPair>(), &descriptor<SingleFlag>(),       &descriptor<MixedRecordA>(),
      &descriptor<MixedRecordB>(),   &descriptor<MixedRecordC>(),     &descriptor<MixedRecordD>(),
      &descriptor<MixedRecordE>(),   &descriptor<MixedRecordF>(),     &descriptor<MixedRecordG>(),
      &descriptor<NumberPair>(),     &descriptor<SingleText>(),       &descriptor<MixedRecordH>(),
      &descriptor<MixedRecordI>(),   &descriptor<SevenTexts>(),       &descriptor<TextWithList>(),
      &descriptor<SingleBytes>(),    &descriptor<MixedRecordJ>(),     &descriptor<RendezvousMessage>(),
  };
  // The generated pool knows the types whose generated code is linked into this program, and finds
  // them by full name, package included.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const MessageDesc* desc : ours) {
    SCOPED_TRACE(std::string(desc->name));
    const pb::Descriptor* theirs = pool->FindMessageTypeByName("oracle." + std::string(desc->name));
    ASSERT_NE(theirs, nullptr);
    // Equal counts, together with finding each of our numbers below, also rule out a field that
    // only the .proto has.
    EXPECT_EQ(static_cast<size_t>(theirs->field_count()), desc->fields.size());
    for (const auto& f : desc->fields) {
      SCOPED_TRACE(f.number);
      const pb::FieldDescriptor* fd = theirs->FindFieldByNumber(static_cast<int>(f.number));
      ASSERT_NE(fd, nullptr);
      // This value survives only if no case matches, so a FieldType added without a case here
      // would be compared as a string.
      pb::FieldDescriptor::Type expected = pb::FieldDescriptor::TYPE_STRING;
      switch (f.type) {
        case FieldType::String:
          expected = pb::FieldDescriptor::TYPE_STRING;
          break;
        case FieldType::Bytes:
          expected = pb::FieldDescriptor::TYPE_BYTES;
          break;
        case FieldType::Int32:
          expected = pb::FieldDescriptor::TYPE_INT32;
          break;
        case FieldType::UInt32:
          expected = pb::FieldDescriptor::TYPE_UINT32;
          break;
        case FieldType::Int64:
          expected = pb::FieldDescriptor::TYPE_INT64;
          break;
        case FieldType::Bool:
          expected = pb::FieldDescriptor::TYPE_BOOL;
          break;
        case FieldType::Message:
          expected = pb::FieldDescriptor::TYPE_MESSAGE;
          break;
      }
      EXPECT_EQ(fd->type(), expected);
      EXPECT_EQ(fd->is_repeated(), f.cardinality == Cardinality::Repeated);
      // real_containing_oneof skips the synthetic oneof that protobuf wraps around a proto3
      // `optional` field. containing_oneof would report one there, where our table has a negative
      // oneof.
      EXPECT_EQ(fd->real_containing_oneof() != nullptr, f.oneof >= 0);
      if (f.type == FieldType::Message) {
        // Only the names are compared here; the nested type's own fields are checked through its
        // own entry in the list.
        EXPECT_EQ(fd->message_type()->name(), f.nested->name);
      }
    }
  }
}

// Without inner oneof members our bytes are exactly libprotobuf's (which
// writes oneof members in field order, where we write them last).
TEST(RendezvousOracle, BytesEqualLibprotobufWithoutInnerChoices) {
  for (uint32_t body = 6; body <= 29; ++body) {
    SCOPED_TRACE(body);
    for (int seed = 0; seed < kSeedsPerMember; ++seed) {
      Pair p = make_pair(body, seed, false);
      auto ours = write_rendezvous_message(p.ours);
      ASSERT_TRUE(ours.ok());
      // Comparing bytes is stricter than parsing them back: it also catches a different field
      // order or a default value that one side writes and the other omits.
      ASSERT_EQ(as_string(*ours), p.theirs.SerializeAsString()) << "seed " << seed;
    }
  }
}

// With or without inner choices, each side reads the other's bytes back to
// an equal message.
TEST(RendezvousOracle, EachSideParsesTheOthersBytes) {
  for (uint32_t body = 6; body <= 29; ++body) {
    SCOPED_TRACE(body);
    for (int seed = 0; seed < kSeedsPerMember; ++seed) {
      // Inner oneofs may be set here, so the two encodings can differ in order and only the parsed
      // messages are compared.
      Pair p = make_pair(body, seed, true);
      auto ours = write_rendezvous_message(p.ours);
      ASSERT_TRUE(ours.ok());
      oracle::RendezvousMessage theirs_back;
      ASSERT_TRUE(theirs_back.ParseFromString(as_string(*ours))) << "seed " << seed;
      // Equals also compares presence: an optional field set to its default is not equal to one
      // left unset.
      ASSERT_TRUE(pb::util::MessageDifferencer::Equals(theirs_back, p.theirs)) << "seed " << seed;

      // The string needs a name of its own because the span below points into its storage during
      // the parse.
      std::string theirs = p.theirs.SerializeAsString();
      auto ours_back =
          parse_rendezvous_message(std::span(reinterpret_cast<const uint8_t*>(theirs.data()), theirs.size()));
      ASSERT_TRUE(ours_back.ok()) << "seed " << seed << ": " << ours_back.error().text;
      ASSERT_TRUE(*ours_back == p.ours) << "seed " << seed;
    }
  }
}

}  // namespace
