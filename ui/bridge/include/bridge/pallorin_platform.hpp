#pragma once
// The bridge runtime object of one window: the symbol table of the core
// (pallorin_wire.hpp), the argument conversions into the core's buffers, and the runners of sync,
// async and stream calls (their templates are in call.hpp, used by the
// generated PallorinImpl).

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/outcome.hpp"
#include "bridge/pallorin_wire.hpp"
#include "bridge/runtime.hpp"
#include "bridge/stream.hpp"
#include "bridge/task_meta.hpp"
#include "bridge/types.hpp"
#include "bridge/wire_api.h"

namespace bridge {

enum AllocatorMask : unsigned {
  kAllocNone = 0,
  kAllocU8 = 1,
  kAllocI32 = 2,
  kAllocStringList = 4,
};

class PallorinPlatform {
 public:
  // Refuses a second bridge object in the window, then hands the core the
  // post function through `store_ui_post_cobject`.
  static Outcome<std::unique_ptr<PallorinPlatform>> create(WindowRuntime& runtime, SymbolLookup lookup);

  PallorinWire& wire() { return wire_; }
  WindowRuntime& runtime() { return runtime_; }

  template <class Fn, class Dec, class... A>
  auto callSync(const BridgeTaskMeta& meta, Dec decoder, const A&... args);
  template <class Fn, class Dec, class... A>
  auto callAsync(const BridgeTaskMeta& meta, Dec decoder, const A&... args);
  template <class Fn, class Dec, class... A>
  auto callStream(const BridgeTaskMeta& meta, Dec decoder, const A&... args);

  // Argument conversions. Each asks the core's allocator for a buffer and
  // copies the value in once; the buffer then belongs to the core. They run
  // only after `resolveAllocators` succeeded and the value was checked.
  wire_uint_8_list* api2wire_uint_8_list(std::span<const uint8_t> bytes);
  wire_uint_8_list* api2wire_String(const QString& text);
  wire_uint_8_list* api2wire_opt_String(const std::optional<QString>& text);
  wire_uint_8_list* api2wire_Uuid(const SessionId& id);
  wire_StringList* api2wire_StringList(const QStringList& texts);
  wire_int_32_list* api2wire_int_32_list(const std::vector<int32_t>& values);

  Outcome<void> resolveAllocators(unsigned mask);

 private:
  PallorinPlatform(WindowRuntime& runtime, SymbolLookup lookup)
      : runtime_(runtime), wire_(std::move(lookup)) {}

  WindowRuntime& runtime_;
  PallorinWire wire_;
  new_uint_8_list_0_t newU8_ = nullptr;
  new_int_32_list_0_t newI32_ = nullptr;
  new_StringList_0_t newStringList_ = nullptr;
};

}  // namespace bridge
