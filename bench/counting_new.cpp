// Replaced global operator new that counts allocations, for benchmarks that
// report how many allocations an operation makes. Kept in its own
// translation unit so that no caller inlines it.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "counting_new.hpp"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

uint64_t allocation_count() { return g_allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
