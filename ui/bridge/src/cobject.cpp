#include "bridge/cobject.hpp"

#include <cstring>
#include <string_view>

#include <zyk_common/utf8.hpp>

namespace bridge {
namespace {

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

std::size_t elemSize(int32_t elem) { return elem == UI_ELEM_INT32 ? 4 : 1; }

// Releases an adopted kind-8 value when its last holder drops it.
struct ExternalRelease {
  intptr_t count;
  void* peer;
  void (*release)(intptr_t, void*);
  ExternalRelease(intptr_t c, void* p, void (*r)(intptr_t, void*)) : count(c), peer(p), release(r) {}
  ExternalRelease(const ExternalRelease&) = delete;
  ExternalRelease& operator=(const ExternalRelease&) = delete;
  ~ExternalRelease() { release(count, peer); }
};

BridgeError fault(QString text) { return BridgeError::type(std::move(text)); }

class Scanner {
 public:
  Scanner(const CObjectLimits& limits, ScanResult& out)
      : limits_(limits), out_(out), maxNodes_(limits.maxBytes / sizeof(UiCObject)) {}

  // After the first fault the walk goes on only to adopt kind-8 nodes, through
  // lists that are still safe to walk.
  void visit(const UiCObject* n, int depth) {
    if (depth > limits_.maxDepth) {
      fail(fault(QStringLiteral("value nested deeper than %1").arg(limits_.maxDepth)));
      return;
    }
    if (n == nullptr) {
      fail(fault(QStringLiteral("null pointer in a list")));
      return;
    }
    if (++nodes_ > maxNodes_) {
      fail(tooLarge());
      return;
    }
    charge(sizeof(UiCObject));
    switch (n->kind) {
      case UI_KIND_NULL:
      case UI_KIND_BOOL:
      case UI_KIND_INT32:
      case UI_KIND_INT64:
      case UI_KIND_DOUBLE:
        return;
      case UI_KIND_TEXT:
        text(n);
        return;
      case UI_KIND_LIST:
        list(n, depth);
        return;
      case UI_KIND_TYPED:
        typed(n->v.typed.elem, n->v.typed.count, n->v.typed.data);
        return;
      case UI_KIND_EXTERNAL: {
        const auto& e = n->v.external;
        if (e.release != nullptr) {
          out_.adopted.add(n, std::make_shared<ExternalRelease>(e.count, e.peer, e.release));
        }
        // Not copied: only the checks apply.
        if (e.elem != UI_ELEM_UINT8 && e.elem != UI_ELEM_INT32) {
          fail(fault(QStringLiteral("unsupported typed element kind %1").arg(e.elem)));
        } else if (e.count < 0) {
          fail(fault(QStringLiteral("negative count %1").arg(e.count)));
        } else if (e.count > 0 && e.data == nullptr) {
          fail(fault(QStringLiteral("null data with count %1").arg(e.count)));
        } else if (e.release == nullptr) {
          fail(fault(QStringLiteral("external data without a release function")));
        }
        return;
      }
      default:
        fail(fault(QStringLiteral("Can't read invalid data type %1").arg(n->kind)));
        return;
    }
  }

 private:
  bool failed() const { return out_.error.has_value(); }
  void fail(BridgeError e) {
    if (!out_.error) out_.error = std::move(e);
  }
  BridgeError tooLarge() const {
    return fault(QStringLiteral("value larger than %1 bytes").arg(limits_.maxBytes));
  }
  std::size_t remaining() const { return limits_.maxBytes - out_.bytes; }
  // Adds `n` bytes (rounded up) to the size of a copy; false when over the limit.
  bool charge(std::size_t n) {
    if (failed()) return true;
    const std::size_t a = align8(n);
    if (a < n || a > remaining()) {
      fail(tooLarge());
      return false;
    }
    out_.bytes += a;
    return true;
  }
  bool fits(intptr_t count, std::size_t size) {
    if (failed()) return true;
    if (static_cast<std::size_t>(count) > remaining() / size) {
      fail(tooLarge());
      return false;
    }
    return charge(static_cast<std::size_t>(count) * size);
  }

  void text(const UiCObject* n) {
    if (failed()) return;
    const char* s = n->v.text;
    if (s == nullptr) {
      fail(fault(QStringLiteral("null text")));
      return;
    }
    const std::size_t budget = remaining();
    const std::size_t len = strnlen(s, budget);
    if (len >= budget) {
      fail(tooLarge());
      return;
    }
    if (!zyk_common::is_valid_utf8(std::string_view(s, len))) {
      fail(fault(QStringLiteral("text is not valid UTF-8")));
      return;
    }
    charge(len + 1);
  }

  void list(const UiCObject* n, int depth) {
    const intptr_t count = n->v.list.count;
    if (count < 0) {
      fail(fault(QStringLiteral("negative count %1").arg(count)));
      return;
    }
    if (count > 0 && n->v.list.items == nullptr) {
      fail(fault(QStringLiteral("null items with count %1").arg(count)));
      return;
    }
    if (!fits(count, sizeof(UiCObject*))) return;
    // Walked item arrays stay within the size limit even after a fault, so a
    // bogus count is never followed far.
    if (static_cast<std::size_t>(count) > (limits_.maxBytes - walked_) / sizeof(UiCObject*)) {
      fail(tooLarge());
      return;
    }
    walked_ += static_cast<std::size_t>(count) * sizeof(UiCObject*);
    for (intptr_t i = 0; i < count; ++i) {
      if (nodes_ >= maxNodes_) {
        fail(tooLarge());
        return;
      }
      visit(n->v.list.items[i], depth + 1);
    }
  }

  void typed(int32_t elem, intptr_t count, const void* data) {
    if (elem != UI_ELEM_UINT8 && elem != UI_ELEM_INT32) {
      fail(fault(QStringLiteral("unsupported typed element kind %1").arg(elem)));
    } else if (count < 0) {
      fail(fault(QStringLiteral("negative count %1").arg(count)));
    } else if (count > 0 && data == nullptr) {
      fail(fault(QStringLiteral("null data with count %1").arg(count)));
    } else {
      fits(count, elemSize(elem));
    }
  }

  const CObjectLimits& limits_;
  ScanResult& out_;
  std::size_t nodes_ = 0;
  std::size_t walked_ = 0;
  const std::size_t maxNodes_;
};

// Bump allocation in the copy's block, with the same rounding as the scan.
class Arena {
 public:
  explicit Arena(std::byte* base) : next_(base) {}
  void* take(std::size_t n) {
    void* p = next_;
    next_ += align8(n);
    return p;
  }

 private:
  std::byte* next_;
};

UiCObject* copyNode(const UiCObject* n, Arena& arena, Adopted& adopted) {
  auto* c = static_cast<UiCObject*>(arena.take(sizeof(UiCObject)));
  std::memcpy(c, n, sizeof(UiCObject));
  switch (n->kind) {
    case UI_KIND_TEXT: {
      const std::size_t len = std::strlen(n->v.text);
      auto* t = static_cast<char*>(arena.take(len + 1));
      std::memcpy(t, n->v.text, len + 1);
      c->v.text = t;
      break;
    }
    case UI_KIND_LIST: {
      const intptr_t count = n->v.list.count;
      auto** items =
          static_cast<UiCObject**>(arena.take(sizeof(UiCObject*) * static_cast<std::size_t>(count)));
      for (intptr_t i = 0; i < count; ++i) items[i] = copyNode(n->v.list.items[i], arena, adopted);
      c->v.list.items = count > 0 ? items : nullptr;
      break;
    }
    case UI_KIND_TYPED: {
      const std::size_t size = static_cast<std::size_t>(n->v.typed.count) * elemSize(n->v.typed.elem);
      void* d = arena.take(size);
      if (size > 0) std::memcpy(d, n->v.typed.data, size);
      c->v.typed.data = size > 0 ? d : nullptr;
      break;
    }
    case UI_KIND_EXTERNAL:
      adopted.rekey(n, c);
      break;
    default:
      break;
  }
  return c;
}

}  // namespace

std::shared_ptr<const void> Adopted::find(const UiCObject* node) const {
  for (const auto& [n, h] : items_) {
    if (n == node) return h;
  }
  return nullptr;
}

void Adopted::rekey(const UiCObject* from, const UiCObject* to) {
  for (auto& item : items_) {
    if (item.first == from) item.first = to;
  }
}

ScanResult scanTree(const UiCObject* root, const CObjectLimits& limits) {
  ScanResult out;
  if (root == nullptr) {
    out.error = fault(QStringLiteral("null value"));
    return out;
  }
  Scanner(limits, out).visit(root, 1);
  return out;
}

Outcome<OwnedTree> copyTree(const UiCObject* root, const CObjectLimits& limits) {
  ScanResult scan = scanTree(root, limits);
  if (scan.error) return *scan.error;
  OwnedTree tree;
  tree.arena_ = std::make_unique_for_overwrite<std::byte[]>(scan.bytes);
  Arena arena(tree.arena_.get());
  tree.root_ = copyNode(root, arena, scan.adopted);
  tree.adopted_ = std::move(scan.adopted);
  return tree;
}

const char* kindName(const UiCObject* n) {
  switch (n->kind) {
    case UI_KIND_NULL:
      return "null";
    case UI_KIND_BOOL:
      return "bool";
    case UI_KIND_INT32:
      return "int32";
    case UI_KIND_INT64:
      return "int64";
    case UI_KIND_DOUBLE:
      return "double";
    case UI_KIND_TEXT:
      return "text";
    case UI_KIND_LIST:
      return "list";
    case UI_KIND_TYPED:
      return "typed data";
    case UI_KIND_EXTERNAL:
      return "external typed data";
    default:
      return "invalid kind";
  }
}

Value toValue(const UiCObject* n, const Adopted& adopted) {
  switch (n->kind) {
    case UI_KIND_BOOL:
      return Value(n->v.b != 0);
    case UI_KIND_INT32:
      return Value(int64_t{n->v.i32});
    case UI_KIND_INT64:
      return Value(n->v.i64);
    case UI_KIND_DOUBLE:
      return Value(n->v.f64);
    case UI_KIND_TEXT:
      return Value(QString::fromUtf8(n->v.text));
    case UI_KIND_LIST: {
      Value::List items;
      items.reserve(static_cast<std::size_t>(n->v.list.count));
      for (intptr_t i = 0; i < n->v.list.count; ++i) {
        items.push_back(toValue(n->v.list.items[i], adopted));
      }
      return Value(std::move(items));
    }
    case UI_KIND_TYPED: {
      const auto& t = n->v.typed;
      const auto count = static_cast<std::size_t>(t.count);
      if (t.elem == UI_ELEM_INT32) {
        return Value(Int32List::copyOf({static_cast<const int32_t*>(t.data), count}));
      }
      return Value(Bytes::copyOf({static_cast<const uint8_t*>(t.data), count}));
    }
    case UI_KIND_EXTERNAL: {
      const auto& e = n->v.external;
      const auto count = static_cast<std::size_t>(e.count);
      auto owner = adopted.find(n);
      if (e.elem == UI_ELEM_INT32) {
        return Value(Int32List(std::move(owner), static_cast<const int32_t*>(e.data), count));
      }
      return Value(Bytes(std::move(owner), static_cast<const uint8_t*>(e.data), count));
    }
    default:
      return Value();
  }
}

}  // namespace bridge
