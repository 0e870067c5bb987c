#pragma once
// Reading the core's tagged records safely.
//
// Every tree the core hands over (a posted reply, a sync result) is first
// scanned: kinds, counts, pointers, element kinds, depth, total size and
// UTF-8 are checked, and the kind-8 nodes are collected. The walk is
// iterative and goes on after the first fault (past the depth limit too),
// within the node and size budget, so that every kind-8 node of the tree is
// found. Each distinct kind-8 node is adopted once, however many places of
// the tree reach it, and released once by the last holder of its data.
// Decoders then read the checked tree.

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/outcome.hpp"
#include "bridge/ui_cobject.h"
#include "bridge/value.hpp"

namespace bridge {

struct CObjectLimits {
  int maxDepth = 64;                              // nesting levels, the root being 1
  std::size_t maxBytes = std::size_t{256} << 20;  // what a copy of the tree takes
};

// Kind-8 values taken over from a tree. One handle per distinct value,
// whose last owner calls the value's release(count, peer) once; looked up
// by node: the core's node of a tree decoded in place, or each copy of it in
// an OwnedTree (a value the tree reaches in several places has several
// copies, all with the one handle). Kept sorted by node: sorted once after a
// scan, and filled in walk order for a copy, whose nodes lie in that order.
class Adopted {
 public:
  std::shared_ptr<const void> find(const UiCObject* node) const;
  // Distinct nodes (not values: copies of one value count apart).
  std::size_t size() const { return items_.size(); }

  void reserve(std::size_t n) { items_.reserve(n); }
  // `node` must come after every node added so far.
  void append(const UiCObject* node, std::shared_ptr<const void> handle);

 private:
  struct Entry {
    const UiCObject* node;
    std::shared_ptr<const void> handle;
  };
  std::vector<Entry> items_;
};

struct ScanResult {
  std::optional<BridgeError> error;  // the first fault found
  // Every node was reached: the kind-8 values found are all the tree holds.
  // False after a list whose items cannot be walked (a negative count over
  // an item array, more items than the size limit allows) or past the node
  // budget; never without an error.
  bool whole = true;
  Adopted adopted;        // by the core's nodes
  std::size_t bytes = 0;  // size of a copy (valid without error)
};

// Scans a tree read in place: a sync result, whose kind-8 values are the
// interface's once it is returned, so whatever the walk reaches is adopted
// (also when the walk cannot reach every node).
ScanResult scanTree(const UiCObject* root, const CObjectLimits& limits = {});

struct CopiedTree;

// A deep copy of a checked tree in one block of interface memory; kind-8
// nodes keep pointing at the core's memory, held by `adopted()`.
class OwnedTree {
 public:
  OwnedTree() = default;
  OwnedTree(OwnedTree&&) noexcept = default;
  OwnedTree& operator=(OwnedTree&&) noexcept = default;

  const UiCObject* root() const { return root_; }
  const Adopted& adopted() const { return adopted_; }

 private:
  friend CopiedTree copyTree(const UiCObject* root, const CObjectLimits& limits);
  std::unique_ptr<std::byte[]> arena_;
  const UiCObject* root_ = nullptr;
  Adopted adopted_;
};

// A posted tree taken over: the copy, or the fault found in the tree.
struct CopiedTree {
  Outcome<OwnedTree> tree;
  // Whether the tree's kind-8 values were taken over: true when the walk
  // reached every node (on a fault they are released at once); false when
  // it could not, and then the core keeps the whole tree.
  bool adopted = true;
};

// Scans and copies a posted tree.
CopiedTree copyTree(const UiCObject* root, const CObjectLimits& limits = {});

// Any checked node as a Value (typed data copied; kind 8 shared).
Value toValue(const UiCObject* node, const Adopted& adopted);

// "null", "bool", "int32", "int64", "double", "text", "list", "typed data",
// "external typed data".
const char* kindName(const UiCObject* node);

}  // namespace bridge
