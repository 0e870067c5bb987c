#pragma once

// The generic value tree that holds a content read before its tag.
//
// A BufferedTree keeps one node of 8 bytes per value and per member key, in
// document order, and no copy of the text: strings and numbers are spans of
// the text, decoded when they are read. Every value and key takes at least
// two bytes of text, counting its separator, so the tree of a content of n
// bytes holds at most (n + 1) / 2 nodes, that is at most 4 (n + 1) bytes, in
// one allocation sized exactly by a validating pass before the build. The
// tree lives for one decode, and the text it was parsed from must outlive it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zyk_common/ipc_json/reader.hpp>

namespace zyk_common::ipc_json {

class BufferedTree;

// One node of a BufferedTree: a view, valid while the tree lives.
class BufferedContent {
 public:
  enum class Kind : uint8_t {
    Null,
    Bool,
    Unsigned,  // digits only, within 64 bits
    Negative,  // a minus sign and digits, within the signed 64-bit range
    Float,     // every other number: a fraction, an exponent, too large, "-0"
    String,
    Array,
    Object,
  };

  // A member of an object: its key (a String node) and its value.
  struct Entry;

  // Iterates the children of an array, or the entries of an object.
  template <typename Item>
  class Iterator {
   public:
    Item operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class BufferedContent;
    Iterator(const BufferedTree* tree, uint32_t index) : tree_(tree), index_(index) {}
    const BufferedTree* tree_;
    uint32_t index_;
  };

  template <typename Item>
  struct Range {
    Iterator<Item> first;
    Iterator<Item> last;
    Iterator<Item> begin() const { return first; }
    Iterator<Item> end() const { return last; }
  };

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Bool: the value.
  bool boolean() const;
  // Unsigned, Negative, Float: the number token, classified.
  Number number() const;
  // String: the text with its escapes decoded. The view refers into the
  // parsed text when the string holds no escape, else into `scratch`.
  std::string_view text(std::string& scratch) const;
  std::string text() const;

  // Array: the number of elements; Object: the number of entries (a key
  // given twice is two entries, in input order).
  std::size_t size() const;
  Range<BufferedContent> elements() const;
  Range<Entry> entries() const;

 private:
  friend class BufferedTree;
  BufferedContent(const BufferedTree* tree, uint32_t index) : tree_(tree), index_(index) {}

  const BufferedTree* tree_;
  uint32_t index_;
};

struct BufferedContent::Entry {
  BufferedContent key;
  BufferedContent value;
};

class BufferedTree {
 public:
  // Texts from this size on are never buffered: node fields hold 28 bits.
  static constexpr std::size_t kMaxText = std::size_t{1} << 28;

  BufferedTree() = default;
  BufferedTree(const BufferedTree&) = delete;
  BufferedTree& operator=(const BufferedTree&) = delete;
  BufferedTree(BufferedTree&&) = default;
  BufferedTree& operator=(BufferedTree&&) = default;

  // The content; only after a successful parse_buffered_content.
  BufferedContent root() const { return BufferedContent(this, 0); }

 private:
  friend class BufferedContent;
  friend bool parse_buffered_content(Reader& r, BufferedTree& out);
  class Builder;

  using Kind = BufferedContent::Kind;

  // `a`: the offset of a number token or string body in the text, a Bool's
  // value, or the size() of an array or object. `b`: the kind in the top
  // three bits, bit 28 set for a string holding an escape, and in the low
  // 28 bits the length of a token or body, or the number of nodes below an
  // array or object.
  struct Node {
    uint32_t a;
    uint32_t b;
  };
  static constexpr uint32_t kEscaped = uint32_t{1} << 28;
  static constexpr uint32_t kLow = kEscaped - 1;

  const Node& node(uint32_t index) const { return nodes_[index]; }
  Kind kind(uint32_t index) const { return static_cast<Kind>(nodes_[index].b >> 29); }
  uint32_t low(uint32_t index) const { return nodes_[index].b & kLow; }
  // The index after the node and everything below it.
  uint32_t next(uint32_t index) const {
    Kind k = kind(index);
    return index + 1 + (k == Kind::Array || k == Kind::Object ? low(index) : 0);
  }

  std::string_view text_;
  std::vector<Node> nodes_;
};

// Parses the value at the reader's position into `out`, replacing what it
// held. Every array and object spends one unit of the reader's nesting
// budget while it is open. Fails as the reader would on malformed text,
// when the budget runs out, and for a value of BufferedTree::kMaxText bytes
// or more.
bool parse_buffered_content(Reader& r, BufferedTree& out);

// The value of an integer node by the integer rules (no floats, in range).
template <typename I>
bool integer_from_content(const BufferedContent& n, I& out) {
  auto kind = n.kind();
  if (kind != BufferedContent::Kind::Unsigned && kind != BufferedContent::Kind::Negative) return false;
  return integer_from_number(n.number(), out);
}

// Any number node as a float, by f32_from_number.
bool f32_from_content(const BufferedContent& n, float& out);

// ---- Inline definitions ----

inline BufferedContent::Kind BufferedContent::kind() const { return tree_->kind(index_); }

inline bool BufferedContent::boolean() const { return tree_->node(index_).a != 0; }

inline std::size_t BufferedContent::size() const { return tree_->node(index_).a; }

inline BufferedContent::Range<BufferedContent> BufferedContent::elements() const {
  return {{tree_, index_ + 1}, {tree_, tree_->next(index_)}};
}

inline BufferedContent::Range<BufferedContent::Entry> BufferedContent::entries() const {
  return {{tree_, index_ + 1}, {tree_, tree_->next(index_)}};
}

template <>
inline BufferedContent BufferedContent::Iterator<BufferedContent>::operator*() const {
  return BufferedContent(tree_, index_);
}

template <>
inline BufferedContent::Iterator<BufferedContent>& BufferedContent::Iterator<BufferedContent>::operator++() {
  index_ = tree_->next(index_);
  return *this;
}

// An entry is a key node followed by its value.
template <>
inline BufferedContent::Entry BufferedContent::Iterator<BufferedContent::Entry>::operator*() const {
  return Entry{BufferedContent(tree_, index_), BufferedContent(tree_, index_ + 1)};
}

template <>
inline BufferedContent::Iterator<BufferedContent::Entry>&
BufferedContent::Iterator<BufferedContent::Entry>::operator++() {
  index_ = tree_->next(index_ + 1);
  return *this;
}

}  // namespace zyk_common::ipc_json
