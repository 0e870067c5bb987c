#pragma once
// The per-operation constants of the generated operation table.

#include <cstdint>
#include <span>
#include <string_view>

#include "bridge/wire_symbols.hpp"

namespace bridge {

enum class ArgForm : uint8_t { Text, OptText, Uuid, TextList, Int32Array, Bool, Int32, Uint32, Usize };

// How an argument appears in a call's debug line: as itself, as
// "<secret N bytes>", or as an address whose password part reads "***".
enum class ArgLog : uint8_t { Plain, Secret, RedactUrl };

enum class OpKind : uint8_t { Sync, Async, Stream };

enum class ResultForm : uint8_t {
  Nothing,
  Text,
  OptText,
  Bool,
  OptBool,
  Int32,
  Int64,
  Usize,
  OptInt32,
  Double,
  TextList,
  OptInt32List,
  OptCursorShape,
  StreamOfText,
  StreamOfEventToUI
};

struct ArgMeta {
  const char* name;
  ArgForm form;
  ArgLog log;
};

// `debugName` is the operation name; `args` in call order, the order of the
// C parameters after the port.
struct BridgeTaskMeta {
  const char* debugName;
  std::span<const ArgMeta> args;
  OpKind kind;
  ResultForm result;
  WireSymbol symbol;
};

extern const BridgeTaskMeta kOperationTable[kOperationCount];

// The operation of that name, or null.
const BridgeTaskMeta* findOperation(std::string_view name);

}  // namespace bridge
