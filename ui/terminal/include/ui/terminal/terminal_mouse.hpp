#pragma once
// Mouse reports for programs that track the mouse: the encodings of DEC
// private modes 1005 (utf), 1006 (sgr), 1015 (urxvt) and the normal X10
// form, and the emulator's mouse handler with the wheel fixed to the cell
// under the pointer.

#include <QString>

#include <functional>
#include <optional>

#include "ui/terminal/terminal_emulator.hpp"

namespace ui {

// A cell of the screen: column and row from 0.
struct TerminalScreenCell {
  int column = 0;
  int row = 0;
  bool operator==(const TerminalScreenCell&) const = default;
};

// `code` carries the button (0 primary, 1 middle, 2 secondary, 64/65 wheel),
// the modifier bits (Shift 4, Alt 8, Control 16) and 32 for motion.
QString encodeTerminalMouseReport(TerminalMouseReportMode mode, int code, TerminalScreenCell cell,
                                  bool release = false);

enum class TerminalMouseButton { primary, middle, secondary, wheelUp, wheelDown };

struct TerminalMouseEvent {
  TerminalMouseButton button = TerminalMouseButton::primary;
  bool down = true;
  TerminalScreenCell cell;
};

// Whether the tracking mode reports pointer motion (1002 with a button held,
// 1003 always).
inline bool terminalTrackingReportsMotion(TerminalMouseTracking t) {
  return t == TerminalMouseTracking::drag || t == TerminalMouseTracking::move;
}

// The emulator's mouse handler: wheel reports at the cell under the pointer
// (when `cellAtPointer` knows one), the default click reports otherwise.
class WheelButtonFixMouseHandler {
 public:
  explicit WheelButtonFixMouseHandler(std::function<std::optional<TerminalScreenCell>()> cellAtPointer = {})
      : cellAtPointer_(std::move(cellAtPointer)) {}
  // The report text for `terminal`, or none (the view handles the event).
  std::optional<QString> call(const TerminalEmulator& terminal, const TerminalMouseEvent& event) const;

 private:
  std::function<std::optional<TerminalScreenCell>()> cellAtPointer_;
};

}  // namespace ui
