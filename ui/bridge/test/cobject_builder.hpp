#pragma once
// Builds UiCObject trees in test memory, the way a core would hand them
// over, well-formed or not (fields of a node it answered may be changed at
// will). Kind-8 values count their releases. Everything lives as long as
// the builder. Test-only, without gtest: the fuzz targets use it too.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bridge/ui_cobject.h"

namespace bridge::test {

class TreeBuilder {
 public:
  static std::atomic<int>& releases() {
    static std::atomic<int> n{0};
    return n;
  }

  UiCObject* node(int32_t kind) {
    nodes_.emplace_back();
    UiCObject* n = &nodes_.back();
    std::memset(n, 0, sizeof *n);
    n->kind = kind;
    return n;
  }
  UiCObject* null() { return node(UI_KIND_NULL); }
  UiCObject* boolean(bool b) {
    UiCObject* n = node(UI_KIND_BOOL);
    n->v.b = b ? 1 : 0;
    return n;
  }
  UiCObject* i32(int32_t v) {
    UiCObject* n = node(UI_KIND_INT32);
    n->v.i32 = v;
    return n;
  }
  UiCObject* i64(int64_t v) {
    UiCObject* n = node(UI_KIND_INT64);
    n->v.i64 = v;
    return n;
  }
  UiCObject* f64(double v) {
    UiCObject* n = node(UI_KIND_DOUBLE);
    n->v.f64 = v;
    return n;
  }
  UiCObject* text(const std::string& s) {
    texts_.push_back(s);
    UiCObject* n = node(UI_KIND_TEXT);
    n->v.text = texts_.back().c_str();
    return n;
  }
  UiCObject* list(std::initializer_list<UiCObject*> items) { return list(std::vector<UiCObject*>(items)); }
  UiCObject* list(std::vector<UiCObject*> items) {
    lists_.push_back(std::move(items));
    UiCObject* n = node(UI_KIND_LIST);
    n->v.list.count = static_cast<intptr_t>(lists_.back().size());
    n->v.list.items = lists_.back().data();
    return n;
  }
  UiCObject* bytes(std::vector<uint8_t> b) {
    data_.push_back(std::move(b));
    return typed(UI_ELEM_UINT8, static_cast<intptr_t>(data_.back().size()), data_.back().data());
  }
  UiCObject* int32s(std::vector<int32_t> v) {
    ints_.push_back(std::move(v));
    return typed(UI_ELEM_INT32, static_cast<intptr_t>(ints_.back().size()), ints_.back().data());
  }
  // Kind 7 with any element kind, count and data (null included).
  UiCObject* typed(int32_t elem, intptr_t count, void* data) {
    UiCObject* n = node(UI_KIND_TYPED);
    n->v.typed.elem = elem;
    n->v.typed.count = count;
    n->v.typed.data = data;
    return n;
  }
  // Kind 8 over test memory; its release counts.
  UiCObject* external(int32_t elem, std::vector<int32_t> v) {
    ints_.push_back(std::move(v));
    return external(elem, static_cast<intptr_t>(ints_.back().size()), ints_.back().data());
  }
  // Kind 8 with any element kind, count and data (null included). Its
  // release counts in releases() and in externalReleases().
  UiCObject* external(int32_t elem, intptr_t count, void* data) {
    externalReleases_.emplace_back(0);
    UiCObject* n = node(UI_KIND_EXTERNAL);
    n->v.external.elem = elem;
    n->v.external.count = count;
    n->v.external.data = data;
    n->v.external.peer = &externalReleases_.back();
    n->v.external.release = [](intptr_t, void* peer) {
      static_cast<std::atomic<int>*>(peer)->fetch_add(1);
      TreeBuilder::releases().fetch_add(1);
    };
    return n;
  }
  // Keeps `words` for the builder's life; answers their address.
  void* keep(std::vector<int64_t> words) {
    words_.push_back(std::move(words));
    return words_.back().data();
  }

  // The release calls of each kind-8 value made here, in the order made.
  const std::deque<std::atomic<int>>& externalReleases() const { return externalReleases_; }

  // Plays the core when the interface refused a tree and left it whole to
  // the core: releases every kind-8 value made here once.
  void releaseExternals() {
    for (UiCObject& n : nodes_) {
      if (n.kind == UI_KIND_EXTERNAL && n.v.external.release != nullptr) {
        n.v.external.release(n.v.external.count, n.v.external.peer);
      }
    }
  }

 private:
  std::deque<UiCObject> nodes_;
  std::deque<std::string> texts_;
  std::deque<std::vector<UiCObject*>> lists_;
  std::deque<std::vector<uint8_t>> data_;
  std::deque<std::vector<int32_t>> ints_;
  std::deque<std::vector<int64_t>> words_;
  std::deque<std::atomic<int>> externalReleases_;
};

}  // namespace bridge::test
