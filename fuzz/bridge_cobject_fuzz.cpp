// Turns the input into a UiCObject tree the way a faulty core might hand it
// over (any kinds, counts, nulls, kind-8 values with a counting release),
// posts it through the real post function, runs every decoder and the reply
// rules on what arrives, and checks that each adopted kind-8 value is
// released exactly once.

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bridge/decode.hpp"
#include "bridge/runtime.hpp"

namespace {

using namespace bridge;

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  template <class T>
  T value() {
    T v{};
    uint8_t raw[sizeof(T)] = {};
    for (auto& r : raw) r = byte();
    std::memcpy(&v, raw, sizeof(T));
    return v;
  }
};

struct Tree {
  std::deque<UiCObject> nodes;
  std::deque<std::vector<UiCObject*>> lists;
  std::deque<std::string> texts;
  std::deque<std::vector<int64_t>> data;
  std::deque<int> releases;  // one counter per kind-8 node
  bool malformed = false;    // a kind-8 node may sit where no walk reaches it
  int count = 0;

  UiCObject* node(int32_t kind) {
    nodes.emplace_back();
    UiCObject* n = &nodes.back();
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    return n;
  }
};

int32_t pickElem(Input& in) {
  const uint8_t b = in.byte();
  return b % 3 == 0 ? UI_ELEM_UINT8 : b % 3 == 1 ? UI_ELEM_INT32 : static_cast<int32_t>(b);
}

UiCObject* make(Input& in, Tree& t, int depth) {
  if (++t.count > 2000 || in.pos >= in.size) return t.node(UI_KIND_NULL);
  if (depth > 64) t.malformed = true;
  switch (in.byte() % 12) {
    case 0:
      return t.node(UI_KIND_NULL);
    case 1: {
      UiCObject* n = t.node(UI_KIND_BOOL);
      n->v.b = in.byte();
      return n;
    }
    case 2: {
      UiCObject* n = t.node(UI_KIND_INT32);
      n->v.i32 = in.value<int32_t>();
      return n;
    }
    case 3: {
      UiCObject* n = t.node(UI_KIND_INT64);
      n->v.i64 = in.value<int64_t>();
      return n;
    }
    case 4: {
      UiCObject* n = t.node(UI_KIND_DOUBLE);
      n->v.f64 = in.value<double>();
      return n;
    }
    case 5: {
      std::string s;
      for (int len = in.byte() % 32; len > 0; --len) {
        const char c = static_cast<char>(in.byte());
        if (c != '\0') s.push_back(c);
      }
      t.texts.push_back(std::move(s));
      UiCObject* n = t.node(UI_KIND_TEXT);
      n->v.text = t.texts.back().c_str();
      return n;
    }
    case 6: {
      std::vector<UiCObject*> items;
      for (int k = in.byte() % 6; k > 0; --k) items.push_back(make(in, t, depth + 1));
      t.lists.push_back(std::move(items));
      UiCObject* n = t.node(UI_KIND_LIST);
      n->v.list.count = static_cast<intptr_t>(t.lists.back().size());
      n->v.list.items = t.lists.back().data();
      return n;
    }
    case 7:
    case 8: {
      const bool external = in.byte() % 2 == 0;
      const int32_t elem = pickElem(in);
      const intptr_t count = in.byte() % 16;
      t.data.emplace_back(static_cast<size_t>(count) + 1);
      for (auto& v : t.data.back()) v = in.value<int64_t>();
      void* d = (in.byte() % 8 == 0 && count > 0) ? nullptr : t.data.back().data();
      if (!external) {
        UiCObject* n = t.node(UI_KIND_TYPED);
        n->v.typed = {elem, count, d};
        return n;
      }
      t.releases.push_back(0);
      UiCObject* n = t.node(UI_KIND_EXTERNAL);
      n->v.external.elem = elem;
      n->v.external.count = count;
      n->v.external.data = d;
      n->v.external.peer = &t.releases.back();
      n->v.external.release = [](intptr_t, void* peer) { ++*static_cast<int*>(peer); };
      return n;
    }
    case 9:
      return t.node(static_cast<int32_t>(in.byte()) + 9);
    case 10: {  // null items with a count: nothing below is reachable
      UiCObject* n = t.node(UI_KIND_LIST);
      n->v.list.count = in.byte() % 4 + 1;
      return n;
    }
    default: {  // a negative count over real items
      std::vector<UiCObject*> items{make(in, t, depth + 1)};
      t.lists.push_back(std::move(items));
      UiCObject* n = t.node(UI_KIND_LIST);
      n->v.list.count = -static_cast<intptr_t>(in.byte() % 3 + 1);
      n->v.list.items = t.lists.back().data();
      t.malformed = true;
      return n;
    }
  }
}

template <class Dec>
void tryDecoder(Dec dec, const UiCObject* n, const Adopted& a) {
  auto r = dec(n, a);
  if (!r) static_cast<void>(r.error().toString());
}

void decodeAll(const UiCObject* n, const Adopted& a) {
  tryDecoder(decode::nothing, n, a);
  tryDecoder(decode::text, n, a);
  tryDecoder(decode::optText, n, a);
  tryDecoder(decode::boolean, n, a);
  tryDecoder(decode::optBool, n, a);
  tryDecoder(decode::int32, n, a);
  tryDecoder(decode::int64, n, a);
  tryDecoder(decode::usize, n, a);
  tryDecoder(decode::optInt32, n, a);
  tryDecoder(decode::f64, n, a);
  tryDecoder(decode::textList, n, a);
  tryDecoder(decode::optInt32List, n, a);
  tryDecoder(decode::optCursorShape, n, a);
  auto item = decode::eventToUi(n, a);
  if (item) static_cast<void>(item.value().toString());
  static_cast<void>(toValue(n, a).toString());
}

WindowRuntime* runtime() {
  static WindowRuntime* r = new WindowRuntime;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const PortKind kind = in.byte() % 2 ? PortKind::Stream : PortKind::Async;
  Tree tree;
  UiCObject* root = make(in, tree, 1);
  const int64_t port = runtime()->openPort(kind, QStringLiteral("fuzz"), [](Outcome<OwnedTree>&& msg) {
    if (!msg) return false;
    const OwnedTree& t = msg.value();
    ReplyRead r = readReply(t.root(), t.adopted());
    if (r.data) decodeAll(r.data, t.adopted());
    decodeAll(t.root(), t.adopted());
    if (t.root()->kind == UI_KIND_LIST) {
      for (intptr_t i = 0; i < t.root()->v.list.count; ++i) decodeAll(t.root()->v.list.items[i], t.adopted());
    }
    return true;
  });
  const bool accepted = PortRegistry::instance().post(port, root);
  QCoreApplication::sendPostedEvents();
  runtime()->closePort(port);
  if (!accepted) std::abort();  // the port was open
  for (int released : tree.releases) {
    if (released > 1 || (!tree.malformed && released != 1)) std::abort();
  }
  return 0;
}
