/*
 * Walks a message's field table and writes each random value twice: through the table's mutate
 * into our struct, and through libprotobuf reflection into the oracle message. fill_both decides
 * which fields are set and how often, set_value draws one value and stores it on both sides, and a
 * nested message leads back into fill_both. fill_envelope enters at set_value with a single body
 * field. Every draw comes from the caller's generator, so a seed is enough to rebuild a failing
 * message.
 */
#include "rendezvous_fill.hpp"

#include <google/protobuf/descriptor.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "zyk_common/rendezvous.hpp"

namespace oracle_test {

namespace pb = google::protobuf;
using zyk_common::Bytes;
using zyk_common::protobuf::Cardinality;
using zyk_common::protobuf::FieldDesc;
using zyk_common::protobuf::FieldType;
using zyk_common::protobuf::MessageDesc;

namespace {

template <typename T>
T pick(std::mt19937_64& rng, std::initializer_list<T> special) {
  // Two slots beyond the list stand for a fully random value. With four special values i runs from
  // 0 to 5, so four draws in six give an edge value and two fall through to the cast, which keeps
  // the low bits of the draw.
  size_t i = rng() % (special.size() + 2);
  if (i < special.size()) return *(special.begin() + i);
  return static_cast<T>(rng());
}

std::string random_text(std::mt19937_64& rng) {
  // Each piece is one whole UTF-8 character, one to four bytes long, so every concatenation is
  // valid UTF-8, as a protobuf string field requires.
  static const std::vector<std::string> pieces = {
      "a", "b", "z", "0", " ", ":", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  std::string out;
  size_t n = rng() % 4 == 0 ? 0 : rng() % 24;
  for (size_t i = 0; i < n; ++i) out += pieces[rng() % pieces.size()];
  return out;
}

std::string random_bytes(std::mt19937_64& rng) {
  // A quarter of the draws are empty. Of the rest, one in eight is 200 bytes, which needs a
  // two-byte length varint; the others, 0 to 39 bytes, need one.
  size_t n = rng() % 4 == 0 ? 0 : (rng() % 8 == 0 ? 200 : rng() % 40);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

const pb::FieldDescriptor& their_field(const pb::Message& theirs, uint32_t number) {
  const auto* fd = theirs.GetDescriptor()->FindFieldByNumber(static_cast<int>(number));
  if (fd == nullptr) throw std::logic_error("oracle lacks field " + std::to_string(number));
  return *fd;
}

// Sets one value (or adds one element) on both sides. `force` writes even
// a default value, as a oneof member does.
void set_value(std::mt19937_64& rng, const FieldDesc& f, void* ours, pb::Message& theirs,
               const FillOptions& options, bool zero_allowed) {
  const pb::Reflection& refl = *theirs.GetReflection();
  const pb::FieldDescriptor& fd = their_field(theirs, f.number);
  bool repeated = f.cardinality == Cardinality::Repeated;
  // When zero is not allowed, rng is not called here, and a default can still come from the random
  // draw, such as false or an empty string.
  bool zero = zero_allowed && rng() % 4 == 0;
  switch (f.type) {
    case FieldType::String: {
      std::string v = zero ? std::string() : random_text(rng);
      *static_cast<std::string*>(f.mutate(ours)) = v;
      repeated ? refl.AddString(&theirs, &fd, v) : refl.SetString(&theirs, &fd, v);
      break;
    }
    case FieldType::Bytes: {
      std::string v = zero ? std::string() : random_bytes(rng);
      *static_cast<Bytes*>(f.mutate(ours)) = Bytes::copy_from(v);
      repeated ? refl.AddString(&theirs, &fd, v) : refl.SetString(&theirs, &fd, v);
      break;
    }
    case FieldType::Int32: {
      int32_t v = zero ? 0
                       : pick<int32_t>(rng, {1, -1, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()});
      *static_cast<int32_t*>(f.mutate(ours)) = v;
      // The numeric and bool cases use only Set calls, which reflection accepts for non-repeated
      // fields only.
      refl.SetInt32(&theirs, &fd, v);
      break;
    }
    case FieldType::UInt32: {
      // 127 is the largest value that fits a one-byte varint and 128 the smallest that takes two.
      uint32_t v = zero ? 0 : pick<uint32_t>(rng, {1, 127, 128, std::numeric_limits<uint32_t>::max()});
      *static_cast<uint32_t*>(f.mutate(ours)) = v;
      refl.SetUInt32(&theirs, &fd, v);
      break;
    }
    case FieldType::Int64: {
      int64_t v = zero ? 0
                       : pick<int64_t>(rng, {-1, std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()});
      *static_cast<int64_t*>(f.mutate(ours)) = v;
      refl.SetInt64(&theirs, &fd, v);
      break;
    }
    case FieldType::Bool: {
      bool v = zero ? false : rng() % 2 == 1;
      *static_cast<bool*>(f.mutate(ours)) = v;
      refl.SetBool(&theirs, &fd, v);
      break;
    }
    case FieldType::Message: {
      void* nested = f.mutate(ours);
      pb::Message* their_nested =
          repeated ? refl.AddMessage(&theirs, &fd) : refl.MutableMessage(&theirs, &fd);
      // A nested message ignores `zero`: it is present on both sides even if all its fields end up
      // with default values.
      fill_both(rng, *f.nested, nested, *their_nested, options);
      break;
    }
  }
}

}  // namespace

void fill_both(std::mt19937_64& rng, const MessageDesc& desc, void* ours, pb::Message& theirs,
               const FillOptions& options) {
  // Oneof members are held back and decided after the loop, because setting each in turn would
  // leave only the last one set in the oracle.
  std::vector<const FieldDesc*> oneof_members;
  for (const FieldDesc& f : desc.fields) {
    if (f.oneof >= 0) {
      oneof_members.push_back(&f);
      continue;
    }
    switch (f.cardinality) {
      case Cardinality::Singular:
        set_value(rng, f, ours, theirs, options, true);
        break;
      case Cardinality::Optional:
        if (rng() % 3 != 0) set_value(rng, f, ours, theirs, options, false);
        break;
      case Cardinality::Repeated: {
        size_t n = rng() % 4;
        for (size_t i = 0; i < n; ++i) set_value(rng, f, ours, theirs, options, true);
        break;
      }
    }
  }
  // The tables here have at most one oneof per message.
  if (options.set_oneofs && !oneof_members.empty()) {
    // The extra outcome means no member is set: with three members choice is 0 to 3, and 3 leaves
    // the oneof empty.
    size_t choice = rng() % (oneof_members.size() + 1);
    if (choice < oneof_members.size()) set_value(rng, *oneof_members[choice], ours, theirs, options, true);
  }
}

void fill_envelope(std::mt19937_64& rng, uint32_t body_field, void* ours, pb::Message& theirs,
                   const FillOptions& options) {
  const MessageDesc& desc = zyk_common::rendezvous::descriptor<zyk_common::rendezvous::RendezvousMessage>();
  // index turns a field number into a position in fields. Nothing is checked here, so body_field
  // must be a number the envelope's table has.
  const FieldDesc& f = desc.fields[static_cast<size_t>(desc.index[body_field])];
  set_value(rng, f, ours, theirs, options, false);
}

}  // namespace oracle_test
