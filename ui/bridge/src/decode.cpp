/*
 * Turns the node trees that the core sends into typed values or a BridgeError. readReply looks at
 * the outer list and tells success, error and end apart; on success it hands on the data node,
 * which a function in decode then converts. Each decoder but nothing checks a node's kind before
 * it reads the matching member of v, and a mismatch becomes an error, not a conversion. The opt
 * decoders let a null node through as "no value". Adopted must come from a scan of the same tree,
 * because external buffers are looked up in it by node.
 */
#include "bridge/decode.hpp"

#include <limits>

namespace bridge {
namespace decode {
namespace {

BridgeError expected(const char* what, Node n) {
  return BridgeError::type(
      QStringLiteral("expected %1 but got %2").arg(QLatin1String(what), QLatin1String(kindName(n))));
}

// Integers may come in either width, whatever the width of the target. intOf relies on this check:
// it reads i64 for every kind other than int32.
bool isInt(Node n) { return n->kind == UI_KIND_INT32 || n->kind == UI_KIND_INT64; }
int64_t intOf(Node n) { return n->kind == UI_KIND_INT32 ? n->v.i32 : n->v.i64; }

Outcome<int32_t> asInt32(Node n) {
  if (!isInt(n)) return expected("an integer", n);
  const int64_t v = intOf(n);
  // Checked on the 64-bit value, before the cast could cut it: 2147483647 passes, 2147483648 is an
  // error.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return BridgeError::type(QStringLiteral("integer %1 does not fit int32").arg(v));
  }
  return static_cast<int32_t>(v);
}

// Has no bounds check. Callers either loop up to count or have checked the count before; itemOf is
// the checked form, for lists whose length is not yet known to suffice.
Node item(Node list, intptr_t i) { return list->v.list.items[i]; }

Outcome<Node> itemOf(Node list, intptr_t i, const char* what) {
  if (i >= list->v.list.count) {
    return BridgeError::type(
        QStringLiteral("missing item %1 of %2").arg(QString::number(i), QLatin1String(what)));
  }
  return item(list, i);
}

}  // namespace

// Succeeds for every node, even one of an unexpected kind, so a call without a result can fail
// only through its reply and not through its data.
Outcome<void> nothing(Node, const Adopted&) { return {}; }

Outcome<QString> text(Node n, const Adopted&) {
  if (n->kind != UI_KIND_TEXT) return expected("text", n);
  return QString::fromUtf8(n->v.text);
}

// A null node gives an empty optional, which stays distinct from an empty text. Any other kind
// meets the same check and error as in text.
Outcome<std::optional<QString>> optText(Node n, const Adopted& a) {
  if (n->kind == UI_KIND_NULL) return std::optional<QString>();
  auto t = text(n, a);
  if (!t) return t.error();
  return std::optional<QString>(std::move(t).value());
}

Outcome<bool> boolean(Node n, const Adopted&) {
  if (n->kind != UI_KIND_BOOL) return expected("bool", n);
  return n->v.b != 0;
}

Outcome<std::optional<bool>> optBool(Node n, const Adopted& a) {
  if (n->kind == UI_KIND_NULL) return std::optional<bool>();
  auto b = boolean(n, a);
  if (!b) return b.error();
  return std::optional<bool>(b.value());
}

Outcome<int32_t> int32(Node n, const Adopted&) { return asInt32(n); }

Outcome<int64_t> int64(Node n, const Adopted&) {
  if (!isInt(n)) return expected("an integer", n);
  return intOf(n);
}

Outcome<uint64_t> usize(Node n, const Adopted&) {
  if (!isInt(n)) return expected("an integer", n);
  const int64_t v = intOf(n);
  // A negative number is refused since the cast would wrap: -1 would turn into
  // 18446744073709551615.
  if (v < 0) return BridgeError::type(QStringLiteral("integer %1 does not fit usize").arg(v));
  return static_cast<uint64_t>(v);
}

Outcome<std::optional<int32_t>> optInt32(Node n, const Adopted&) {
  if (n->kind == UI_KIND_NULL) return std::optional<int32_t>();
  auto v = asInt32(n);
  if (!v) return v.error();
  return std::optional<int32_t>(v.value());
}

Outcome<double> f64(Node n, const Adopted&) {
  // Integers are not widened: an int32 node of 1 is an error here.
  if (n->kind != UI_KIND_DOUBLE) return expected("double", n);
  return n->v.f64;
}

Outcome<QStringList> textList(Node n, const Adopted& a) {
  if (n->kind != UI_KIND_LIST) return expected("list", n);
  QStringList out;
  out.reserve(n->v.list.count);
  for (intptr_t i = 0; i < n->v.list.count; ++i) {
    auto t = text(item(n, i), a);
    // One bad item fails the whole list; the items decoded before it are dropped.
    if (!t) return t.error();
    out.push_back(std::move(t).value());
  }
  return out;
}

// Typed data is copied out of the node. For external data the pointer is passed on together with
// what a.find(n) gives for this very node. The element type must be int32 in both forms, so a byte
// array is refused and not reinterpreted.
Outcome<std::optional<Int32List>> optInt32List(Node n, const Adopted& a) {
  if (n->kind == UI_KIND_NULL) return std::optional<Int32List>();
  if (n->kind == UI_KIND_TYPED && n->v.typed.elem == UI_ELEM_INT32) {
    const auto* d = static_cast<const int32_t*>(n->v.typed.data);
    return std::optional<Int32List>(Int32List::copyOf({d, static_cast<std::size_t>(n->v.typed.count)}));
  }
  if (n->kind == UI_KIND_EXTERNAL && n->v.external.elem == UI_ELEM_INT32) {
    const auto* d = static_cast<const int32_t*>(n->v.external.data);
    return std::optional<Int32List>(Int32List(a.find(n), d, static_cast<std::size_t>(n->v.external.count)));
  }
  return expected("an int32 list", n);
}

// Works like optInt32List but for uint8 elements and without the null case. Only for uint8 is the
// element count also the byte count, hence the check of elem.
Outcome<Bytes> bytes(Node n, const Adopted& a) {
  if (n->kind == UI_KIND_TYPED && n->v.typed.elem == UI_ELEM_UINT8) {
    const auto* d = static_cast<const uint8_t*>(n->v.typed.data);
    return Bytes::copyOf({d, static_cast<std::size_t>(n->v.typed.count)});
  }
  if (n->kind == UI_KIND_EXTERNAL && n->v.external.elem == UI_ELEM_UINT8) {
    const auto* d = static_cast<const uint8_t*>(n->v.external.data);
    return Bytes(a.find(n), d, static_cast<std::size_t>(n->v.external.count));
  }
  return expected("bytes", n);
}

// The list holds hotx, hoty, width, height and the pixel bytes, in that order. Kind and length are
// checked first because item reads without a bounds check.
Outcome<CursorShape> cursorShape(Node n, const Adopted& a) {
  if (n->kind != UI_KIND_LIST) return expected("list", n);
  if (n->v.list.count != 5) {
    return BridgeError::type(
        QStringLiteral("unexpected arr length: expect 5 but see %1").arg(n->v.list.count));
  }
  CursorShape c;
  // Pointers in list order, so that one loop decodes and range-checks the four numbers.
  int32_t* fields[] = {&c.hotx, &c.hoty, &c.width, &c.height};
  for (int i = 0; i < 4; ++i) {
    auto v = asInt32(item(n, i));
    if (!v) return v.error();
    *fields[i] = v.value();
  }
  auto b = bytes(item(n, 4), a);
  if (!b) return b.error();
  c.colors = std::move(b).value();
  constexpr int32_t kMaxSide = 4096;
  // The sign must be checked before the product: as uint64_t, -1 times -1 times 4 wraps to 4 and
  // would match a buffer of 4 bytes. A pixel takes 4 bytes, so 2x1 needs exactly 8, and the side
  // limit caps a shape at 67108864 bytes. 0x0 with no bytes passes.
  if (c.width < 0 || c.height < 0 || c.width > kMaxSide || c.height > kMaxSide ||
      static_cast<uint64_t>(c.colors.size()) !=
          static_cast<uint64_t>(c.width) * static_cast<uint64_t>(c.height) * 4) {
    return BridgeError::type(QStringLiteral("cursor shape of %1x%2 pixels carries %3 bytes")
                                 .arg(c.width)
                                 .arg(c.height)
                                 .arg(c.colors.size()));
  }
  return c;
}

Outcome<std::optional<CursorShape>> optCursorShape(Node n, const Adopted& a) {
  if (n->kind == UI_KIND_NULL) return std::optional<CursorShape>();
  auto c = cursorShape(n, a);
  if (!c) return c.error();
  return std::optional<CursorShape>(std::move(c).value());
}

// Item 0 is the tag that picks the alternative, and the fields follow from item 1. Items beyond
// those a tag reads are ignored.
Outcome<EventToUI> eventToUi(Node n, const Adopted& a) {
  if (n->kind != UI_KIND_LIST) return expected("list", n);
  auto tagNode = itemOf(n, 0, "EventToUI");
  if (!tagNode) return tagNode.error();
  auto tag = asInt32(tagNode.value());
  if (!tag) return tag.error();
  // Reads item i with decoder f into out; false (with err set) on failure.
  std::optional<BridgeError> err;
  // The first error sticks and turns later reads into no-ops, so each case can list its reads in a
  // row and check err once. The error then names the earliest bad item.
  auto read = [&](intptr_t i, auto f, auto& out) {
    if (err) return;
    auto node = itemOf(n, i, "EventToUI");
    if (!node) {
      err = node.error();
      return;
    }
    auto v = f(node.value(), a);
    if (!v) {
      err = v.error();
      return;
    }
    out = std::move(v).value();
  };
  switch (tag.value()) {
    case 0: {
      EventToUI::Event e;
      read(1, text, e.field0);
      if (err) return *err;
      return EventToUI{e};
    }
    case 1: {
      EventToUI::Rgba r;
      read(1, int32, r.field0);
      if (err) return *err;
      return EventToUI{r};
    }
    case 2: {
      EventToUI::Texture t;
      read(1, int32, t.field0);
      read(2, boolean, t.field1);
      if (err) return *err;
      return EventToUI{t};
    }
    case 3: {
      // Unlike cursorShape, this case does not compare the sizes with the byte count: a 2x2 cursor
      // with a single byte is delivered as it is.
      EventToUI::Cursor c;
      read(1, text, c.id);
      read(2, int32, c.hotx);
      read(3, int32, c.hoty);
      read(4, int32, c.width);
      read(5, int32, c.height);
      read(6, bytes, c.colors);
      if (err) return *err;
      return EventToUI{std::move(c)};
    }
    default:
      return BridgeError::type(QStringLiteral("unreachable"));
  }
}

}  // namespace decode

// Each failure sets r.error and leaves r.action at its initial value; only success and end assign
// it. The first item is the action: 0 with data, 1 with code, message and optional details, 2 for
// the end.
ReplyRead readReply(const UiCObject* root, const Adopted& adopted) {
  ReplyRead r;
  if (root->kind != UI_KIND_LIST) {
    r.error = BridgeError::type(
        QStringLiteral("expected a reply list but got %1").arg(QLatin1String(kindName(root))));
    return r;
  }
  const intptr_t count = root->v.list.count;
  if (count == 0) {
    r.error = BridgeError::type(QStringLiteral("empty reply list"));
    return r;
  }
  const UiCObject* const* items = root->v.list.items;
  const UiCObject* action = items[0];
  const bool isInt = action->kind == UI_KIND_INT32 || action->kind == UI_KIND_INT64;
  // The -1 is only a filler for an action that is not an integer; the branches below test isInt as
  // well.
  const int64_t a = !isInt ? -1 : action->kind == UI_KIND_INT32 ? action->v.i32 : action->v.i64;
  if (isInt && a == 0) {
    if (count < 2) {
      r.error = BridgeError::type(QStringLiteral("success reply without data"));
      return r;
    }
    r.action = ReplyRead::Action::Success;
    // Points into the tree of root and is not decoded yet, so root must stay alive until a decoder
    // has read it.
    r.data = items[1];
    return r;
  }
  if (isInt && a == 1) {
    // Both kinds are checked before v.text is read. Details may be missing: a reply of three items
    // gets an empty Value.
    if (count < 3 || items[1]->kind != UI_KIND_TEXT || items[2]->kind != UI_KIND_TEXT) {
      r.error = BridgeError::type(QStringLiteral("error reply needs a text code and message"));
      return r;
    }
    r.error = BridgeError::bridge(QString::fromUtf8(items[1]->v.text), QString::fromUtf8(items[2]->v.text),
                                  count > 3 ? toValue(items[3], adopted) : Value());
    return r;
  }
  if (isInt && a == 2) {
    r.action = ReplyRead::Action::End;
    return r;
  }
  // Reached for an unknown number and for an action that is no integer at all. The cut keeps a
  // large message from filling the error text.
  constexpr qsizetype kRawCut = 256;
  const QString raw = toValue(root, adopted).toString().left(kRawCut);
  // Both texts go into a single arg call. With chained calls, a "%2" inside the action's text
  // would be taken for the placeholder.
  r.error = BridgeError::unsupported(
      QStringLiteral("Unsupported message, action=%1 raw=%2").arg(toValue(action, adopted).toString(), raw));
  return r;
}

}  // namespace bridge
