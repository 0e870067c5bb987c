#pragma once

// Fills one of our rendezvous messages and the libprotobuf oracle's message
// of the same type with the same random values, field by field.

#include <google/protobuf/message.h>

#include <random>

#include "zyk_common/protobuf.hpp"

namespace oracle_test {

struct FillOptions {
  // Whether members of the inner oneofs (MixedRecordD, MixedRecordI) may be
  // set. The envelope's body is always chosen by the caller.
  bool set_oneofs = false;
};

void fill_both(std::mt19937_64& rng, const zyk_common::protobuf::MessageDesc& desc, void* ours,
               google::protobuf::Message& theirs, const FillOptions& options);

// Sets the body of the envelope to envelope field `body_field`, filled.
void fill_envelope(std::mt19937_64& rng, uint32_t body_field, void* ours, google::protobuf::Message& theirs,
                   const FillOptions& options);

}  // namespace oracle_test
