/*
 * Turns JSON notation into heap-allocated UiCObject trees and takes them apart again. build
 * recurses through arrays and reads an object as a tag naming a special node, with the make_
 * helpers allocating each node. pooled_result instead lays a two-item list out inside one pool
 * block and falls back to heap nodes when the pool yields none. free_tree accepts both forms,
 * asking the pool first. Two atomic counters, shared by make_typed and release_external, follow
 * the external buffers.
 */
#include "value_tree.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "pool.hpp"

namespace standin {
namespace {

using nlohmann::json;

std::atomic<uint64_t> g_releases{0};
std::atomic<int64_t> g_live_externals{0};

// A whole [data, flag] result in one block. The list must stay the first member: pooled_result
// hands out its address, and free_tree passes that same address to the pool as the block's own.
struct SyncBlock {
  UiCObject list;
  UiCObject data;
  UiCObject flag;
  UiCObject* items[2];
};

Pool<sizeof(SyncBlock), 256>& sync_pool() {
  static Pool<sizeof(SyncBlock), 256> pool;
  return pool;
}

void release_external(intptr_t, void* peer) {
  std::free(peer);
  g_releases.fetch_add(1);
  g_live_externals.fetch_sub(1);
}

// T and elem must describe the same element type, since the node keeps only elem and an untyped
// pointer. The spare element keeps the allocation size above zero for an empty array.
template <class T>
UiCObject* make_typed(const json& values, int32_t elem, bool external) {
  const std::size_t count = values.size();
  T* data = static_cast<T*>(std::malloc(sizeof(T) * (count + 1)));
  for (std::size_t i = 0; i < count; ++i) data[i] = values.at(i).get<T>();
  if (external) {
    UiCObject* n = make_node(UI_KIND_EXTERNAL);
    n->v.external.elem = elem;
    n->v.external.count = static_cast<intptr_t>(count);
    n->v.external.data = data;
    // The buffer is its own peer, so release_external can free it without knowing the node, which
    // may be gone by then.
    n->v.external.peer = data;
    n->v.external.release = release_external;
    g_live_externals.fetch_add(1);
    return n;
  }
  UiCObject* n = make_node(UI_KIND_TYPED);
  n->v.typed.elem = elem;
  n->v.typed.count = static_cast<intptr_t>(count);
  n->v.typed.data = data;
  return n;
}

}  // namespace

UiCObject* make_node(int32_t kind) {
  auto* n = static_cast<UiCObject*>(std::calloc(1, sizeof(UiCObject)));
  n->kind = kind;
  return n;
}

UiCObject* make_text(std::string_view s) {
  UiCObject* n = make_node(UI_KIND_TEXT);
  auto* t = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(t, s.data(), s.size());
  t[s.size()] = '\0';
  n->v.text = t;
  return n;
}

UiCObject* make_list(std::initializer_list<UiCObject*> items) {
  UiCObject* n = make_node(UI_KIND_LIST);
  n->v.list.count = static_cast<intptr_t>(items.size());
  n->v.list.items = static_cast<UiCObject**>(std::malloc(sizeof(UiCObject*) * (items.size() + 1)));
  std::size_t i = 0;
  for (auto* item : items) n->v.list.items[i++] = item;
  return n;
}

UiCObject* make_int(int64_t v) {
  // For example, 2147483647 becomes an INT32 node and 2147483648 an INT64 one.
  if (v >= INT32_MIN && v <= INT32_MAX) {
    UiCObject* n = make_node(UI_KIND_INT32);
    n->v.i32 = static_cast<int32_t>(v);
    return n;
  }
  UiCObject* n = make_node(UI_KIND_INT64);
  n->v.i64 = v;
  return n;
}

UiCObject* make_bool(bool v) {
  UiCObject* n = make_node(UI_KIND_BOOL);
  n->v.b = v ? 1 : 0;
  return n;
}

UiCObject* build(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return make_node(UI_KIND_NULL);
    case json::value_t::boolean:
      return make_bool(j.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return make_int(j.get<int64_t>());
    case json::value_t::number_float: {
      UiCObject* n = make_node(UI_KIND_DOUBLE);
      n->v.f64 = j.get<double>();
      return n;
    }
    case json::value_t::string:
      return make_text(j.get_ref<const std::string&>());
    case json::value_t::array: {
      UiCObject* n = make_node(UI_KIND_LIST);
      n->v.list.items = static_cast<UiCObject**>(std::calloc(j.size() + 1, sizeof(UiCObject*)));
      for (const auto& item : j) {
        try {
          // The count rises only after a child is complete, so if the third of five items throws,
          // free_tree walks just the first two. Externals among them are released too, because
          // nobody else has received them.
          n->v.list.items[n->v.list.count] = build(item);
        } catch (...) {
          free_tree(n, true);
          throw;
        }
        ++n->v.list.count;
      }
      return n;
    }
    case json::value_t::object:
      break;
    default:
      throw std::invalid_argument("unsupported value");
  }
  // Objects reach this point from the switch. Checking the size first also keeps begin() from
  // being dereferenced on an empty object.
  if (j.size() != 1) throw std::invalid_argument("a tagged value has one member");
  const auto member = j.begin();
  const std::string& key = member.key();
  const json& v = member.value();
  // Forces the 64-bit kind for small numbers: a plain 5 becomes INT32, while {"i64": 5} becomes
  // INT64.
  if (key == "i64") {
    UiCObject* n = make_node(UI_KIND_INT64);
    n->v.i64 = v.get<int64_t>();
    return n;
  }
  if (key == "u8") return make_typed<uint8_t>(v, UI_ELEM_UINT8, false);
  if (key == "i32s") return make_typed<int32_t>(v, UI_ELEM_INT32, false);
  if (key == "ext_u8") return make_typed<uint8_t>(v, UI_ELEM_UINT8, true);
  if (key == "ext_i32") return make_typed<int32_t>(v, UI_ELEM_INT32, true);
  if (key == "raw_text") {
    const auto& hex = v.get_ref<const std::string&>();
    std::string bytes;
    // Two hex digits make one byte, so "4a6f" gives "Jo". An unpaired last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return make_text(bytes);
  }
  if (key == "kind") return make_node(v.get<int32_t>());
  throw std::invalid_argument("unknown tag " + key);
}

WireSyncReturn pooled_result(const UiCObject& data, bool ok) {
  void* mem = sync_pool().take(sizeof(SyncBlock));
  if (mem == nullptr) {
    UiCObject* d = make_node(data.kind);
    // Copies the payload union as it is, without duplicating anything it points to, so the data
    // has to be scalar here as well.
    d->v = data.v;
    return make_list({d, make_bool(ok)});
  }
  auto* b = static_cast<SyncBlock*>(mem);
  b->data = data;
  b->flag = UiCObject{};
  b->flag.kind = UI_KIND_BOOL;
  b->flag.v.b = ok ? 1 : 0;
  b->items[0] = &b->data;
  b->items[1] = &b->flag;
  b->list = UiCObject{};
  b->list.kind = UI_KIND_LIST;
  b->list.v.list.count = 2;
  b->list.v.list.items = b->items;
  return &b->list;
}

void free_tree(UiCObject* n, bool release_externals) {
  if (n == nullptr) return;
  // Has to precede the switch: a pooled root is also of list kind, but its items array and
  // children lie inside the block and must not reach std::free.
  if (sync_pool().give(n)) return;  // a pooled result holds only scalars
  switch (n->kind) {
    case UI_KIND_TEXT:
      std::free(const_cast<char*>(n->v.text));
      break;
    case UI_KIND_LIST:
      for (intptr_t i = 0; i < n->v.list.count; ++i) free_tree(n->v.list.items[i], release_externals);
      std::free(n->v.list.items);
      break;
    case UI_KIND_TYPED:
      std::free(n->v.typed.data);
      break;
    case UI_KIND_EXTERNAL:
      // Without release_externals the node still goes, but its buffer stays allocated and counted
      // as live until its release function is called.
      if (release_externals) n->v.external.release(n->v.external.count, n->v.external.peer);
      break;
    default:
      break;
  }
  std::free(n);
}

uint64_t external_releases() { return g_releases.load(); }
uint64_t live_externals() { return static_cast<uint64_t>(g_live_externals.load()); }
// Leaves the live count alone, so buffers still held elsewhere remain accounted for.
void reset_external_releases() { g_releases = 0; }

}  // namespace standin
