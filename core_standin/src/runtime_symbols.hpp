#pragma once
// The core's runtime C symbols (runtime_symbols.cpp): the argument
// allocators, the release of sync results, the frame-pixel function and the
// post-function slot. What the rest of the stand-in needs of them:

#include <cstdint>

#include "bridge/wire_api.h"

namespace standin {

// Releases an argument buffer of new_uint_8_list_0 (null: nothing).
void free_u8(wire_uint_8_list* w);

// Calls of the three allocators and of free_WireSyncReturn.
uint64_t allocations();
uint64_t sync_frees();
void reset_runtime_counts();

}  // namespace standin
