#pragma once
// The geometry of a remote screen inside its page: the view size, the scale
// of remote pixels, where the shown display area sits in the view, how far
// the page's scroll views are scrolled, and the canvas following the pointer
// or scrolling while the pointer rests at an edge of the view.
//
// One per session object; its asynchronous steps hold only a weak
// reference to the session object and stop once it is gone.

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class WindowContext;

// The session's view style and the view it applies to. Immutable.
class ViewStyle {
 public:
  ViewStyle() = default;
  ViewStyle(QString styleText, double viewWidth, double viewHeight, int areaWidth, int areaHeight)
      : style(std::move(styleText)), width(viewWidth), height(viewHeight), displayWidth(areaWidth),
        displayHeight(areaHeight) {}

  QString style;  // "original", "adaptive", "custom", or empty
  double width = 1080;
  double height = 720;
  int displayWidth = 1080;
  int displayHeight = 720;

  // "adaptive": the display area fitted into the view; else 1.
  double scale() const;
  // Sizes compare at a hundredth of a pixel.
  friend bool operator==(const ViewStyle& a, const ViewStyle& b);
  std::size_t hash() const;
};

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
// Throws std::invalid_argument "Unknown ScrollStyle string value: '<text>'".
ScrollStyle scrollStyleFromString(const QString& text);
QString toString(ScrollStyle style);

enum class EdgeScrollState { inactive, armed, active };

// One scroll view of the page as the canvas sees it. The page attaches its
// view (sets `attached` and keeps the extents current) and follows `onJump`.
struct CanvasScrollController {
  bool attached = false;
  double position = 0;
  double maxPosition = 0;
  double viewport = 0;
  std::function<void(double)> onJump;

  void jumpTo(double value) {
    position = value;
    if (onJump) onJump(value);
  }
  // The extent before the visible part over the whole scrolled extent.
  double fraction() const;
};

// The window the canvas lies in: its logical size and physical pixels per
// logical pixel. The page provides it.
struct CanvasWindowMetrics {
  QSizeF logicalSize;
  double devicePixelRatio = 1;
};

class CanvasModel;

// Scrolls the canvas on the window's 16 ms ticker while the pointer pushes
// against an edge and the host cannot move the pointer back.
class EdgeScrollFallbackState {
 public:
  static constexpr int64_t kTickMs = 16;

  EdgeScrollFallbackState(CanvasModel& canvas, WindowContext& ctx) : canvas_(canvas), ctx_(ctx) {}
  ~EdgeScrollFallbackState() { stop(); }
  EdgeScrollFallbackState(const EdgeScrollFallbackState&) = delete;
  EdgeScrollFallbackState& operator=(const EdgeScrollFallbackState&) = delete;

  void setSpeed(double x, double y) {
    speedX_ = static_cast<float>(x);
    speedY_ = static_cast<float>(y);
  }
  // Nothing while the ticker runs.
  void start();
  void stop();
  bool isTicking() const { return ticker_ != 0; }
  // `elapsedMs`: since the ticker started.
  void emitTick(int64_t elapsedMs);

 private:
  CanvasModel& canvas_;
  WindowContext& ctx_;
  TimerId ticker_ = 0;
  int64_t startedMs_ = 0;
  int64_t lastElapsedMs_ = 0;
  bool firstTick_ = true;
  float speedX_ = 0;
  float speedY_ = 0;
};

class CanvasModel {
 public:
  // Bands along the edges of the view in which edge scrolling acts.
  static constexpr int kDefaultEdgeThickness = 100;

  CanvasModel(WindowContext& ctx, std::weak_ptr<FFI> parent);
  ~CanvasModel();
  CanvasModel(const CanvasModel&) = delete;
  CanvasModel& operator=(const CanvasModel&) = delete;

  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }
  double devicePixelRatio() const { return devicePixelRatio_; }
  QSizeF size() const { return size_; }
  QString id;  // the peer ID, set when a remote-desktop session starts
  const bridge::SessionId sessionId;
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  int edgeThickness() const { return edgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeScrollState_; }
  bool mouseBumpingAvailable() const { return mouseBumpingAvailable_; }
  const ViewStyle& lastViewStyle() const { return lastViewStyle_; }
  CanvasScrollController horizontal;
  CanvasScrollController vertical;
  Observable<bool> imageOverflow{false};
  // Set by the page; none gives an empty window.
  std::function<CanvasWindowMetrics()> windowMetrics;

  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }
  void notifyListeners() { changed_.notify(); }

  // View and scroll styles.
  bridge::Future<void> updateViewStyle(bool refreshMousePos = true);
  bridge::Future<void> updateScrollStyle();
  // Starts the step and returns; `style` none asks the core.
  void tryUpdateScrollStyle(int64_t delayMs, std::optional<QString> style = std::nullopt);
  void updateScrollPercent();
  void setScrollPercent(double x, double y);
  void resetOffset();
  void updateSize() { size_ = getSize(); }
  QSizeF getSize() const;
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  bool cursorEmbedded() const;
  void panX(double dx);
  void panY(double dy);
  void clear();

  // Window edges.
  double windowBorderWidth() const;
  double tabBarHeight() const;
  double leftToEdge() const { return windowBorderWidth(); }
  double rightToEdge() const { return windowBorderWidth(); }
  double bottomToEdge() const { return windowBorderWidth(); }
  double topToEdge() const { return tabBarHeight() + windowBorderWidth(); }

  // Pointer following and edge scrolling, at view positions.
  void moveDesktopMouse(double px, double py);
  bridge::Future<void> edgeScrollMouse(double px, double py);
  void updateLocalCursor();
  void activateLocalCursor();
  void rearmEdgeScroll() { edgeScrollState_ = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();
  void initializeEdgeScrollFallback();
  bridge::Future<void> initializeEdgeScrollEdgeThickness();
  void updateEdgeScrollEdgeThickness(int value);
  struct ScrollInfo {
    double positionX = 0;
    double positionY = 0;
    double maxX = 0;
    double maxY = 0;
  };
  ScrollInfo getScrollInfo() const;
  void performEdgeScroll(double dx, double dy);
  void pushScrollPositionToUI(double x, double y);
  const EdgeScrollFallbackState* edgeScrollFallback() const { return fallback_.get(); }

 private:
  static Task<void> updateViewStyleTask(std::weak_ptr<FFI> weak, bool refreshMousePos);
  static Task<void> updateScrollStyleTask(std::weak_ptr<FFI> weak);
  static Task<void> tryUpdateScrollStyleTask(std::weak_ptr<FFI> weak, int64_t delayMs, std::optional<QString> style);
  static Task<void> edgeScrollTask(std::weak_ptr<FFI> weak, double px, double py);
  static Task<void> edgeThicknessTask(std::weak_ptr<FFI> weak);
  void resetCanvasOffset(int displayWidth, int displayHeight);
  EdgeScrollFallbackState& fallback();

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  double x_ = 0;
  double y_ = 0;
  double scale_ = 1;
  double devicePixelRatio_ = 1;
  QSizeF size_;
  double scrollX_ = 0;
  double scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeThickness_ = kDefaultEdgeThickness;
  EdgeScrollState edgeScrollState_ = EdgeScrollState::inactive;
  std::unique_ptr<EdgeScrollFallbackState> fallback_;
  bool mouseBumpingAvailable_ = true;
  ViewStyle lastViewStyle_;
  Notifier changed_;
};

// Stores the view of a closing session as its interface option "canvas":
// {"xCursor", "yCursor", "xCanvas", "yCanvas", "scale", "currentDisplay"}.
bridge::Future<void> setCanvasConfig(WindowContext& ctx, const bridge::SessionId& sessionId, int display,
                                     double xCursor, double yCursor, double xCanvas, double yCanvas, double scale);

}  // namespace ui
