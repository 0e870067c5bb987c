#pragma once
// Reading the core's tagged records safely.
//
// Every tree the core hands over (a posted reply, a sync result) is first
// scanned: kinds, counts, pointers, element kinds, depth, total size and
// UTF-8 are checked, and every kind-8 node the scan reaches is adopted, also
// after an error, so that each is released exactly once whatever happens to
// the tree. Decoders then read the checked tree.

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

// Kind-8 values taken over from a tree, keyed by their node. The handle's
// last owner calls the node's release(count, peer) once.
class Adopted {
 public:
  void add(const UiCObject* node, std::shared_ptr<const void> handle) {
    items_.emplace_back(node, std::move(handle));
  }
  std::shared_ptr<const void> find(const UiCObject* node) const;
  void rekey(const UiCObject* from, const UiCObject* to);
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<const UiCObject*, std::shared_ptr<const void>>> items_;
};

struct ScanResult {
  std::optional<BridgeError> error;  // the first fault found
  Adopted adopted;
  std::size_t bytes = 0;  // size of a copy (valid without error)
};

ScanResult scanTree(const UiCObject* root, const CObjectLimits& limits = {});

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
  friend Outcome<OwnedTree> copyTree(const UiCObject* root, const CObjectLimits& limits);
  std::unique_ptr<std::byte[]> arena_;
  const UiCObject* root_ = nullptr;
  Adopted adopted_;
};

// Scans and copies. On a fault the adopted kind-8 values are released and the
// fault is returned.
Outcome<OwnedTree> copyTree(const UiCObject* root, const CObjectLimits& limits = {});

// Any checked node as a Value (typed data copied; kind 8 shared).
Value toValue(const UiCObject* node, const Adopted& adopted);

// "null", "bool", "int32", "int64", "double", "text", "list", "typed data",
// "external typed data".
const char* kindName(const UiCObject* node);

}  // namespace bridge
