/*
 * Keeps the scale and offset at which a session's display area is drawn in the window's view, and
 * turns pointer movement into panning or edge scrolling. A view style update asks the bridge for
 * the stored style, measures the view, derives the scale, centres the canvas and then refreshes
 * the scroll fractions. The asynchronous steps are tasks that keep only a weak pointer to the
 * session while they wait and lock it again afterwards, so a session closed meanwhile ends the
 * task. Edge scrolling either bumps the pointer back and scrolls one step, or hands the speed to a
 * periodic ticker once bumping has failed.
 */
#include "ui/models/canvas_model.hpp"

#include <nlohmann/json.hpp>

#include <zyk_common/log.hpp>

#include <cmath>
#include <stdexcept>

#include "ui/core/json.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/custom_scale.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCanvasModelLog{"ui::models"};

// The main window's ID among the windows of the process.
constexpr int kCanvasMainWindowId = 0;

// Sizes are compared in hundredths: 800.004 and 800.001 both become 80000, while 800.01 becomes
// 80001. Smaller layout noise therefore does not count as a change of style.
int64_t viewStyleDouble2Int(double v) { return std::llround(v * 100); }

// Going through the JSON writer keeps the decimal of a whole number, so 800 is logged as 800.0.
std::string canvasNumberText(double v) { return writeJson(Json(v)); }

}  // namespace

// Adaptive takes the smaller of the two ratios so that the whole display fits: 1920 × 1080 in 800
// × 600 gives min(0.4167, 0.5556) = 0.4167. Other styles yield 1 here, and updateViewStyleTask
// replaces that for original and custom.
double ViewStyle::scale() const {
  if (style != u"adaptive") return 1;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1;
  return std::min(width / displayWidth, height / displayHeight);
}

// Window sizes are compared rounded, display sizes exactly. hash() must use the same rounding, or
// equal styles could hash differently.
bool operator==(const ViewStyle& a, const ViewStyle& b) {
  return a.style == b.style && viewStyleDouble2Int(a.width) == viewStyleDouble2Int(b.width) &&
         viewStyleDouble2Int(a.height) == viewStyleDouble2Int(b.height) && a.displayWidth == b.displayWidth &&
         a.displayHeight == b.displayHeight;
}

std::size_t ViewStyle::hash() const {
  std::size_t h = qHash(style);
  for (int64_t v : {viewStyleDouble2Int(width), viewStyleDouble2Int(height), int64_t{displayWidth},
                    int64_t{displayHeight}}) {
    h = h * 31 + std::hash<int64_t>()(v);
  }
  return h;
}

ScrollStyle scrollStyleFromString(const QString& text) {
  if (text == u"scrollbar") return ScrollStyle::scrollbar;
  if (text == u"scrollauto") return ScrollStyle::scrollauto;
  if (text == u"scrolledge") return ScrollStyle::scrolledge;
  throw std::invalid_argument("Unknown ScrollStyle string value: '" + text.toStdString() + "'");
}

QString toString(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar: return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto: return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge: return QStringLiteral("scrolledge");
  }
  // Reached only with a value outside the enumerators; it gives the same style that
  // updateScrollStyleTask falls back to.
  return QStringLiteral("scrollauto");
}

// The viewport counts towards the whole, so the fraction stays below 1 at the far end: position
// 1120 of 1120 with a viewport of 800 gives 1120 / 1920 = 0.583.
double CanvasScrollController::fraction() const {
  if (!attached) return 0;
  const double before = position;
  // A position past the maximum would make this negative and shrink the whole, hence the floor at
  // 0.
  const double after = std::max(0.0, maxPosition - position);
  const double whole = before + viewport + after;
  return whole > 0 ? before / whole : 0;
}

void EdgeScrollFallbackState::start() {
  // A second start must not reset the time base of a running ticker; the caller has already set
  // the new speed.
  if (ticker_ != 0) return;
  firstTick_ = true;
  startedMs_ = ctx_.clock().monotonicMs();
  ticker_ = ctx_.timers().periodic(kTickMs, [this] { emitTick(ctx_.clock().monotonicMs() - startedMs_); });
}

void EdgeScrollFallbackState::stop() {
  if (ticker_ == 0) return;
  ctx_.timers().cancel(ticker_);
  ticker_ = 0;
}

// The first tick has no earlier tick to measure from, so it only records the time and scrolls
// nothing.
void EdgeScrollFallbackState::emitTick(int64_t elapsedMs) {
  if (firstTick_) {
    firstTick_ = false;
    lastElapsedMs_ = elapsedMs;
    return;
  }
  // The step follows the time really passed, so a late tick moves further. After 16 ms the factor
  // is 16 × 0.1 / 16.667 = 0.096, and a speed of -70 scrolls by -6.72.
  const double factor = static_cast<double>(elapsedMs - lastElapsedMs_) * 0.1 / 16.666666666666668;
  lastElapsedMs_ = elapsedMs;
  canvas_.performEdgeScroll(speedX_ * factor, speedY_ * factor);
}

// The lambda reads the parent argument, so sessionId has to be initialised before parent_ moves
// from it; the declaration order of the members decides that. An expired parent leaves a default
// session ID.
CanvasModel::CanvasModel(WindowContext& ctx, std::weak_ptr<FFI> parent)
    : sessionId([&] {
        auto p = parent.lock();
        return p ? p->sessionId : bridge::SessionId();
      }()),
      ctx_(ctx),
      parent_(std::move(parent)) {}

CanvasModel::~CanvasModel() = default;

double CanvasModel::windowBorderWidth() const { return stateGlobal(ctx_).windowBorderWidth.get(); }
double CanvasModel::tabBarHeight() const { return stateGlobal(ctx_).tabBarHeight(); }

// What remains of the window after its edges. A window smaller than its edges gives 0 rather than
// a negative size, and the pointer methods return early on a zero side.
QSizeF CanvasModel::getSize() const {
  const CanvasWindowMetrics m = windowMetrics ? windowMetrics() : CanvasWindowMetrics{};
  const double w = m.logicalSize.width() - windowBorderWidth() - rightToEdge();
  const double h = m.logicalSize.height() - topToEdge() - bottomToEdge();
  return QSizeF(std::max(0.0, w), std::max(0.0, h));
}

// Without a display rectangle the width counts as 1080 and getDisplayHeight answers 720; a
// fractional side is cut to whole pixels.
int CanvasModel::getDisplayWidth() const {
  auto p = parent_.lock();
  if (!p || !p->ffiModel || !p->ffiModel->rect) return 1080;
  return static_cast<int>(p->ffiModel->rect->width());
}

int CanvasModel::getDisplayHeight() const {
  auto p = parent_.lock();
  if (!p || !p->ffiModel || !p->ffiModel->rect) return 720;
  return static_cast<int>(p->ffiModel->rect->height());
}

bool CanvasModel::cursorEmbedded() const {
  auto p = parent_.lock();
  return p && p->ffiModel && p->ffiModel->pi.cursorEmbedded();
}

// Centres the scaled display and may go negative: at scale 0.5, 1920 × 1080 in 800 × 600 gives x =
// (800 - 960) / 2 = -80 and y = (600 - 540) / 2 = 30. It does not notify, so callers do that once
// they are finished.
void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  x_ = (size_.width() - displayWidth * scale_) / 2;
  y_ = (size_.height() - displayHeight * scale_) / 2;
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  notifyListeners();
}

void CanvasModel::panX(double dx) {
  x_ += dx;
  notifyListeners();
}

void CanvasModel::panY(double dy) {
  y_ += dy;
  notifyListeners();
}

// Listeners are not told. Dropping the remembered style makes the next updateViewStyle compare
// against a default one instead of the previous session state.
void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale_ = 1;
  lastViewStyle_ = ViewStyle();
}

bridge::Future<void> CanvasModel::updateViewStyle(bool refreshMousePos) {
  return toFuture(ctx_, updateViewStyleTask(parent_, refreshMousePos));
}

Task<void> CanvasModel::updateViewStyleTask(std::weak_ptr<FFI> weak, bool refreshMousePos) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId sessionId = p->sessionId;
  // The strong reference is given up before the wait, so that a pending answer does not keep a
  // closed session alive.
  p.reset();
  auto style = co_await ctx.bridge().sessionGetViewStyle(sessionId);
  p = weak.lock();
  // A failed or empty answer leaves scale, offset and remembered style as they were, and nobody is
  // notified.
  if (!p || !style || !style.value()) co_return;
  CanvasModel* c = p->canvasModel.get();
  const QString text = *style.value();
  c->updateSize();
  const int displayWidth = c->getDisplayWidth();
  const int displayHeight = c->getDisplayHeight();
  const ViewStyle viewStyle(text, c->size_.width(), c->size_.height(), displayWidth, displayHeight);
  const double dpr = c->windowMetrics ? c->windowMetrics().devicePixelRatio : 1.0;
  // Custom goes on even when nothing here differs, because its stored scale can change while the
  // style text stays the same.
  if (viewStyle == c->lastViewStyle_ && dpr == c->devicePixelRatio_ && text != u"custom") co_return;
  if (text != c->lastViewStyle_.style) {
    c->scrollX_ = 0;
    c->scrollY_ = 0;
  }
  c->lastViewStyle_ = viewStyle;
  c->scale_ = viewStyle.scale();
  if (text == u"custom") {
    // The second wait follows the same pattern as the first. The model pointer has to be fetched
    // again after it, since the old one may dangle.
    p.reset();
    auto custom = co_await getSessionCustomScale(ctx, sessionId);
    p = weak.lock();
    if (!p) co_return;
    c = p->canvasModel.get();
    if (custom) {
      c->scale_ = custom.value();
    } else {
      ZLOG_DEBUG(kCanvasModelLog, "Error in getSessionCustomScale: {}", custom.error().toString().toStdString());
      c->scale_ = 1;
    }
  }
  // Read again because the pixel ratio may have changed during the wait for the custom scale.
  c->devicePixelRatio_ = c->windowMetrics ? c->windowMetrics().devicePixelRatio : 1.0;
  if (text == u"original") {
    // One display pixel covers one physical pixel: a device pixel ratio of 2 gives a scale of 0.5.
    c->scale_ = 1 / c->devicePixelRatio_;
  } else if (text == u"custom" && c->scale_ != 0) {
    // The custom scale also refers to physical pixels, so a stored 1.5 at a ratio of 2 is drawn at
    // 0.75.
    c->scale_ = c->scale_ / c->devicePixelRatio_;
  }
  c->resetCanvasOffset(displayWidth, displayHeight);
  // The canvas has just been centred, so a negative offset means that the scaled display is larger
  // than the view on that axis.
  c->imageOverflow.set(c->x_ < 0 || c->y_ < 0);
  c->notifyListeners();
  // The same window point now lies over another point of the display, so the pointer is sent
  // again, after scale and offset are final.
  if (refreshMousePos && p->inputModel) p->inputModel->refreshMousePos();
  c->tryUpdateScrollStyle(0, text);
}

bridge::Future<void> CanvasModel::updateScrollStyle() { return toFuture(ctx_, updateScrollStyleTask(parent_)); }

// A failed or empty answer selects scrollauto. Unknown text throws before the assignment, so the
// previous style stays and listeners are not notified.
Task<void> CanvasModel::updateScrollStyleTask(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId sessionId = p->sessionId;
  p.reset();
  auto style = co_await ctx.bridge().sessionGetScrollStyle(sessionId);
  p = weak.lock();
  if (!p) co_return;
  CanvasModel* c = p->canvasModel.get();
  // An unknown text raises the argument error to the caller.
  c->scrollStyle_ =
      style && style.value() ? scrollStyleFromString(*style.value()) : ScrollStyle::scrollauto;
  if (c->scrollStyle_ != ScrollStyle::scrollauto) c->updateScrollPercent();
  c->notifyListeners();
}

void CanvasModel::tryUpdateScrollStyle(int64_t delayMs, std::optional<QString> style) {
  if (scrollStyle_ == ScrollStyle::scrollauto) return;
  spawn(ctx_, "tryUpdateScrollStyle", tryUpdateScrollStyleTask(parent_, delayMs, std::move(style)));
}

// Zeroes the scroll fractions, waits for the new layout and then reads them back from the
// controllers. Without a given style it asks the bridge first.
Task<void> CanvasModel::tryUpdateScrollStyleTask(std::weak_ptr<FFI> weak, int64_t delayMs,
                                                 std::optional<QString> style) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId sessionId = p->sessionId;
  if (!style) {
    p.reset();
    auto asked = co_await ctx.bridge().sessionGetViewStyle(sessionId);
    p = weak.lock();
    if (!p || !asked || !asked.value()) co_return;
    style = *asked.value();
  }
  // Adaptive scales the display to fit the view, so there is no scroll position to restore.
  if (*style != u"original" && *style != u"custom") co_return;
  p->canvasModel->setScrollPercent(0, 0);
  p.reset();
  if (delayMs > 0) co_await sleepFor(ctx, delayMs);
  // After the next drawn frame: the page has laid its scroll views out.
  co_await nextTurn(ctx.tasks());
  p = weak.lock();
  if (!p) co_return;
  p->canvasModel->updateScrollPercent();
}

void CanvasModel::updateScrollPercent() {
  scrollX_ = horizontal.fraction();
  scrollY_ = vertical.fraction();
}

void CanvasModel::setScrollPercent(double x, double y) {
  scrollX_ = std::isfinite(x) ? x : 0;
  scrollY_ = std::isfinite(y) ? y : 0;
}

// Moves the canvas so that the pointer's fraction of the view is also its fraction of the scaled
// display. With 1920 in a view of 800, a pointer at 400 wants x = 400 - 1920 × 0.5 = -560. An axis
// on which the display fits does not move.
void CanvasModel::moveDesktopMouse(double px, double py) {
  const double w = size_.width();
  const double h = size_.height();
  if (w == 0 || h == 0) return;
  const int displayWidth = getDisplayWidth();
  const int displayHeight = getDisplayHeight();
  const double sw = displayWidth * scale_;
  const double sh = displayHeight * scale_;
  const double rawX = sw > w ? px - sw * (px / w) - x_ : 0;
  const double rawY = sh > h ? py - sh * (py / h) - y_ : 0;
  // The offsets are changed by addition, so a single NaN would stay in them for good; the whole
  // move is dropped instead.
  if (!std::isfinite(rawX) || !std::isfinite(rawY)) {
    ZLOG_DEBUG(kCanvasModelLog,
               "(x,y) ({},{}), (_x,_y) ({},{}), _scale {}, display size ({},{}), size Size({}, {}), , "
               "not a finite number",
               canvasNumberText(px), canvasNumberText(py), canvasNumberText(x_), canvasNumberText(y_),
               canvasNumberText(scale_), displayWidth, displayHeight, canvasNumberText(w), canvasNumberText(h));
    return;
  }
  // Only whole pixels are applied. The rest is not lost, because the next call measures again from
  // the actual offset.
  const double dx = std::trunc(rawX);
  const double dy = std::trunc(rawY);
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) notifyListeners();
}

void CanvasModel::updateLocalCursor() {
  auto p = parent_.lock();
  if (!p || !p->ffiModel) return;
  // In view-only mode or without keyboard permission the flag keeps its value; activateLocalCursor
  // clears it without this check.
  if (p->ffiModel->viewOnly || !p->ffiModel->keyboard()) return;
  if (auto* moved = RemoteCursorMovedState::tryFind(ctx_, id)) moved->set(false);
}

void CanvasModel::activateLocalCursor() {
  if (auto* moved = RemoteCursorMovedState::tryFind(ctx_, id)) moved->set(false);
}

// Besides stopping the ticker this leaves the state inactive, so edgeScrollMouse ignores the
// pointer until it is armed again. cancelEdgeScroll alone keeps the state.
void CanvasModel::disableEdgeScroll() {
  edgeScrollState_ = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  if (fallback_) fallback_->stop();
}

void CanvasModel::initializeEdgeScrollFallback() {
  if (!fallback_) fallback_ = std::make_unique<EdgeScrollFallbackState>(*this, ctx_);
}

EdgeScrollFallbackState& CanvasModel::fallback() {
  initializeEdgeScrollFallback();
  return *fallback_;
}

bridge::Future<void> CanvasModel::initializeEdgeScrollEdgeThickness() {
  return toFuture(ctx_, edgeThicknessTask(parent_));
}

Task<void> CanvasModel::edgeThicknessTask(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId sessionId = p->sessionId;
  p.reset();
  auto thickness = co_await ctx.bridge().sessionGetEdgeScrollEdgeThickness(sessionId);
  p = weak.lock();
  // Without an answer the present thickness stays in force.
  if (!p || !thickness || !thickness.value()) co_return;
  p->canvasModel->edgeThickness_ = *thickness.value();
}

void CanvasModel::updateEdgeScrollEdgeThickness(int value) {
  edgeThickness_ = value;
  notifyListeners();
}

CanvasModel::ScrollInfo CanvasModel::getScrollInfo() const {
  ScrollInfo info;
  if (horizontal.attached) {
    info.positionX = horizontal.position;
    info.maxX = horizontal.maxPosition;
  }
  if (vertical.attached) {
    info.positionY = vertical.position;
    info.maxY = vertical.maxPosition;
  }
  return info;
}

// The target is clamped to the scroll range, so 500 with a step of -70 goes to 430, and a step
// past either end stops there. The fractions are read after the push, because they derive from the
// position that the push changes.
void CanvasModel::performEdgeScroll(double dx, double dy) {
  const ScrollInfo info = getScrollInfo();
  const double nx = std::clamp(info.positionX + dx, 0.0, std::max(0.0, info.maxX));
  const double ny = std::clamp(info.positionY + dy, 0.0, std::max(0.0, info.maxY));
  pushScrollPositionToUI(nx, ny);
  updateScrollPercent();
  notifyListeners();
}

void CanvasModel::pushScrollPositionToUI(double x, double y) {
  if (horizontal.attached) horizontal.jumpTo(x);
  if (vertical.attached) vertical.jumpTo(y);
}

bridge::Future<void> CanvasModel::edgeScrollMouse(double px, double py) {
  const double t = edgeThickness_;
  const double w = size_.width();
  const double h = size_.height();
  if (edgeScrollState_ == EdgeScrollState::inactive || w == 0 || h == 0 ||
      (!horizontal.attached && !vertical.attached)) {
    return bridge::Future<void>::ready({});
  }
  if (edgeScrollState_ == EdgeScrollState::armed) {
    // Armed waits until the pointer has been inside the band: with a thickness of 100 and a width
    // of 800, px must lie from 100 up to but not including 700. A pointer that enters over the
    // edge therefore does not scroll at once.
    if (!(px >= t && px < w - t && py >= t && py < h - t)) return bridge::Future<void>::ready({});
    edgeScrollState_ = EdgeScrollState::active;
  }
  return toFuture(ctx_, edgeScrollTask(parent_, px, py));
}

Task<void> CanvasModel::edgeScrollTask(std::weak_ptr<FFI> weak, double px, double py) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  CanvasModel* c = p->canvasModel.get();
  const double t = c->edgeThickness_;
  const double w = c->size_.width();
  const double h = c->size_.height();
  // The speed is the depth inside the band, negative towards left and top. With a thickness of 100
  // and a width of 800, px 30 gives -70 and px 750 gives 50.
  double sx = px < t ? px - t : (px >= w - t ? px - (w - t) : 0);
  double sy = py < t ? py - t : (py >= h - t ? py - (h - t) : 0);
  const ScrollInfo info = c->getScrollInfo();
  // Limited to the room left, so a push against an end that is already reached becomes 0 and
  // causes no bump.
  sx = std::clamp(sx, -info.positionX, std::max(0.0, info.maxX - info.positionX));
  sy = std::clamp(sy, -info.positionY, std::max(0.0, info.maxY - info.positionY));
  if (sx == 0 && sy == 0) {
    c->cancelEdgeScroll();
    co_return;
  }
  // Back out of the band: against the push, by half a pixel more.
  const auto bumpOf = [](double v) {
    const double sign = v > 0 ? 1 : (v < 0 ? -1 : 0);
    // std::round takes halves away from zero: -70 becomes 70.5 and then 71, 50 becomes -50.5 and
    // then -51, and 0 stays 0.
    return static_cast<int>(std::round(-v - sign * 0.5));
  };
  if (c->mouseBumpingAvailable_) {
    if (auto* ops = p->ctx().registry().tryFind<SessionWindowOps>(QString())) {
      p.reset();
      const std::string method = "bump_mouse";
      Json delta = Json::object();
      delta["dx"] = bumpOf(sx);
      delta["dy"] = bumpOf(sy);
      auto answer = co_await ops->invokeWindowMethod(kCanvasMainWindowId, method, delta);
      p = weak.lock();
      if (!p) co_return;
      c = p->canvasModel.get();
      // Only a boolean true counts as a bump. An error, another type or false falls through to the
      // ticker.
      if (answer && answer.value().is_boolean() && answer.value().get<bool>()) {
        c->performEdgeScroll(sx, sy);
        co_return;
      }
    }
  }
  // Also reached when no window operations are registered. Later pushes then skip the request and
  // go straight to the ticker.
  c->mouseBumpingAvailable_ = false;
  EdgeScrollFallbackState& fallback = c->fallback();
  fallback.setSpeed(sx, sy);
  fallback.start();
}

bridge::Future<void> setCanvasConfig(WindowContext& ctx, const bridge::SessionId& sessionId, int display,
                                     double xCursor, double yCursor, double xCanvas, double yCanvas, double scale) {
  // The coordinates are written as real numbers and the display index as an integer, for example
  // 10.0 and 1.
  Json config = Json::object();
  config["xCursor"] = xCursor;
  config["yCursor"] = yCursor;
  config["xCanvas"] = xCanvas;
  config["yCanvas"] = yCanvas;
  config["scale"] = scale;
  config["currentDisplay"] = display;
  return ctx.bridge().sessionSetUiOption(sessionId, QStringLiteral("canvas"),
                                         QString::fromStdString(writeJson(config)));
}

}  // namespace ui
