/*
 * Describes the rendezvous protocol's messages as compile-time tables and runs a generic protobuf
 * codec over them. A table ties field numbers and wire types to struct members, and a descriptor
 * joins the table to its struct and a name. Nested messages point to the descriptor of their type,
 * so the small descriptors come first and the envelope, which points at the bodies, comes last.
 * The descriptor<T>() specialisations near the end make the file-local descriptors reachable from
 * outside. The write and parse functions at the bottom handle a whole envelope and report failure
 * through zyk::Result.
 */
#include "zyk_common/rendezvous.hpp"

namespace zyk_common::rendezvous {

using protobuf::field;
using protobuf::FieldDesc;
using protobuf::message;
using protobuf::MessageDesc;
using protobuf::oneof_field;

// Maps the three known values to their enumerator names. A number outside them, which a cast can
// produce, matches no case and leaves the switch, so the caller gets its decimal text instead of
// an error: 7 gives "7".
std::string nat_type_name(NatType type) {
  switch (type) {
    case NatType::UNKNOWN_NAT:
      return "UNKNOWN_NAT";
    case NatType::ASYMMETRIC:
      return "ASYMMETRIC";
    case NatType::SYMMETRIC:
      return "SYMMETRIC";
  }
  // The cast picks the integer overload of std::to_string and keeps the sign of a negative value.
  return std::to_string(static_cast<int32_t>(type));
}

namespace {

using enum protobuf::FieldType;

// One table per message: field number, value type, storage. Plain fields
// in ascending order, then the members of a oneof.

constexpr FieldDesc kHeaderEntryFields[] = {
    field<1, String, &HeaderEntry::name>(),
    field<2, String, &HeaderEntry::value>(),
};
// Has to stand above the two HTTP proxy tables, which take its address: a name must be declared
// before a constexpr initialiser can use it.
constexpr MessageDesc kHeaderEntry = message<HeaderEntry>("HeaderEntry", kHeaderEntryFields);

// A wrapper message keeps "absent" apart from "present but 0". A plain Int64 field holding 0 is
// left out of the output, while a present wrapper still writes its own tag and length: as field 8
// of MixedRecordB, a wrapper holding 0 is 42 00.
constexpr FieldDesc kOptionalInt64Fields[] = {
    field<1, Int64, &OptionalInt64::value>(),
};
constexpr MessageDesc kOptionalInt64 = message<OptionalInt64>("OptionalInt64", kOptionalInt64Fields);

// The same presence trick for text: an absent wrapper writes nothing, and a present one with an
// empty string writes its tag and a zero length.
constexpr FieldDesc kOptionalStringFields[] = {
    field<1, String, &OptionalString::value>(),
};
constexpr MessageDesc kOptionalString = message<OptionalString>("OptionalString", kOptionalStringFields);

// Both entries use the plain field helper although rendezvous_servers is a vector of strings.
// Repetition follows from the type of the member, so changing that type in the struct also changes
// how the field is read and written. On reading, each further field 2 appends one server.
constexpr FieldDesc kConfigUpdateFields[] = {
    field<1, Int32, &ConfigUpdate::serial>(),
    field<2, String, &ConfigUpdate::rendezvous_servers>(),
};
constexpr MessageDesc kConfigUpdate = message<ConfigUpdate>("ConfigUpdate", kConfigUpdateFields);

// Int32 values travel as varints sign-extended to 64 bits, so serial 5 takes one byte after the
// tag and -1 takes ten.
constexpr FieldDesc kTestNatRequestFields[] = {
    field<1, Int32, &TestNatRequest::serial>(),
};
constexpr MessageDesc kTestNatRequest = message<TestNatRequest>("TestNatRequest", kTestNatRequestFields);

// The nested field needs the address of kConfigUpdate, since the value type Message alone does not
// say which table to use. If field 2 arrives twice, the later value replaces the earlier one and
// the two are not merged.
constexpr FieldDesc kTestNatResponseFields[] = {
    field<1, Int32, &TestNatResponse::port>(),
    field<2, Message, &TestNatResponse::config_update>(&kConfigUpdate),
};
constexpr MessageDesc kTestNatResponse = message<TestNatResponse>("TestNatResponse", kTestNatResponseFields);

// The version accepts the full unsigned range up to 4294967295, and a larger varint makes decoding
// fail. The other two fields are Bytes, not String, because String input must be valid UTF-8 and
// raw key data need not be.
constexpr FieldDesc kKeyExchangeFields[] = {
    field<1, Bytes, &KeyExchange::key_material>(),
    field<2, UInt32, &KeyExchange::version>(),
    field<3, Bytes, &KeyExchange::signed_params>(),
};
constexpr MessageDesc kKeyExchange = message<KeyExchange>("KeyExchange", kKeyExchangeFields);

// Headers are repeated submessages, one HeaderEntry per occurrence of field 3, so duplicate names
// and their order survive. The body is Bytes and can therefore carry content that is not UTF-8.
constexpr FieldDesc kHttpProxyRequestFields[] = {
    field<1, String, &HttpProxyRequest::method>(),
    field<2, String, &HttpProxyRequest::path>(),
    field<3, Message, &HttpProxyRequest::headers>(&kHeaderEntry),
    field<4, Bytes, &HttpProxyRequest::body>(),
};
constexpr MessageDesc kHttpProxyRequest =
    message<HttpProxyRequest>("HttpProxyRequest", kHttpProxyRequestFields);

constexpr FieldDesc kHttpProxyResponseFields[] = {
    field<1, Int32, &HttpProxyResponse::status>(),
    field<2, Message, &HttpProxyResponse::headers>(&kHeaderEntry),
    field<3, Bytes, &HttpProxyResponse::body>(),
    field<4, String, &HttpProxyResponse::error>(),
};
constexpr MessageDesc kHttpProxyResponse =
    message<HttpProxyResponse>("HttpProxyResponse", kHttpProxyResponseFields);

constexpr FieldDesc kTextNumberPairFields[] = {
    field<1, String, &TextNumberPair::field_1>(),
    field<2, Int32, &TextNumberPair::field_2>(),
};
constexpr MessageDesc kTextNumberPair = message<TextNumberPair>("TextNumberPair", kTextNumberPairFields);

// The numbering starts at 2. A field 1 sent by a peer has no entry here, so it is handled as an
// unknown field. The tag of field 2 as a varint is 2 * 8 + 0 = 0x10.
constexpr FieldDesc kSingleFlagFields[] = {
    field<2, Bool, &SingleFlag::field_2>(),
};
constexpr MessageDesc kSingleFlag = message<SingleFlag>("SingleFlag", kSingleFlagFields);

constexpr FieldDesc kMixedRecordAFields[] = {
    field<1, String, &MixedRecordA::field_1>(),   field<2, Int32, &MixedRecordA::field_2>(),
    field<3, String, &MixedRecordA::field_3>(),   field<4, Int32, &MixedRecordA::field_4>(),
    field<5, String, &MixedRecordA::field_5>(),   field<6, String, &MixedRecordA::field_6>(),
    field<7, Int32, &MixedRecordA::field_7>(),    field<8, Bool, &MixedRecordA::field_8>(),
    field<9, Int32, &MixedRecordA::field_9>(),    field<10, Bytes, &MixedRecordA::field_10>(),
    field<11, String, &MixedRecordA::field_11>(), field<12, String, &MixedRecordA::field_12>(),
};
constexpr MessageDesc kMixedRecordA = message<MixedRecordA>("MixedRecordA", kMixedRecordAFields);

// Fields 8 and 9 are wrapper messages, so they can be absent, or present with a default value. The
// remaining fields cannot show that difference once written, because a default value is omitted.
constexpr FieldDesc kMixedRecordBFields[] = {
    field<1, Bytes, &MixedRecordB::field_1>(),
    field<2, String, &MixedRecordB::field_2>(),
    field<3, Int32, &MixedRecordB::field_3>(),
    field<4, Int32, &MixedRecordB::field_4>(),
    field<5, Bool, &MixedRecordB::field_5>(),
    field<6, Int32, &MixedRecordB::field_6>(),
    field<7, Bytes, &MixedRecordB::field_7>(),
    field<8, Message, &MixedRecordB::field_8>(&kOptionalInt64),
    field<9, Message, &MixedRecordB::field_9>(&kOptionalString),
    field<10, String, &MixedRecordB::field_10>(),
};
constexpr MessageDesc kMixedRecordB = message<MixedRecordB>("MixedRecordB", kMixedRecordBFields);

constexpr FieldDesc kMixedRecordCFields[] = {
    field<1, Bytes, &MixedRecordC::field_1>(),  field<2, String, &MixedRecordC::field_2>(),
    field<3, String, &MixedRecordC::field_3>(), field<4, Int32, &MixedRecordC::field_4>(),
    field<5, String, &MixedRecordC::field_5>(), field<6, Int32, &MixedRecordC::field_6>(),
    field<7, Bytes, &MixedRecordC::field_7>(),  field<8, String, &MixedRecordC::field_8>(),
};
constexpr MessageDesc kMixedRecordC = message<MixedRecordC>("MixedRecordC", kMixedRecordCFields);

// Fields 5 and 6 share the variant named choice, so setting one drops the other. The last template
// argument is the index in that variant: 1 for field 5, 2 for field 6, with 0 left for "none set".
// An active member is written even when it holds 0, as 28 00 for field 5. Both entries stand last,
// and their bytes likewise follow field 12.
constexpr FieldDesc kMixedRecordDFields[] = {
    field<1, Bytes, &MixedRecordD::field_1>(),          field<2, Bytes, &MixedRecordD::field_2>(),
    field<3, Int32, &MixedRecordD::field_3>(),          field<4, String, &MixedRecordD::field_4>(),
    field<7, String, &MixedRecordD::field_7>(),         field<8, Int32, &MixedRecordD::field_8>(),
    field<9, Bool, &MixedRecordD::field_9>(),           field<10, Int32, &MixedRecordD::field_10>(),
    field<11, Bytes, &MixedRecordD::field_11>(),        field<12, String, &MixedRecordD::field_12>(),
    oneof_field<5, Int32, &MixedRecordD::choice, 1>(0), oneof_field<6, Bool, &MixedRecordD::choice, 2>(0),
};
constexpr MessageDesc kMixedRecordD = message<MixedRecordD>("MixedRecordD", kMixedRecordDFields);

constexpr FieldDesc kMixedRecordEFields[] = {
    field<1, Bytes, &MixedRecordE::field_1>(),
    field<2, String, &MixedRecordE::field_2>(),
    field<3, Bytes, &MixedRecordE::field_3>(),
    field<4, Message, &MixedRecordE::field_4>(&kOptionalInt64),
    field<5, Message, &MixedRecordE::field_5>(&kOptionalString),
};
constexpr MessageDesc kMixedRecordE = message<MixedRecordE>("MixedRecordE", kMixedRecordEFields);

constexpr FieldDesc kMixedRecordFFields[] = {
    field<1, Bytes, &MixedRecordF::field_1>(),  field<2, Bytes, &MixedRecordF::field_2>(),
    field<3, String, &MixedRecordF::field_3>(), field<4, String, &MixedRecordF::field_4>(),
    field<5, String, &MixedRecordF::field_5>(), field<6, Bytes, &MixedRecordF::field_6>(),
};
constexpr MessageDesc kMixedRecordF = message<MixedRecordF>("MixedRecordF", kMixedRecordFFields);

constexpr FieldDesc kMixedRecordGFields[] = {
    field<1, String, &MixedRecordG::field_1>(), field<2, Bytes, &MixedRecordG::field_2>(),
    field<3, Bytes, &MixedRecordG::field_3>(),  field<4, String, &MixedRecordG::field_4>(),
    field<5, Bool, &MixedRecordG::field_5>(),
};
constexpr MessageDesc kMixedRecordG = message<MixedRecordG>("MixedRecordG", kMixedRecordGFields);

constexpr FieldDesc kNumberPairFields[] = {
    field<1, Int32, &NumberPair::field_1>(),
    field<2, Int32, &NumberPair::field_2>(),
};
constexpr MessageDesc kNumberPair = message<NumberPair>("NumberPair", kNumberPairFields);

// One descriptor serves two envelope fields, 17 and 26. A change to this table changes both
// bodies.
constexpr FieldDesc kSingleTextFields[] = {
    field<1, String, &SingleText::field_1>(),
};
constexpr MessageDesc kSingleText = message<SingleText>("SingleText", kSingleTextFields);

constexpr FieldDesc kMixedRecordHFields[] = {
    field<1, String, &MixedRecordH::field_1>(),
    field<2, String, &MixedRecordH::field_2>(),
    field<3, Bytes, &MixedRecordH::field_3>(),
    field<4, String, &MixedRecordH::field_4>(),
    field<5, Bool, &MixedRecordH::field_5>(),
    field<6, String, &MixedRecordH::field_6>(),
    field<7, Int32, &MixedRecordH::field_7>(),
    field<8, String, &MixedRecordH::field_8>(),
    field<9, Message, &MixedRecordH::field_9>(&kOptionalInt64),
    field<10, Message, &MixedRecordH::field_10>(&kOptionalString),
    field<11, String, &MixedRecordH::field_11>(),
};
constexpr MessageDesc kMixedRecordH = message<MixedRecordH>("MixedRecordH", kMixedRecordHFields);

// Fields 4 and 5 are alternatives in choice, text at index 1 and raw bytes at index 2. The types
// differ on purpose in the table: input for field 4 must be valid UTF-8, input for field 5 need
// not be. Number 8 has no entry, so it is read as unknown.
constexpr FieldDesc kMixedRecordIFields[] = {
    field<1, Bytes, &MixedRecordI::field_1>(),          field<2, String, &MixedRecordI::field_2>(),
    field<3, String, &MixedRecordI::field_3>(),         field<6, String, &MixedRecordI::field_6>(),
    field<7, String, &MixedRecordI::field_7>(),         field<9, Int32, &MixedRecordI::field_9>(),
    field<10, Bytes, &MixedRecordI::field_10>(),        field<11, Int32, &MixedRecordI::field_11>(),
    field<12, String, &MixedRecordI::field_12>(),       oneof_field<4, String, &MixedRecordI::choice, 1>(0),
    oneof_field<5, Bytes, &MixedRecordI::choice, 2>(0),
};
constexpr MessageDesc kMixedRecordI = message<MixedRecordI>("MixedRecordI", kMixedRecordIFields);

constexpr FieldDesc kSevenTextsFields[] = {
    field<1, String, &SevenTexts::field_1>(), field<2, String, &SevenTexts::field_2>(),
    field<3, String, &SevenTexts::field_3>(), field<4, String, &SevenTexts::field_4>(),
    field<5, String, &SevenTexts::field_5>(), field<6, String, &SevenTexts::field_6>(),
    field<7, String, &SevenTexts::field_7>(),
};
constexpr MessageDesc kSevenTexts = message<SevenTexts>("SevenTexts", kSevenTextsFields);

constexpr FieldDesc kTextWithListFields[] = {
    field<1, String, &TextWithList::field_1>(),
    field<2, String, &TextWithList::field_2>(),
};
constexpr MessageDesc kTextWithList = message<TextWithList>("TextWithList", kTextWithListFields);

constexpr FieldDesc kSingleBytesFields[] = {
    field<1, Bytes, &SingleBytes::field_1>(),
};
constexpr MessageDesc kSingleBytes = message<SingleBytes>("SingleBytes", kSingleBytesFields);

constexpr FieldDesc kMixedRecordJFields[] = {
    field<1, String, &MixedRecordJ::field_1>(),
    field<2, Bytes, &MixedRecordJ::field_2>(),
    field<3, String, &MixedRecordJ::field_3>(),
    field<4, String, &MixedRecordJ::field_4>(),
};
constexpr MessageDesc kMixedRecordJ = message<MixedRecordJ>("MixedRecordJ", kMixedRecordJFields);

// The envelope: fields 6 to 29 form the one oneof, the body.
constexpr FieldDesc kRendezvousMessageFields[] = {
    oneof_field<6, Message, &RendezvousMessage::body, 1>(0, &kTextNumberPair),
    oneof_field<7, Message, &RendezvousMessage::body, 2>(0, &kSingleFlag),
    oneof_field<8, Message, &RendezvousMessage::body, 3>(0, &kMixedRecordA),
    oneof_field<9, Message, &RendezvousMessage::body, 4>(0, &kMixedRecordB),
    oneof_field<10, Message, &RendezvousMessage::body, 5>(0, &kMixedRecordC),
    oneof_field<11, Message, &RendezvousMessage::body, 6>(0, &kMixedRecordD),
    oneof_field<12, Message, &RendezvousMessage::body, 7>(0, &kMixedRecordE),
    oneof_field<13, Message, &RendezvousMessage::body, 8>(0, &kMixedRecordF),
    oneof_field<14, Message, &RendezvousMessage::body, 9>(0, &kConfigUpdate),
    oneof_field<15, Message, &RendezvousMessage::body, 10>(0, &kMixedRecordG),
    oneof_field<16, Message, &RendezvousMessage::body, 11>(0, &kNumberPair),
    oneof_field<17, Message, &RendezvousMessage::body, 12>(0, &kSingleText),
    oneof_field<18, Message, &RendezvousMessage::body, 13>(0, &kMixedRecordH),
    oneof_field<19, Message, &RendezvousMessage::body, 14>(0, &kMixedRecordI),
    oneof_field<20, Message, &RendezvousMessage::body, 15>(0, &kTestNatRequest),
    oneof_field<21, Message, &RendezvousMessage::body, 16>(0, &kTestNatResponse),
    oneof_field<22, Message, &RendezvousMessage::body, 17>(0, &kSevenTexts),
    oneof_field<23, Message, &RendezvousMessage::body, 18>(0, &kTextWithList),
    oneof_field<24, Message, &RendezvousMessage::body, 19>(0, &kSingleBytes),
    oneof_field<25, Message, &RendezvousMessage::body, 20>(0, &kKeyExchange),
    oneof_field<26, Message, &RendezvousMessage::body, 21>(0, &kSingleText),
    oneof_field<27, Message, &RendezvousMessage::body, 22>(0, &kHttpProxyRequest),
    oneof_field<28, Message, &RendezvousMessage::body, 23>(0, &kHttpProxyResponse),
    oneof_field<29, Message, &RendezvousMessage::body, 24>(0, &kMixedRecordJ),
};
// In the envelope table above, the variant index is the field number minus 5: field 6 is index 1,
// field 20 is index 15 and field 29 is index 24. Index 0 means no body. A new body type placed in
// the middle of the variant would shift the later indexes, so the table must change with it, and
// each pointer must name the descriptor of the type held at that index. Fields 17 and 26 share a
// type and are told apart by index alone, 12 and 21.
constexpr MessageDesc kRendezvousMessage =
    message<RendezvousMessage>("RendezvousMessage", kRendezvousMessageFields);

}  // namespace

// Builds the descriptor's name by pasting k before the type name, so descriptor<TestNatRequest>()
// returns kTestNatRequest. The reference stays valid for the whole run, as the descriptors are
// namespace-scope constants.
#define ZYK_RENDEZVOUS_DESCRIPTOR(T)             \
  template <>                                    \
  const protobuf::MessageDesc& descriptor<T>() { \
    return k##T;                                 \
  }
// Expands the macro for the types in the list. A type added there needs a constant here named k
// plus the type name, or this line does not compile.
ZYK_RENDEZVOUS_MESSAGE_TYPES(ZYK_RENDEZVOUS_DESCRIPTOR)
#undef ZYK_RENDEZVOUS_DESCRIPTOR

zyk::Result<std::vector<uint8_t>> write_rendezvous_message(const RendezvousMessage& msg) {
  // The message type selects the table. An envelope without a body or unknown fields succeeds with
  // zero bytes, so an empty result is not a sign of failure.
  return encode_message(msg);
}

// Takes plain memory with no owner to share, so the Bytes fields of the result hold their data
// outside the frame. The other overload spares that copy.
zyk::Result<RendezvousMessage> parse_rendezvous_message(std::span<const uint8_t> frame) {
  return decode_message<RendezvousMessage>(frame);
}

// Reads the same format as the span overload, but lets Bytes fields refer to parts of the frame,
// which matters for large bodies. It calls read_message itself because the owning buffer has to be
// handed along.
zyk::Result<RendezvousMessage> parse_rendezvous_message(const zyk_common::Bytes& frame) {
  // Starts as a success holding an empty envelope, which gives the reader storage to fill in
  // place.
  zyk::Result<RendezvousMessage> out{RendezvousMessage{}};
  // The frame goes in twice: its span is the input to read, and its address names the buffer that
  // Bytes fields may share.
  if (auto r = protobuf::read_message(kRendezvousMessage, &out.value(), frame.span(), &frame); !r) {
    // Returns the error alone, so a half-filled envelope does not reach the caller.
    return std::move(r).take_error();
  }
  return out;
}

}  // namespace zyk_common::rendezvous
