#pragma once

// The messages of the rendezvous protocol. Every frame on a rendezvous
// connection carries one `RendezvousMessage`: an envelope whose body is one
// of 24 member messages (fields 6 to 29), or none.
//
// The service builds or reads `TestNatRequest`, `TestNatResponse` (with
// `ConfigUpdate`), `KeyExchange`, `HttpProxyRequest` and
// `HttpProxyResponse` (with `HeaderEntry`). Every other member is decoded
// and encoded in full but carries no meaning here; their fields are named
// by number. An envelope without a body is a no-op for every consumer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <result/result.hpp>

#include "zyk_common/bytes.hpp"
#include "zyk_common/protobuf.hpp"

namespace zyk_common::rendezvous {

#define ZYK_RENDEZVOUS_MESSAGE(Type)      \
  protobuf::UnknownFields unknown_fields; \
  protobuf::CachedSize cached_size;       \
  friend bool operator==(const Type&, const Type&) = default

enum class NatType : int32_t { UNKNOWN_NAT = 0, ASYMMETRIC = 1, SYMMETRIC = 2 };

// The name of a NatType value ("UNKNOWN_NAT", "ASYMMETRIC", "SYMMETRIC");
// a value outside the enumeration gives its number.
std::string nat_type_name(NatType type);

// ---- nested messages ----

struct HeaderEntry {
  std::string name;   // 1
  std::string value;  // 2
  ZYK_RENDEZVOUS_MESSAGE(HeaderEntry);
};

// Present means "a value is given", even 0.
struct OptionalInt64 {
  int64_t value = 0;  // 1
  ZYK_RENDEZVOUS_MESSAGE(OptionalInt64);
};

// Present means "a text is given", even an empty one.
struct OptionalString {
  std::string value;  // 1
  ZYK_RENDEZVOUS_MESSAGE(OptionalString);
};

// ---- members the service uses ----

struct ConfigUpdate {
  int32_t serial = 0;                           // 1
  std::vector<std::string> rendezvous_servers;  // 2, in order
  ZYK_RENDEZVOUS_MESSAGE(ConfigUpdate);
};

struct TestNatRequest {
  int32_t serial = 0;  // 1
  ZYK_RENDEZVOUS_MESSAGE(TestNatRequest);
};

struct TestNatResponse {
  int32_t port = 0;                           // 1: the source port the server saw
  std::optional<ConfigUpdate> config_update;  // 2
  ZYK_RENDEZVOUS_MESSAGE(TestNatResponse);
};

struct KeyExchange {
  std::vector<Bytes> key_material;  // 1
  uint32_t version = 0;             // 2
  Bytes signed_params;              // 3
  ZYK_RENDEZVOUS_MESSAGE(KeyExchange);
};

struct HttpProxyRequest {
  std::string method;                // 1
  std::string path;                  // 2
  std::vector<HeaderEntry> headers;  // 3
  Bytes body;                        // 4
  ZYK_RENDEZVOUS_MESSAGE(HttpProxyRequest);
};

struct HttpProxyResponse {
  int32_t status = 0;                // 1
  std::vector<HeaderEntry> headers;  // 2
  Bytes body;                        // 3
  std::string error;                 // 4
  ZYK_RENDEZVOUS_MESSAGE(HttpProxyResponse);
};

// ---- members the service neither builds nor reads ----

struct TextNumberPair {
  std::string field_1;
  int32_t field_2 = 0;
  ZYK_RENDEZVOUS_MESSAGE(TextNumberPair);
};

struct SingleFlag {  // has no field 1
  bool field_2 = false;
  ZYK_RENDEZVOUS_MESSAGE(SingleFlag);
};

struct MixedRecordA {
  std::string field_1;
  int32_t field_2 = 0;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  std::string field_6;
  int32_t field_7 = 0;
  bool field_8 = false;
  int32_t field_9 = 0;
  Bytes field_10;
  std::string field_11;
  std::string field_12;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordA);
};

struct MixedRecordB {
  Bytes field_1;
  std::string field_2;
  int32_t field_3 = 0;
  int32_t field_4 = 0;
  bool field_5 = false;
  int32_t field_6 = 0;
  Bytes field_7;
  std::optional<OptionalInt64> field_8;
  std::optional<OptionalString> field_9;
  std::string field_10;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordB);
};

struct MixedRecordC {
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  int32_t field_4 = 0;
  std::string field_5;
  int32_t field_6 = 0;
  Bytes field_7;
  std::string field_8;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordC);
};

struct MixedRecordD {
  Bytes field_1;
  Bytes field_2;
  int32_t field_3 = 0;
  std::string field_4;
  // Oneof of field 5 (int32) and field 6 (bool); written after field 12.
  std::variant<std::monostate, int32_t, bool> choice;
  std::string field_7;
  int32_t field_8 = 0;
  bool field_9 = false;
  int32_t field_10 = 0;
  Bytes field_11;
  std::string field_12;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordD);
};

struct MixedRecordE {
  Bytes field_1;
  std::string field_2;
  Bytes field_3;
  std::optional<OptionalInt64> field_4;
  std::optional<OptionalString> field_5;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordE);
};

struct MixedRecordF {
  Bytes field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  Bytes field_6;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordF);
};

struct MixedRecordG {
  std::string field_1;
  Bytes field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordG);
};

struct NumberPair {
  int32_t field_1 = 0;
  int32_t field_2 = 0;
  ZYK_RENDEZVOUS_MESSAGE(NumberPair);
};

struct SingleText {
  std::string field_1;
  ZYK_RENDEZVOUS_MESSAGE(SingleText);
};

struct MixedRecordH {
  std::string field_1;
  std::string field_2;
  Bytes field_3;
  std::string field_4;
  bool field_5 = false;
  std::string field_6;
  int32_t field_7 = 0;
  std::string field_8;
  std::optional<OptionalInt64> field_9;
  std::optional<OptionalString> field_10;
  std::string field_11;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordH);
};

struct MixedRecordI {  // has no field 8
  Bytes field_1;
  std::string field_2;
  std::string field_3;
  // Oneof of field 4 (string) and field 5 (bytes); written after field 12.
  std::variant<std::monostate, std::string, Bytes> choice;
  std::string field_6;
  std::string field_7;
  int32_t field_9 = 0;
  Bytes field_10;
  int32_t field_11 = 0;
  std::string field_12;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordI);
};

struct SevenTexts {
  std::string field_1;
  std::string field_2;
  std::string field_3;
  std::string field_4;
  std::string field_5;
  std::string field_6;
  std::string field_7;
  ZYK_RENDEZVOUS_MESSAGE(SevenTexts);
};

struct TextWithList {
  std::string field_1;
  std::vector<std::string> field_2;
  ZYK_RENDEZVOUS_MESSAGE(TextWithList);
};

struct SingleBytes {
  Bytes field_1;
  ZYK_RENDEZVOUS_MESSAGE(SingleBytes);
};

struct MixedRecordJ {
  std::string field_1;
  Bytes field_2;
  std::string field_3;
  std::string field_4;
  ZYK_RENDEZVOUS_MESSAGE(MixedRecordJ);
};

// ---- the envelope ----

// Envelope field numbers of the members.
namespace body_field {
inline constexpr uint32_t kTextNumberPair = 6;
inline constexpr uint32_t kSingleFlag = 7;
inline constexpr uint32_t kMixedRecordA = 8;
inline constexpr uint32_t kMixedRecordB = 9;
inline constexpr uint32_t kMixedRecordC = 10;
inline constexpr uint32_t kMixedRecordD = 11;
inline constexpr uint32_t kMixedRecordE = 12;
inline constexpr uint32_t kMixedRecordF = 13;
inline constexpr uint32_t kConfigUpdate = 14;
inline constexpr uint32_t kMixedRecordG = 15;
inline constexpr uint32_t kNumberPair = 16;
inline constexpr uint32_t kSingleText = 17;
inline constexpr uint32_t kMixedRecordH = 18;
inline constexpr uint32_t kMixedRecordI = 19;
inline constexpr uint32_t kTestNatRequest = 20;
inline constexpr uint32_t kTestNatResponse = 21;
inline constexpr uint32_t kSevenTexts = 22;
inline constexpr uint32_t kTextWithList = 23;
inline constexpr uint32_t kSingleBytes = 24;
inline constexpr uint32_t kKeyExchange = 25;
inline constexpr uint32_t kSingleText26 = 26;  // the same type as field 17
inline constexpr uint32_t kHttpProxyRequest = 27;
inline constexpr uint32_t kHttpProxyResponse = 28;
inline constexpr uint32_t kMixedRecordJ = 29;
}  // namespace body_field

struct RendezvousMessage {
  // Alternative i is envelope field i + 5; alternative 0 is "no body".
  // SingleText appears twice (fields 17 and 26): reach it by field number.
  using Body = std::variant<std::monostate, TextNumberPair, SingleFlag, MixedRecordA, MixedRecordB,
                            MixedRecordC, MixedRecordD, MixedRecordE, MixedRecordF, ConfigUpdate,
                            MixedRecordG, NumberPair, SingleText, MixedRecordH, MixedRecordI, TestNatRequest,
                            TestNatResponse, SevenTexts, TextWithList, SingleBytes, KeyExchange, SingleText,
                            HttpProxyRequest, HttpProxyResponse, MixedRecordJ>;
  Body body;
  ZYK_RENDEZVOUS_MESSAGE(RendezvousMessage);

  bool has_body() const { return body.index() != 0; }
  // The envelope field of the body (6 to 29), or 0 without one.
  uint32_t body_field() const { return has_body() ? static_cast<uint32_t>(body.index() + 5) : 0; }
};

template <uint32_t Field>
using BodyAt = std::variant_alternative_t<Field - 5, RendezvousMessage::Body>;

template <uint32_t Field>
BodyAt<Field>* get_body(RendezvousMessage& msg) {
  return std::get_if<Field - 5>(&msg.body);
}
template <uint32_t Field>
const BodyAt<Field>* get_body(const RendezvousMessage& msg) {
  return std::get_if<Field - 5>(&msg.body);
}
// Makes `value` the body, releasing any earlier one.
template <uint32_t Field>
BodyAt<Field>& set_body(RendezvousMessage& msg, BodyAt<Field> value = {}) {
  return msg.body.template emplace<Field - 5>(std::move(value));
}

#undef ZYK_RENDEZVOUS_MESSAGE

// ---- encoding and decoding ----

// The encoding of `msg` in one buffer of exactly its size. Fails only for a
// message above 2 GiB - 1.
zyk::Result<std::vector<uint8_t>> write_rendezvous_message(const RendezvousMessage& msg);

// Decodes one whole frame. The Bytes form lets bytes fields share the
// frame instead of copying it. A failure delivers nothing.
zyk::Result<RendezvousMessage> parse_rendezvous_message(std::span<const uint8_t> frame);
zyk::Result<RendezvousMessage> parse_rendezvous_message(const Bytes& frame);

// Every message type of the codec, for per-type declarations and tables.
#define ZYK_RENDEZVOUS_MESSAGE_TYPES(X) \
  X(HeaderEntry)                        \
  X(OptionalInt64)                      \
  X(OptionalString)                     \
  X(ConfigUpdate)                       \
  X(TestNatRequest)                     \
  X(TestNatResponse)                    \
  X(KeyExchange)                        \
  X(HttpProxyRequest)                   \
  X(HttpProxyResponse)                  \
  X(TextNumberPair)                     \
  X(SingleFlag)                         \
  X(MixedRecordA)                       \
  X(MixedRecordB)                       \
  X(MixedRecordC)                       \
  X(MixedRecordD)                       \
  X(MixedRecordE)                       \
  X(MixedRecordF)                       \
  X(MixedRecordG)                       \
  X(NumberPair)                         \
  X(SingleText)                         \
  X(MixedRecordH)                       \
  X(MixedRecordI)                       \
  X(SevenTexts)                         \
  X(TextWithList)                       \
  X(SingleBytes)                        \
  X(MixedRecordJ)                       \
  X(RendezvousMessage)

// The schema table of each message type.
template <typename T>
const protobuf::MessageDesc& descriptor();

#define ZYK_RENDEZVOUS_DESCRIPTOR(T) \
  template <>                        \
  const protobuf::MessageDesc& descriptor<T>();
ZYK_RENDEZVOUS_MESSAGE_TYPES(ZYK_RENDEZVOUS_DESCRIPTOR)
#undef ZYK_RENDEZVOUS_DESCRIPTOR

// Encodes or decodes any one of these message types on its own (as it
// appears inside its enclosing field).
template <typename T>
zyk::Result<std::vector<uint8_t>> encode_message(const T& msg) {
  const auto& desc = descriptor<T>();
  auto size = protobuf::compute_size(desc, &msg);
  if (!size) return std::move(size).take_error();
  std::vector<uint8_t> out(*size);
  protobuf::write_message(desc, &msg, out.data());
  return out;
}

template <typename T>
zyk::Result<T> decode_message(std::span<const uint8_t> input, int max_depth = protobuf::kMaxNestingDepth) {
  zyk::Result<T> out{T{}};
  if (auto r = protobuf::read_message(descriptor<T>(), &out.value(), input, nullptr, max_depth); !r) {
    return std::move(r).take_error();
  }
  return out;
}

}  // namespace zyk_common::rendezvous
