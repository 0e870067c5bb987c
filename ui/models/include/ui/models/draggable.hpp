#pragma once
// Positions of the floating panels of a session page (chat window, mobile
// actions) and the rules that keep them inside the window. A position is
// stored as the local interface option of its key, "x,y", 500 ms after the
// last change.

#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

// A stored position: "x,y" with both parts finite reals. Anything else (an
// empty text, one or three parts, a part that is not a number, NaN or an
// infinity) is no position.
std::optional<QPointF> parseDraggablePosition(const QString& text);
// The stored form: each part in the shortest text that reads back to the
// same real, with ".0" on whole numbers ("12.0,300.5").
QString formatDraggablePosition(QPointF position);

class DraggableKeyPosition {
 public:
  static constexpr QPointF kInvalid{-999999, -999999};
  static constexpr int64_t kStoreDelayMs = 500;
  // Bottom space that `tryAdjust` leaves for the session window's tab bar.
  static constexpr double kTabBarHeight = 28;

  DraggableKeyPosition(WindowContext& ctx, QString key);
  DraggableKeyPosition(const DraggableKeyPosition&) = delete;
  DraggableKeyPosition& operator=(const DraggableKeyPosition&) = delete;

  const QString& key() const { return key_; }
  QPointF position() const { return position_; }
  // Exact: QPointF's == is fuzzy.
  bool isInvalid() const { return position_.x() == kInvalid.x() && position_.y() == kInvalid.y(); }
  // Told every change of the position.
  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

  // Reads the stored option; no stored position leaves the current one.
  void load();
  // Sets the position and stores it once the changes stop for 500 ms.
  void update(QPointF position);
  // Moves a panel of (width × scale) × (height × scale) inside `window`,
  // keeping the tab bar's 28 pixels free at the bottom; updates only when
  // the position changes.
  void tryAdjust(QSizeF window, double width, double height, double scale);

 private:
  void setPosition(QPointF position);
  void store();

  WindowContext& ctx_;
  QString key_;
  QPointF position_ = kInvalid;
  Notifier changed_;
  Debouncer storeDebouncer_;
};

// The window's panel positions, made on first use.
struct DraggablePositions {
  explicit DraggablePositions(WindowContext& ctx);
  // Loads chat, mobile, then the third position.
  void load();

  DraggableKeyPosition chat;    // "draggablePositionChat"
  DraggableKeyPosition mobile;  // "draggablePositionMobile"
  DraggableKeyPosition iOS;     // "draggablePositionIOS", loaded and kept only
};
DraggablePositions& draggablePositions(WindowContext& ctx);

// Where a drag by `delta` puts a panel of `panel` size in `window`: flush
// with the right or bottom edge when it would pass it, else at 0 when it
// would pass the left or top edge (a panel wider than the window ends at
// window - panel, which may be negative).
QPointF dragPanelTo(QPointF from, QPointF delta, QSizeF panel, QSizeF window);

// A software keyboard covering the bottom of the window (inset `b`, 0 for a
// hardware keyboard): a panel that would reach under it moves up, and back
// to where it was once the keyboard goes.
class KeyboardAvoidance {
 public:
  // The y to move to, or none.
  std::optional<double> check(double y, double height, double windowHeight, double inset);

 private:
  bool shownBefore_ = false;
  double savedY_ = 0;
  double lastInset_ = 0;
};

// The mobile-actions bar's scale: twice the canvas scale, at least 0.85.
double mobileActionsScale(double canvasScale);
// The bar's first place (centred, its top 125 × scale above the bottom), or
// a stored one moved inside the window.
void placeMobileActions(DraggableKeyPosition& position, QSizeF window, double scale);
// The chat window opens at `initial` the first time, later where it was.
void placeChatWindow(DraggableKeyPosition& position, QPointF initial);

inline constexpr double kMobileActionsWidth = 200;
inline constexpr double kMobileActionsHeight = 45;
inline constexpr double kChatWindowWidth = 250;
inline constexpr double kChatWindowHeight = 350;

}  // namespace ui
