#pragma once
// Decoders of the result forms, and the reply rules. They read checked trees
// (see cobject.hpp); a value of another kind is a type error of the call.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "bridge/cobject.hpp"
#include "bridge/outcome.hpp"
#include "bridge/types.hpp"

namespace bridge {
namespace decode {

using Node = const UiCObject*;

Outcome<void> nothing(Node, const Adopted&);
Outcome<QString> text(Node, const Adopted&);
Outcome<std::optional<QString>> optText(Node, const Adopted&);
Outcome<bool> boolean(Node, const Adopted&);
Outcome<std::optional<bool>> optBool(Node, const Adopted&);
Outcome<int32_t> int32(Node, const Adopted&);
Outcome<int64_t> int64(Node, const Adopted&);
Outcome<uint64_t> usize(Node, const Adopted&);
Outcome<std::optional<int32_t>> optInt32(Node, const Adopted&);
Outcome<double> f64(Node, const Adopted&);
Outcome<QStringList> textList(Node, const Adopted&);
Outcome<std::optional<Int32List>> optInt32List(Node, const Adopted&);
Outcome<Bytes> bytes(Node, const Adopted&);
// Exactly five items; the byte count must be width × height × 4 with sides
// of 0..4096, else the call fails (the cursor is then unavailable).
Outcome<CursorShape> cursorShape(Node, const Adopted&);
Outcome<std::optional<CursorShape>> optCursorShape(Node, const Adopted&);
// A session stream item; the cursor item is taken as it comes.
Outcome<EventToUI> eventToUi(Node, const Adopted&);

}  // namespace decode

// What a posted reply list says.
struct ReplyRead {
  enum class Action { Success, End, Fail };
  Action action = Action::Fail;
  const UiCObject* data = nullptr;   // Success: the data item
  std::optional<BridgeError> error;  // Fail: the core's error, a type error or "Unsupported message"
};

ReplyRead readReply(const UiCObject* root, const Adopted& adopted);

}  // namespace bridge
