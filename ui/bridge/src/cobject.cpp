#include "bridge/cobject.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <result/check.hpp>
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

// Where the walk is in each list it entered.
struct Frame {
  UiCObject* const* items;
  intptr_t count;
  intptr_t next;
  int depth;
};

// The walk's stack: a tree within the usual depth limit is walked without a
// heap allocation (the frame path's sync calls allocate nothing); a deeper
// one spills over to the heap.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  Frame& back() { return size_ <= kInline ? inline_[size_ - 1] : spill_.back(); }
  void push(const Frame& f) {
    if (size_ < kInline) {
      inline_[size_] = f;
    } else {
      spill_.push_back(f);
    }
    ++size_;
  }
  void pop() {
    if (size_ > kInline) spill_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 64;
  std::array<Frame, kInline> inline_;
  std::vector<Frame> spill_;
  std::size_t size_ = 0;
};

// One walk over the core's tree, without recursion. After the first fault
// the walk goes on only to find kind-8 nodes: through lists whose items can
// still be walked, past the depth limit, within the node budget and a bound
// on the item arrays read.
class Scanner {
 public:
  Scanner(const CObjectLimits& limits, ScanResult& out)
      : limits_(limits), out_(out), maxNodes_(limits.maxBytes / sizeof(UiCObject)) {}

  void run(const UiCObject* root) {
    visit(root, 1);
    while (!stack_.empty() && !spent_) {
      Frame& f = stack_.back();
      if (f.next == f.count) {
        stack_.pop();
        continue;
      }
      const UiCObject* item = f.items[f.next++];
      visit(item, f.depth + 1);  // may push: `f` is not used after this
    }
  }

  // Gives each distinct kind-8 node found one release handle, however many
  // places reach it.
  void adopt() {
    if (externals_.empty()) return;  // the usual result: nothing allocated
    std::unordered_map<const UiCObject*, std::size_t> slotOf;
    slotOf.reserve(externals_.size());
    slots_.resize(externals_.size());
    handles_.reserve(externals_.size());
    distinct_.reserve(externals_.size());
    for (std::size_t i = 0; i < externals_.size(); ++i) {
      const UiCObject* n = externals_[i];
      auto [it, fresh] = slotOf.try_emplace(n, handles_.size());
      if (fresh) {
        const auto& e = n->v.external;
        handles_.push_back(std::make_shared<ExternalRelease>(e.count, e.peer, e.release));
        distinct_.push_back(n);
      }
      slots_[i] = it->second;
    }
  }

  // The handles by the core's nodes, for a tree decoded in place.
  void indexByNode(Adopted& into) const {
    if (distinct_.empty()) return;
    std::vector<std::size_t> order(distinct_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return std::less<>()(distinct_[a], distinct_[b]); });
    into.reserve(order.size());
    for (std::size_t i : order) into.append(distinct_[i], handles_[i]);
  }

  // Per kind-8 node reached, in walk order (a shared one once per place),
  // the index of its handle in `handles()`.
  const std::vector<std::size_t>& slots() const { return slots_; }
  const std::vector<std::shared_ptr<const void>>& handles() const { return handles_; }

 private:
  void visit(const UiCObject* n, int depth) {
    if (depth > limits_.maxDepth) {
      fail(fault(QStringLiteral("value nested deeper than %1").arg(limits_.maxDepth)));
    }
    if (n == nullptr) {
      fail(fault(QStringLiteral("null pointer in a list")));
      return;
    }
    if (++nodes_ > maxNodes_) {
      stop();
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
        if (e.release != nullptr) externals_.push_back(n);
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

  // The budget is spent: the walk ends here, short of the tree's end.
  void stop() {
    fail(tooLarge());
    out_.whole = false;
    spent_ = true;
  }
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
    UiCObject* const* items = n->v.list.items;
    if (count < 0) {
      fail(fault(QStringLiteral("negative count %1").arg(count)));
      // How many items the array holds is unknown: what lies below cannot
      // be reached.
      if (items != nullptr) out_.whole = false;
      return;
    }
    if (count == 0) return;
    if (items == nullptr) {
      fail(fault(QStringLiteral("null items with count %1").arg(count)));
      return;  // nothing lies below
    }
    fits(count, sizeof(UiCObject*));
    // Item arrays read stay within the size limit even after a fault, so a
    // bogus count is never followed far.
    if (static_cast<std::size_t>(count) > (limits_.maxBytes - walked_) / sizeof(UiCObject*)) {
      stop();
      return;
    }
    walked_ += static_cast<std::size_t>(count) * sizeof(UiCObject*);
    stack_.push(Frame{items, count, 0, depth});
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
  bool spent_ = false;
  FrameStack stack_;
  std::vector<const UiCObject*> externals_;  // once per place reached
  std::vector<std::size_t> slots_;           // by `adopt`, parallel to `externals_`
  std::vector<std::shared_ptr<const void>> handles_;
  std::vector<const UiCObject*> distinct_;  // the node of each handle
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

// The copy walks the tree in the scan's order, so the k-th kind-8 node it
// meets is the scan's k-th: `slots` gives its handle. Its copies are laid
// out in that order too, so `to` is filled in node order.
struct CopyState {
  Arena arena;
  const std::vector<std::shared_ptr<const void>>& handles;
  const std::vector<std::size_t>& slots;
  std::size_t nextSlot = 0;
  Adopted& to;
};

UiCObject* copyNode(const UiCObject* n, CopyState& st) {
  Arena& arena = st.arena;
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
      for (intptr_t i = 0; i < count; ++i) items[i] = copyNode(n->v.list.items[i], st);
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
      st.to.append(c, st.handles[st.slots[st.nextSlot++]]);
      break;
    default:
      break;
  }
  return c;
}

}  // namespace

std::shared_ptr<const void> Adopted::find(const UiCObject* node) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), node,
                             [](const Entry& e, const UiCObject* n) { return std::less<>()(e.node, n); });
  return it != items_.end() && it->node == node ? it->handle : nullptr;
}

void Adopted::append(const UiCObject* node, std::shared_ptr<const void> handle) {
  ZYK_CHECK(items_.empty() || std::less<>()(items_.back().node, node),
            "adopted nodes are added in node order");
  items_.push_back(Entry{node, std::move(handle)});
}

ScanResult scanTree(const UiCObject* root, const CObjectLimits& limits) {
  ScanResult out;
  if (root == nullptr) {
    out.error = fault(QStringLiteral("null value"));
    return out;
  }
  Scanner scanner(limits, out);
  scanner.run(root);
  scanner.adopt();
  scanner.indexByNode(out.adopted);
  return out;
}

CopiedTree copyTree(const UiCObject* root, const CObjectLimits& limits) {
  ScanResult scan;
  if (root == nullptr) return CopiedTree{Outcome<OwnedTree>(fault(QStringLiteral("null value"))), true};
  Scanner scanner(limits, scan);
  scanner.run(root);
  if (!scan.whole) return CopiedTree{Outcome<OwnedTree>(*scan.error), false};
  // On a fault the adopted values are released here, with the scanner.
  scanner.adopt();
  if (scan.error) return CopiedTree{Outcome<OwnedTree>(*scan.error), true};
  OwnedTree tree;
  tree.arena_ = std::make_unique_for_overwrite<std::byte[]>(scan.bytes);
  tree.adopted_.reserve(scanner.slots().size());
  CopyState st{Arena(tree.arena_.get()), scanner.handles(), scanner.slots(), 0, tree.adopted_};
  tree.root_ = copyNode(root, st);
  return CopiedTree{std::move(tree), true};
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
