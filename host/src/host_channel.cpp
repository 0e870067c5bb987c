/*
 * Answers the method calls a window's content sends to its host. invoke compares the name with the
 * known methods in turn and returns futures that are already settled; only the quit is put off to
 * the event loop. The frame pointer turns null when the frame is deleted, so it is tested before
 * use. The pointer capture is made on first demand and kept for later calls.
 */
#include "host/host_channel.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace host {

QVariant QtHostChannel::bumpMouse(const QVariant& arguments) const {
  const QVariantMap map = arguments.toMap();
  bool okX = false;
  bool okY = false;
  const int dx = map.value(QStringLiteral("dx")).toInt(&okX);
  const int dy = map.value(QStringLiteral("dy")).toInt(&okY);
  // A missing or non-numeric "dx" or "dy" leaves its flag false, so the pointer is not moved by
  // half a request.
  if (!okX || !okY) return false;
  const QString platform = QGuiApplication::platformName();
  if (platform == u"offscreen" || platform.startsWith(u"wayland") || platform == u"minimal") return false;
  const QPoint before = QCursor::pos();
  QCursor::setPos(before + QPoint(dx, dy));
  // The position is read back because the screen edge can stop the pointer: at x = 0, a bump of
  // (-5, 0) changes nothing and answers false. A bump of (0, 0) counts as done.
  return QCursor::pos() != before || (dx == 0 && dy == 0);
}

QtHostChannel::~QtHostChannel() = default;

bool QtHostChannel::enableCapture() {
  if (!frame_ || !RelativePointerCapture::platformSupported()) return false;
  if (!capture_) {
    // handler_ is looked up at each move, so a handler set or replaced after capturing still gets
    // the deltas; without one they are dropped.
    capture_ = std::make_unique<RelativePointerCapture>(*frame_, [this](int dx, int dy) {
      if (handler_)
        handler_(QStringLiteral("onMouseDelta"), QVariantMap{{QStringLiteral("dx"), dx}, {QStringLiteral("dy"), dy}});
    });
  }
  return capture_->enable();
}

bridge::Future<QVariant> QtHostChannel::invoke(const QString& method, const QVariant& arguments) {
  if (method == u"setWindowTheme") {
    if (frame_) frame_->windowTheme = arguments.toMap().value(QStringLiteral("themeName")).toString();
    return bridge::Future<QVariant>::ready(QVariant());
  }
  if (method == u"bumpMouse") return bridge::Future<QVariant>::ready(bumpMouse(arguments));
  if (method == u"terminate") {
    auto quit = onTerminate ? onTerminate : [] { QCoreApplication::exit(0); };
    // Queued, so the caller has its answer before the quit begins. The timer holds its own copy of
    // the callback, which stays valid if this channel goes first.
    QTimer::singleShot(0, QCoreApplication::instance(), quit);
    return bridge::Future<QVariant>::ready(QVariant());
  }
  if (method == u"enableNativeRelativeMouseMode") return bridge::Future<QVariant>::ready(QVariant(enableCapture()));
  if (method == u"disableNativeRelativeMouseMode") {
    if (capture_) capture_->disable();
    return bridge::Future<QVariant>::ready(QVariant());
  }
  if (method == QLatin1String(bridge::PaPlatformChannel::kWorkAreaMethod)) {
    QScreen* screen =
        frame_ && frame_->screen() != nullptr ? frame_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return bridge::Future<QVariant>::ready(QVariant());
    const QRect area = screen->availableGeometry();
    return bridge::Future<QVariant>::ready(
        QVariant(QVariantList{static_cast<double>(area.width()), static_cast<double>(area.height())}));
  }
  return bridge::Future<QVariant>::failed(
      bridge::BridgeError::unsupported(QStringLiteral("unknown host method ") + method));
}

}  // namespace host
