#pragma once

// Byte buffers of the transport.
//
// `BytesMut` is a growable buffer that can split a prefix off without
// copying: the prefix and the rest keep sharing one reference-counted
// allocation, each owning a disjoint region of it. The frame codec cuts
// frames off a connection's read buffer this way.
//
// `Bytes` is an immutable, reference-counted view; copies share the
// allocation. Decoded protocol messages keep their bytes fields as `Bytes`,
// so a field can point into the frame it was read from.
//
// Both types may be moved between threads; the reference count is atomic.
// A single buffer is used by one task at a time.
//
// A buffer made by `BytesMut::wiped_with_capacity` carries secrets: its
// allocation, and every allocation it grows into, is wiped (sodium_memzero)
// over its whole capacity when its last handle lets go of it. Handles split
// or frozen off it share that allocation, so they are covered as well.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zyk_common {

namespace detail {

// One allocation: this header followed by `capacity` bytes.
struct BytesStorage {
  std::atomic<size_t> refs;
  size_t capacity;
  bool wipe;  // wiped before it is freed

  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  static BytesStorage* allocate(size_t capacity, bool wipe = false);
  void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release();
  bool unique() const { return refs.load(std::memory_order_acquire) == 1; }
};

}  // namespace detail

class Bytes {
 public:
  Bytes() = default;
  Bytes(const Bytes& other);
  Bytes(Bytes&& other) noexcept;
  Bytes& operator=(const Bytes& other);
  Bytes& operator=(Bytes&& other) noexcept;
  ~Bytes();

  static Bytes copy_from(std::span<const uint8_t> data);
  static Bytes copy_from(std::string_view text);

  const uint8_t* data() const { return ptr_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const uint8_t> span() const { return {ptr_, len_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(ptr_), len_}; }
  const uint8_t* begin() const { return ptr_; }
  const uint8_t* end() const { return ptr_ + len_; }
  uint8_t operator[](size_t i) const { return ptr_[i]; }

  // The bytes [begin, end) of this view, sharing the allocation.
  Bytes slice(size_t begin, size_t end) const;

  friend bool operator==(const Bytes& a, const Bytes& b);

 private:
  friend class BytesMut;
  Bytes(detail::BytesStorage* storage, const uint8_t* ptr, size_t len) : st_(storage), ptr_(ptr), len_(len) {}

  detail::BytesStorage* st_ = nullptr;
  const uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
};

class BytesMut {
 public:
  BytesMut() = default;
  BytesMut(BytesMut&& other) noexcept;
  BytesMut& operator=(BytesMut&& other) noexcept;
  BytesMut(const BytesMut&) = delete;
  BytesMut& operator=(const BytesMut&) = delete;
  ~BytesMut();

  static BytesMut with_capacity(size_t capacity);
  // A buffer for secrets: see the file comment. The allocation is made at
  // once, even for a capacity of 0, so that growth inherits the wiping.
  static BytesMut wiped_with_capacity(size_t capacity);
  static BytesMut copy_from(std::span<const uint8_t> data);
  static BytesMut copy_from(std::string_view text);

  uint8_t* data() { return ptr_; }
  const uint8_t* data() const { return ptr_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Bytes this buffer can hold without reallocating.
  size_t capacity() const { return cap_; }
  size_t spare_capacity() const { return cap_ - len_; }
  std::span<uint8_t> span() { return {ptr_, len_}; }
  std::span<const uint8_t> span() const { return {ptr_, len_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(ptr_), len_}; }
  uint8_t* begin() { return ptr_; }
  uint8_t* end() { return ptr_ + len_; }
  const uint8_t* begin() const { return ptr_; }
  const uint8_t* end() const { return ptr_ + len_; }
  uint8_t& operator[](size_t i) { return ptr_[i]; }
  uint8_t operator[](size_t i) const { return ptr_[i]; }

  // Ensures room for `additional` more bytes. `reserve` grows to at least
  // twice the current length so that repeated appends stay linear;
  // `reserve_exact` grows to exactly what is asked. Both first try to reuse
  // the allocation (moving the bytes to its front) when no other handle
  // shares it.
  void reserve(size_t additional);
  void reserve_exact(size_t additional);

  void extend(std::span<const uint8_t> data);
  void extend(std::string_view text);
  void push_back(uint8_t byte);

  // The unused room after the bytes; fill a prefix of it, then commit.
  std::span<uint8_t> spare() { return {ptr_ + len_, cap_ - len_}; }
  void commit(size_t n);

  // Removes the first `n` bytes and returns them as a buffer of their own
  // that shares the allocation. No bytes are copied.
  BytesMut split_to(size_t n);
  // Drops the first `n` bytes.
  void advance(size_t n);
  void truncate(size_t n);
  void clear() { truncate(0); }

  // Gives the bytes up as an immutable view, without copying.
  Bytes freeze() &&;

 private:
  void grow(size_t needed_total, size_t new_capacity);

  detail::BytesStorage* st_ = nullptr;
  uint8_t* ptr_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

}  // namespace zyk_common
