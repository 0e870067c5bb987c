/*
 * Hands out the argument lists a caller fills, as one block apiece: the list record first and its
 * data right behind it, so one release frees both. Byte lists come from a shared pool when it can
 * serve the size and from malloc otherwise, and free_u8 returns a block to whichever it came from.
 * The two call counters are atomics and need no lock, while the pixel lookup holds the state
 * mutex.
 */
#include "runtime_symbols.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "pool.hpp"
#include "standin_runtime.hpp"
#include "state.hpp"
#include "value_tree.hpp"
#include "worker.hpp"

namespace standin {
namespace {

std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_sync_frees{0};

constexpr std::size_t kRecordHeader = 16;  // the record, rounded to keep the data aligned

Pool<64, 4096>& byte_pool() {
  static Pool<64, 4096> pool;
  return pool;
}

}  // namespace

// A block that give declines came from malloc and goes to free; passing a pool block to free would
// corrupt the heap.
void free_u8(wire_uint_8_list* w) {
  if (w != nullptr && !byte_pool().give(w)) std::free(w);
}

uint64_t allocations() { return g_allocations.load(); }
uint64_t sync_frees() { return g_sync_frees.load(); }

void reset_runtime_counts() {
  g_allocations = 0;
  g_sync_frees = 0;
}

}  // namespace standin

extern "C" {

STANDIN_EXPORT void store_ui_post_cobject(UiPostCObjectFn post) { standin::set_post_function(post); }

// A len of 5 asks for 21 bytes, with ptr set 16 bytes past the start of the block.
STANDIN_EXPORT wire_uint_8_list* new_uint_8_list_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  const std::size_t size = standin::kRecordHeader + static_cast<std::size_t>(len);
  void* mem = standin::byte_pool().take(size);
  if (mem == nullptr) mem = std::malloc(size);
  auto* w = static_cast<wire_uint_8_list*>(mem);
  w->ptr = static_cast<uint8_t*>(mem) + standin::kRecordHeader;
  w->len = len;
  return w;
}

STANDIN_EXPORT wire_int_32_list* new_int_32_list_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  void* mem = std::malloc(standin::kRecordHeader + sizeof(int32_t) * static_cast<std::size_t>(len));
  auto* w = static_cast<wire_int_32_list*>(mem);
  w->ptr = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(mem) + standin::kRecordHeader);
  w->len = len;
  return w;
}

// calloc makes the element pointers start as null until the caller fills them.
STANDIN_EXPORT wire_StringList* new_StringList_0(int32_t len) {
  standin::g_allocations.fetch_add(1);
  void* mem =
      std::calloc(1, standin::kRecordHeader + sizeof(wire_uint_8_list*) * static_cast<std::size_t>(len));
  auto* w = static_cast<wire_StringList*>(mem);
  w->ptr = reinterpret_cast<wire_uint_8_list**>(static_cast<uint8_t*>(mem) + standin::kRecordHeader);
  w->len = len;
  return w;
}

STANDIN_EXPORT void free_WireSyncReturn(WireSyncReturn r) {
  standin::g_sync_frees.fetch_add(1);
  // Kind-8 values of a sync result belong to the interface once returned.
  standin::free_tree(r, false);
}

// A text that reads as a UUID is looked up among the sessions first; without a frame there,
// find_frame tries the raw text, and null means neither had one.
STANDIN_EXPORT const uint8_t* session_get_rgba(const char* session_text, int32_t display) {
  std::lock_guard lock(standin::state().m);
  std::array<uint8_t, 16> id{};
  if (standin::uuid_from_text(session_text, id)) {
    if (const standin::DisplayFrames* d = standin::session_frame(id, display)) return d->buffers[d->current];
  }
  const standin::Frame* f = standin::find_frame(nullptr, session_text, display);
  return f ? f->data : nullptr;
}

}  // extern "C"
