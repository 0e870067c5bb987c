// Turns the input into a UiCObject tree the way a faulty core might hand it
// over (any kinds, counts, nulls, nesting past the depth limit, nodes reached
// from several places, kind-8 values with a counting release), posts it
// through the real post function, runs every decoder and the reply rules on
// what arrives, and checks that every kind-8 value is released exactly once:
// by the interface when post answered true, by the core (played here) when
// it answered false, which it may do only for a tree with a list whose items
// cannot be walked.

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/decode.hpp"
#include "bridge/runtime.hpp"
#include "cobject_builder.hpp"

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

// The tree in the making: its nodes other than lists (any of which may be
// reached again from a later place), and whether it holds a list whose items
// cannot be walked (a negative count over an item array).
struct Gen {
  test::TreeBuilder tree;
  std::vector<UiCObject*> leaves;
  bool unwalkable = false;
  int count = 0;
};

int32_t pickElem(Input& in) {
  const uint8_t b = in.byte();
  return b % 3 == 0 ? UI_ELEM_UINT8 : b % 3 == 1 ? UI_ELEM_INT32 : static_cast<int32_t>(b);
}

UiCObject* makeNode(Input& in, Gen& g);

UiCObject* make(Input& in, Gen& g) {
  UiCObject* n = makeNode(in, g);
  if (n != nullptr && n->kind != UI_KIND_LIST) g.leaves.push_back(n);
  return n;
}

UiCObject* makeNode(Input& in, Gen& g) {
  test::TreeBuilder& t = g.tree;
  if (++g.count > 2000 || in.pos >= in.size) return t.null();
  switch (in.byte() % 13) {
    case 0:
      return t.null();
    case 1: {
      UiCObject* n = t.node(UI_KIND_BOOL);
      n->v.b = in.byte();  // any byte, not only 0 and 1
      return n;
    }
    case 2:
      return t.i32(in.value<int32_t>());
    case 3:
      return t.i64(in.value<int64_t>());
    case 4:
      return t.f64(in.value<double>());
    case 5: {
      std::string s;
      for (int len = in.byte() % 32; len > 0; --len) {
        const char c = static_cast<char>(in.byte());
        if (c != '\0') s.push_back(c);
      }
      return t.text(s);
    }
    case 6: {
      std::vector<UiCObject*> items;
      for (int k = in.byte() % 6; k > 0; --k) items.push_back(make(in, g));
      return t.list(std::move(items));
    }
    case 7:
    case 8: {
      const bool external = in.byte() % 2 == 0;
      const int32_t elem = pickElem(in);
      const intptr_t count = in.byte() % 16;
      std::vector<int64_t> words(static_cast<size_t>(count) + 1);
      for (auto& v : words) v = in.value<int64_t>();
      void* kept = t.keep(std::move(words));
      void* d = (in.byte() % 8 == 0 && count > 0) ? nullptr : kept;
      return external ? t.external(elem, count, d) : t.typed(elem, count, d);
    }
    case 9:
      return t.node(static_cast<int32_t>(in.byte()) + 9);
    case 10: {  // null items with a count: nothing lies below
      UiCObject* n = t.node(UI_KIND_LIST);
      n->v.list.count = in.byte() % 4 + 1;
      return n;
    }
    case 11: {  // a node made earlier, reached again from here
      const uint8_t pick = in.byte();
      if (g.leaves.empty()) return t.null();
      return g.leaves[pick % g.leaves.size()];
    }
    default: {  // a negative count over real items
      UiCObject* n = t.list({make(in, g)});
      n->v.list.count = -static_cast<intptr_t>(in.byte() % 3 + 1);
      g.unwalkable = true;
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
  Gen gen;
  UiCObject* root = make(in, gen);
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
  // The port was open: only a tree that cannot be walked whole is left to
  // the core.
  if (accepted == gen.unwalkable) std::abort();
  if (!accepted) gen.tree.releaseExternals();
  for (const auto& r : gen.tree.externalReleases()) {
    if (r.load() != 1) std::abort();
  }
  return 0;
}
