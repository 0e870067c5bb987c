#pragma once

// Wiping memory that held secrets (keys, passwords, PINs) before it is given
// back, so that a later allocation or a core dump does not find them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zyk_common {

// Zeroes `size` bytes at `data` (sodium_memzero: the compiler cannot drop it).
void wipe_memory(void* data, std::size_t size);

// std::allocator that wipes every block before it frees it. A vector with it
// wipes the storage it leaves behind when it grows, and its last storage when
// it is destroyed.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    wipe_memory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Bytes that are a secret: a key, or a field that carries one.
using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

}  // namespace zyk_common
