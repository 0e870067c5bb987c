/*
 * Implements shared byte buffers: Bytes views a run of bytes, and BytesMut adds spare room for
 * writing. Both point into a reference-counted BytesStorage block, so slicing, splitting and
 * freezing hand references around instead of copying. A BytesMut writes only inside its own cap_,
 * which keeps buffers sharing one block from overwriting each other. When room runs out, reserve
 * goes through grow, which either reclaims the block or moves to a new one.
 */
#include "zyk_common/bytes.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

#include <sodium.h>

namespace zyk_common {

namespace detail {

// Header and bytes share one heap block. The caller receives the first reference and must hand it
// to an owner or release it.
BytesStorage* BytesStorage::allocate(size_t capacity, bool wipe) {
  void* raw = ::operator new(sizeof(BytesStorage) + capacity);
  auto* storage = new (raw) BytesStorage;
  storage->refs.store(1, std::memory_order_relaxed);
  storage->capacity = capacity;
  storage->wipe = wipe;
  return storage;
}

void BytesStorage::release() {
  // Acquire-release ordering lets whichever thread drops the last reference see all earlier writes
  // before it frees the block.
  if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // The wipe covers the full capacity, so it also clears bytes that were truncated or advanced
    // past.
    if (wipe && capacity > 0) sodium_memzero(data(), capacity);
    this->~BytesStorage();
    ::operator delete(static_cast<void*>(this));
  }
}

}  // namespace detail

// ---- Bytes ----

Bytes::Bytes(const Bytes& other) : st_(other.st_), ptr_(other.ptr_), len_(other.len_) {
  if (st_ != nullptr) st_->retain();
}

Bytes::Bytes(Bytes&& other) noexcept
    : st_(std::exchange(other.st_, nullptr)),
      ptr_(std::exchange(other.ptr_, nullptr)),
      len_(std::exchange(other.len_, 0)) {}

Bytes& Bytes::operator=(const Bytes& other) {
  if (this != &other) {
    // The copy takes its reference before the move drops the old one, so assigning between views
    // of one block never frees it midway.
    Bytes copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
  if (this != &other) {
    if (st_ != nullptr) st_->release();
    st_ = std::exchange(other.st_, nullptr);
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
  }
  return *this;
}

Bytes::~Bytes() {
  if (st_ != nullptr) st_->release();
}

Bytes Bytes::copy_from(std::span<const uint8_t> data) {
  if (data.empty()) return {};
  auto* storage = detail::BytesStorage::allocate(data.size());
  std::memcpy(storage->data(), data.data(), data.size());
  return Bytes(storage, storage->data(), data.size());
}

Bytes Bytes::copy_from(std::string_view text) {
  return copy_from(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Bytes Bytes::slice(size_t begin, size_t end) const {
  assert(begin <= end && end <= len_);
  // An empty slice holds no reference, so it does not keep the block alive.
  if (begin == end) return {};
  if (st_ != nullptr) st_->retain();
  return Bytes(st_, ptr_ + begin, end - begin);
}

bool operator==(const Bytes& a, const Bytes& b) {
  // The length test keeps memcmp away from the null pointers of empty values.
  return a.len_ == b.len_ && (a.len_ == 0 || std::memcmp(a.ptr_, b.ptr_, a.len_) == 0);
}

// ---- BytesMut ----

BytesMut::BytesMut(BytesMut&& other) noexcept
    : st_(std::exchange(other.st_, nullptr)),
      ptr_(std::exchange(other.ptr_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      cap_(std::exchange(other.cap_, 0)) {}

BytesMut& BytesMut::operator=(BytesMut&& other) noexcept {
  if (this != &other) {
    if (st_ != nullptr) st_->release();
    st_ = std::exchange(other.st_, nullptr);
    ptr_ = std::exchange(other.ptr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    cap_ = std::exchange(other.cap_, 0);
  }
  return *this;
}

BytesMut::~BytesMut() {
  if (st_ != nullptr) st_->release();
}

BytesMut BytesMut::with_capacity(size_t capacity) {
  BytesMut buf;
  if (capacity > 0) {
    buf.st_ = detail::BytesStorage::allocate(capacity);
    buf.ptr_ = buf.st_->data();
    buf.cap_ = capacity;
  }
  return buf;
}

// Allocates even for zero capacity, because the wipe flag lives in the storage and grow can only
// inherit it from there.
BytesMut BytesMut::wiped_with_capacity(size_t capacity) {
  BytesMut buf;
  buf.st_ = detail::BytesStorage::allocate(capacity, true);
  buf.ptr_ = buf.st_->data();
  buf.cap_ = capacity;
  return buf;
}

BytesMut BytesMut::copy_from(std::span<const uint8_t> data) {
  BytesMut buf = with_capacity(data.size());
  buf.extend(data);
  return buf;
}

BytesMut BytesMut::copy_from(std::string_view text) {
  return copy_from(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BytesMut::grow(size_t needed_total, size_t new_capacity) {
  // Reuse the allocation when this buffer alone holds it and the bytes fit
  // once moved to its front. Moving only when the dead prefix is at least
  // as long as the live bytes keeps the cost of repeated moves linear.
  if (st_ != nullptr && st_->unique()) {
    // Counts the bytes given up at the front by split_to and advance. With capacity 16, offset 10,
    // 4 live bytes and 8 needed, the 4 bytes move to the front and cap_ goes from 6 back to 16.
    size_t offset = static_cast<size_t>(ptr_ - st_->data());
    if (st_->capacity >= needed_total && offset >= len_) {
      if (len_ > 0) std::memmove(st_->data(), ptr_, len_);
      ptr_ = st_->data();
      cap_ = st_->capacity;
      return;
    }
  }
  auto* storage = detail::BytesStorage::allocate(new_capacity, st_ != nullptr && st_->wipe);
  if (len_ > 0) std::memcpy(storage->data(), ptr_, len_);
  // Released only after the copy, since ptr_ still pointed into the old block.
  if (st_ != nullptr) st_->release();
  st_ = storage;
  ptr_ = storage->data();
  cap_ = new_capacity;
}

void BytesMut::reserve(size_t additional) {
  if (cap_ - len_ >= additional) return;
  size_t needed = len_ + additional;
  // Doubling keeps repeated small appends cheap: a full 8-byte buffer asked for 1 more gets 16.
  grow(needed, std::max(needed, len_ * 2));
}

void BytesMut::reserve_exact(size_t additional) {
  if (cap_ - len_ >= additional) return;
  size_t needed = len_ + additional;
  grow(needed, needed);
}

// The data must not view this same buffer, because reserve may move or free those bytes before
// they are copied.
void BytesMut::extend(std::span<const uint8_t> data) {
  if (data.empty()) return;
  reserve(data.size());
  std::memcpy(ptr_ + len_, data.data(), data.size());
  len_ += data.size();
}

void BytesMut::extend(std::string_view text) {
  extend(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void BytesMut::push_back(uint8_t byte) {
  reserve(1);
  ptr_[len_++] = byte;
}

// Counts n bytes the caller has already written into the spare room.
void BytesMut::commit(size_t n) {
  assert(n <= cap_ - len_);
  len_ += n;
}

BytesMut BytesMut::split_to(size_t n) {
  assert(n <= len_);
  BytesMut head;
  // Returns before touching st_, which is null in a buffer that never allocated.
  if (n == 0) return head;
  st_->retain();
  head.st_ = st_;
  head.ptr_ = ptr_;
  head.len_ = n;
  // Capping the head at n makes any growth of it move elsewhere instead of overwriting the rest.
  head.cap_ = n;
  ptr_ += n;
  len_ -= n;
  cap_ -= n;
  return head;
}

void BytesMut::advance(size_t n) {
  assert(n <= len_);
  ptr_ += n;
  len_ -= n;
  cap_ -= n;
}

void BytesMut::truncate(size_t n) {
  if (n < len_) len_ = n;
}

Bytes BytesMut::freeze() && {
  if (len_ == 0) {
    // Takes over the block and releases it on return, leaving this buffer empty.
    BytesMut dropped(std::move(*this));
    return {};
  }
  Bytes out(st_, ptr_, len_);
  // The reference now belongs to out, so it is cleared here without a release.
  st_ = nullptr;
  ptr_ = nullptr;
  len_ = 0;
  cap_ = 0;
  return out;
}

}  // namespace zyk_common
