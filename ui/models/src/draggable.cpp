/*
 * Keeps the positions of draggable panels in memory, clamps them to the window and stores them as
 * text options through the bridge. Reading goes straight into memory, while a change made by
 * dragging or placing notifies listeners at once and reaches storage through a debouncer. The
 * placing functions supply a default only while no position is set, so load has to run before them
 * or the default takes the place of the stored point.
 */
#include "ui/models/draggable.hpp"

#include <zyk_common/log.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDraggableLog{"ui::models"};

// std::to_chars gives the shortest text that reads back as the same double. Whole numbers gain
// ".0", so 12 becomes "12.0", while 1e+21 already holds an "e" and stays as it is.
QString draggableShortestReal(double v) {
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  std::string text(buf.data(), ec == std::errc() ? end : buf.data());
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return QString::fromStdString(text);
}

}  // namespace

std::optional<QPointF> parseDraggablePosition(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const auto parts = text.split(QLatin1Char(','));
  if (parts.size() != 2) return std::nullopt;
  bool okX = false;
  bool okY = false;
  const double x = parts[0].toDouble(&okX);
  const double y = parts[1].toDouble(&okY);
  if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return QPointF(x, y);
}

QString formatDraggablePosition(QPointF position) {
  return draggableShortestReal(position.x()) + QLatin1Char(',') + draggableShortestReal(position.y());
}

DraggableKeyPosition::DraggableKeyPosition(WindowContext& ctx, QString key)
    : ctx_(ctx), key_(std::move(key)), storeDebouncer_(ctx.timers(), kStoreDelayMs) {}

// Uses setPosition rather than update, so reading a position does not schedule a write of the same
// value. A failed read or bad text leaves the current position alone.
void DraggableKeyPosition::load() {
  auto stored = ctx_.bridge().getLocalUiOption(key_);
  if (!stored) {
    ZLOG_DEBUG(kDraggableLog, "get_local_ui_option {}: {}", key_.toStdString(),
               stored.error().toString().toStdString());
    return;
  }
  if (auto p = parseDraggablePosition(stored.value())) {
    setPosition(*p);
  } else if (!stored.value().isEmpty()) {
    ZLOG_DEBUG(kDraggableLog, "{}: stored position is not two numbers", key_.toStdString());
  }
}

void DraggableKeyPosition::setPosition(QPointF position) {
  if (position.x() == position_.x() && position.y() == position_.y()) return;
  position_ = position;
  changed_.notify();
}

// The store is scheduled even when setPosition finds the point unchanged.
void DraggableKeyPosition::update(QPointF position) {
  setPosition(position);
  storeDebouncer_.call([this] { store(); });
}

// Reads position_ when the delay ends, so the latest point is written. The reply handler captures
// a copy of the key and does not touch this object.
void DraggableKeyPosition::store() {
  const QString text = formatDraggablePosition(position_);
  const std::string key = key_.toStdString();
  ctx_.bridge().setLocalUiOption(key_, text).then(&ctx_.tasks(), [key](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kDraggableLog, "set_local_ui_option {}: {}", key, r.error().toString().toStdString());
  });
}

void DraggableKeyPosition::tryAdjust(QSizeF window, double width, double height, double scale) {
  const double w = width * scale;
  const double h = height * scale;
  const QPointF current = position_;
  double x = current.x();
  double y = current.y();
  if (x + w > window.width()) x = window.width() - w;
  if (y + h > window.height() - kTabBarHeight) y = window.height() - kTabBarHeight - h;
  // Runs after the right and bottom limits, so the top left corner wins when the panel does not
  // fit: width 250 in a window of 200 gives -50, then 0.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x != current.x() || y != current.y()) update(QPointF(x, y));
}

DraggablePositions::DraggablePositions(WindowContext& ctx)
    : chat(ctx, QStringLiteral("draggablePositionChat")),
      mobile(ctx, QStringLiteral("draggablePositionMobile")),
      iOS(ctx, QStringLiteral("draggablePositionIOS")) {}

void DraggablePositions::load() {
  chat.load();
  mobile.load();
  iOS.load();
}

DraggablePositions& draggablePositions(WindowContext& ctx) {
  const QString tag;
  if (auto* p = ctx.registry().tryFind<DraggablePositions>(tag)) return *p;
  return ctx.registry().putPermanent(tag, std::make_shared<DraggablePositions>(ctx));
}

// Unlike tryAdjust, this keeps no room for the tab bar and applies one limit per axis, so a panel
// wider than its window ends at a negative x.
QPointF dragPanelTo(QPointF from, QPointF delta, QSizeF panel, QSizeF window) {
  double x = from.x() + delta.x();
  if (x + panel.width() > window.width()) {
    x = window.width() - panel.width();
  } else if (x < 0) {
    x = 0;
  }
  double y = from.y() + delta.y();
  if (y + panel.height() > window.height()) {
    y = window.height() - panel.height();
  } else if (y < 0) {
    y = 0;
  }
  return {x, y};
}

// Needs one call per layout change, as it compares with the previous inset. With window height
// 800, height 100 and inset 300, the first call saves y 500, the next returns 800 - (300 + 100) =
// 400, and inset 0 returns 500.
std::optional<double> KeyboardAvoidance::check(double y, double height, double windowHeight, double inset) {
  const bool shown = inset != 0;
  std::optional<double> moveTo;
  if (!shownBefore_ && shown) savedY_ = y;
  if (lastInset_ > 0 && inset == 0) {
    moveTo = savedY_;
  } else if (shownBefore_ && shown && y + height + inset > windowHeight) {
    moveTo = windowHeight - (inset + height);
  }
  shownBefore_ = shown;
  lastInset_ = inset;
  return moveTo;
}

double mobileActionsScale(double canvasScale) {
  const double s = canvasScale * 2;
  return s < 0.85 ? 0.85 : s;
}

// The first placement centres the bar without clamping it; later calls only pull it back inside
// the window.
void placeMobileActions(DraggableKeyPosition& position, QSizeF window, double scale) {
  if (position.isInvalid()) {
    position.update(QPointF((window.width() - kMobileActionsWidth * scale) / 2, window.height() - 125 * scale));
  } else {
    position.tryAdjust(window, kMobileActionsWidth, kMobileActionsHeight, scale);
  }
}

void placeChatWindow(DraggableKeyPosition& position, QPointF initial) {
  if (position.isInvalid()) position.update(initial);
}

}  // namespace ui
