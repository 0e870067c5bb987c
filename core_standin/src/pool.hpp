#pragma once
// A fixed pool of equal blocks: the frame path and small argument buffers
// take their memory from one so that they allocate nothing per frame.

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace standin {

template <std::size_t kBlock, std::size_t kCount>
class Pool {
 public:
  Pool() {
    for (std::size_t i = 0; i < kCount; ++i) free_[i] = static_cast<uint32_t>(kCount - 1 - i);
    top_ = kCount;
  }
  // A block, or null when `bytes` exceeds a block or none is left.
  void* take(std::size_t bytes) {
    if (bytes > kBlock) return nullptr;
    std::lock_guard lock(m_);
    if (top_ == 0) return nullptr;
    return storage_ + static_cast<std::size_t>(free_[--top_]) * kBlock;
  }
  // Takes back a block of this pool; false (leaving `p` alone) for other memory.
  bool give(void* p) {
    auto* b = static_cast<std::byte*>(p);
    if (b < storage_ || b >= storage_ + sizeof storage_) return false;
    std::lock_guard lock(m_);
    free_[top_++] = static_cast<uint32_t>(static_cast<std::size_t>(b - storage_) / kBlock);
    return true;
  }

 private:
  std::mutex m_;
  alignas(16) std::byte storage_[kBlock * kCount];
  uint32_t free_[kCount];
  std::size_t top_ = 0;
};

}  // namespace standin
