#pragma once
// Interface-side values converted from the core's tagged records.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace bridge {

// Typed data the interface holds: its own copy (kind 7) or the core's memory
// adopted from a kind-8 value, whose release runs when the last holder drops
// it, on whichever thread that is. Copies share; equality compares elements.
template <class T>
class SharedArray {
 public:
  SharedArray() = default;
  SharedArray(std::shared_ptr<const void> owner, const T* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  static SharedArray copyOf(std::span<const T> values) {
    auto copy = std::make_shared<std::vector<T>>(values.begin(), values.end());
    const T* d = copy->data();
    return SharedArray(std::move(copy), d, values.size());
  }

  std::span<const T> span() const { return {data_, size_}; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T operator[](std::size_t i) const { return data_[i]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

  friend bool operator==(const SharedArray& a, const SharedArray& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const void> owner_;
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

using Bytes = SharedArray<uint8_t>;
using Int32List = SharedArray<int32_t>;

// Any converted value: null, bool, integer (kinds 2 and 3), double, text,
// list, or typed data. Used where a reply carries "any value" (error details).
class Value {
 public:
  using List = std::vector<Value>;
  using Variant = std::variant<std::monostate, bool, int64_t, double, QString, List, Bytes, Int32List>;

  Value() = default;
  explicit Value(Variant v) : v_(std::move(v)) {}

  const Variant& variant() const { return v_; }
  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }

  // The text form used in logs and error texts: null, true, 7, 1.0, text,
  // [a, b]; typed data as a list of its elements.
  QString toString() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

}  // namespace bridge
