#pragma once
// Input event records of our own. The input views turn Qt's key, mouse,
// wheel, trackpad and touch events into these; the models take nothing
// else, so they run headless in tests.
//
// Button masks follow Qt's bits, which are the masks the peer messages use:
// 1 left, 2 right, 4 wheel (middle), 8 back, 16 forward.

#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

class QKeyEvent;
class QPointingDevice;

namespace ui {

// ---------------------------------------------------------------- keys ---

enum class KeyEventType { down, repeat, up };

// The nine modifier keys whose releases a session keeps, in release order.
enum class ModifierKey {
  none = -1,
  shiftLeft = 0,
  shiftRight,
  controlLeft,
  controlRight,
  altLeft,
  altRight,
  metaLeft,
  metaRight,
  superKey,
};
inline constexpr int kModifierKeyCount = 9;

struct KeyEventInfo {
  KeyEventType type = KeyEventType::down;
  // The logical key: Qt's key code (Qt::Key).
  int logicalKey = 0;
  // The physical key as a USB HID usage (page 7 in the high 16 bits,
  // 0x00070004 for A); 0 when the key is unknown.
  uint32_t usbHidUsage = 0;
  // The text the key produced; none for key-ups and keys without text.
  std::optional<QString> character;
  // Milliseconds; only carried along.
  int64_t timeStamp = 0;

  // Which of the nine modifier keys this is: from the usage (E0 … E7), so
  // left and right differ; a Super or Meta key without a usage is the
  // Super key.
  ModifierKey modifier() const;
};

// USB HID keyboard usage (page 7, 0x0007xxxx) of an evdev key code, as in
// linux/input-event-codes.h; 0 when the code has no usage.
uint32_t usbHidUsageFromEvdev(uint32_t evdevCode);
// The same from an X11/xcb or Wayland scan code (evdev code + 8); 0 when
// the scan code is 0 (synthetic events) or unmapped.
uint32_t usbHidUsageFromNativeScanCode(uint32_t scanCode);

// ------------------------------------------------------------- pointers ---

enum class PointerKind { mouse, touch, stylus, invertedStylus, trackpad, unknown };

// Touch, stylus and inverted stylus.
constexpr bool isTouchBased(PointerKind kind) {
  return kind == PointerKind::touch || kind == PointerKind::stylus || kind == PointerKind::invertedStylus;
}
// "mouse", "touch", "stylus", "invertedStylus", "trackpad", "unknown"
QString toString(PointerKind kind);

struct PointerEventInfo {
  PointerKind kind = PointerKind::mouse;
  // Window coordinates (the page's view).
  QPointF scenePos;
  // Coordinates of the receiving view.
  QPointF localPos;
  // Screen coordinates.
  QPointF globalPos;
  int buttons = 0;
  QPointF delta;
  int64_t timeStamp = 0;
  // Touch and stylus pointers: the point's id.
  int pointer = 0;

  QPointF scenePosition() const { return scenePos; }
  QPointF position() const { return localPos; }
};

// A wheel event as the model wants it: `scrollDelta` is the distance to
// scroll, so a notch toward the user is positive y (the negated angle).
struct PointerScrollInfo {
  PointerKind kind = PointerKind::mouse;
  QPointF scenePos;
  QPointF localPos;
  QPointF scrollDelta;
  int64_t timeStamp = 0;
};

// Trackpad pan-zoom (two fingers on a trackpad).
enum class PanZoomPhase { start, update, end };
struct PanZoomEventInfo {
  PanZoomPhase phase = PanZoomPhase::update;
  PointerKind kind = PointerKind::trackpad;
  QPointF scenePos;
  QPointF localPos;
  // Update: the pan since the previous update; a two-finger scroll down is
  // negative y.
  QPointF panDelta;
  // Update: the pinch scale since start (1 = none).
  double scale = 1;
  int64_t timeStamp = 0;
};

// One touch point's change.
enum class TouchPhase { down, move, up, cancel };
struct TouchPointInfo {
  int id = 0;
  TouchPhase phase = TouchPhase::down;
  PointerKind kind = PointerKind::touch;
  QPointF localPos;
  QPointF scenePos;
  QPointF globalPos;
  int64_t timeStamp = 0;
};

// ------------------------------------------------------ from Qt events ---

// A key event of Qt as our record: the usage from the native scan code, the
// text on presses only, an auto-repeat press as a repeat; none for an
// auto-repeat release or an event that is no key press or release.
std::optional<KeyEventInfo> keyEventInfoFromQt(const QKeyEvent& event);
// The pointer kind of a Qt pointing device: touch screens are touch, pens
// stylus, erasers inverted stylus, touchpads trackpad, mice mouse; no
// device is a mouse.
PointerKind pointerKindOf(const QPointingDevice* device);

}  // namespace ui
