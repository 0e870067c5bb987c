#pragma once
// The selection controller of a terminal view: the selection between two
// cells of the buffer (absolute line numbers, so a selection whose lines
// scrolled off the ring is known to be gone) and whether the view's own
// pointer handling is suspended.

#include <cstdint>
#include <optional>

namespace ui {

struct TerminalBufferPosition {
  int64_t line = 0;  // absolute line number
  int column = 0;
  bool operator==(const TerminalBufferPosition&) const = default;
  bool operator<(const TerminalBufferPosition& o) const {
    return line < o.line || (line == o.line && column < o.column);
  }
};

class TerminalController {
 public:
  struct Selection {
    TerminalBufferPosition base;
    TerminalBufferPosition extent;
    TerminalBufferPosition start() const { return extent < base ? extent : base; }
    TerminalBufferPosition end() const { return extent < base ? base : extent; }
    bool empty() const { return base == extent; }
  };

  const std::optional<Selection>& selection() const { return selection_; }
  bool hasSelection() const { return selection_ && !selection_->empty(); }
  void setSelection(TerminalBufferPosition base, TerminalBufferPosition extent) {
    selection_ = Selection{base, extent};
    ++generation_;
  }
  void clearSelection() {
    if (!selection_) return;
    selection_.reset();
    ++generation_;
  }
  // Changes with every selection change (the view repaints).
  uint64_t generation() const { return generation_; }

  bool pointerInputSuspended() const { return suspended_; }
  void setSuspendPointerInput(bool on) { suspended_ = on; }
  bool takesTapInput() const { return true; }

 private:
  std::optional<Selection> selection_;
  uint64_t generation_ = 0;
  bool suspended_ = false;
};

}  // namespace ui
