#pragma once
// Value trees as the core hands them to the interface: built from the value
// notation of standin_api.h, freed by the core unless the interface adopted
// them. Kind-8 values count their releases.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "bridge/wire_api.h"

namespace standin {

UiCObject* make_node(int32_t kind);
UiCObject* make_text(std::string_view s);
UiCObject* make_list(std::initializer_list<UiCObject*> items);
// Kind 1 when `v` fits 32 bits, else kind 2.
UiCObject* make_int(int64_t v);
UiCObject* make_bool(bool v);

// Builds a tree from the value notation; throws on bad input, leaving nothing.
UiCObject* build(const nlohmann::json& j);

// A sync result [data, flag] with scalar data, from a fixed pool while it has
// room (the frame path allocates nothing).
WireSyncReturn pooled_result(const UiCObject& data, bool ok);

// Frees a tree built here. Kind-8 values are released only when
// `release_externals` (they stay the interface's once it accepted them).
void free_tree(UiCObject* n, bool release_externals);

// Release calls of kind-8 values, and those handed out and not yet released.
uint64_t external_releases();
uint64_t live_externals();
void reset_external_releases();

}  // namespace standin
