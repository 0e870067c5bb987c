/*
 * Turns typed requests to the window's host into named channel calls and reads the loosely typed
 * replies back. Each request is a coroutine that resumes when the channel answers. A reply of the
 * wrong form becomes false or an empty optional, not an error. In the other direction,
 * setMouseDeltaHandler filters the host's messages and passes on well-formed mouse deltas.
 */
#include "bridge/host_channel.hpp"

#include <QVariantList>
#include <QVariantMap>

#include "bridge/barrier.hpp"

namespace bridge {
namespace {

// Looks at the stored type and not at what could be converted, so a text "1", a bool or a double
// does not count as an integer.
bool isInteger(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
  }
}

bool isNumber(const QVariant& v) {
  return isInteger(v) || v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// Built outside the coroutines: g++ 12 cannot keep an initializer list in a
// coroutine frame.
QVariant map2(const char* k1, const QVariant& v1, const char* k2 = nullptr, const QVariant& v2 = {}) {
  QVariantMap m;
  m.insert(QString::fromLatin1(k1), v1);
  if (k2 != nullptr) m.insert(QString::fromLatin1(k2), v2);
  return m;
}

// The type is checked before the value because toBool would also turn the number 1 into true.
bool isTrue(const Outcome<QVariant>& r) {
  return r.ok() && r.value().typeId() == QMetaType::Bool && r.value().toBool();
}

}  // namespace

Future<void> PaPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
  const QString name =
      theme == SystemWindowTheme::light ? QString::fromLatin1("light") : QString::fromLatin1("dark");
  Outcome<QVariant> r =
      co_await channel_.invoke(QString::fromLatin1("setWindowTheme"), map2("themeName", name));
  if (!r) co_return r.error();
  co_return {};
}

// A failed call reads as false here, whereas enableNativeRelativeMouseMode passes the error on.
Future<bool> PaPlatformChannel::bumpMouse(int dx, int dy) {
  Outcome<QVariant> r = co_await channel_.invoke(QString::fromLatin1("bumpMouse"), map2("dx", dx, "dy", dy));
  co_return isTrue(r);
}

Future<void> PaPlatformChannel::terminate() {
  Outcome<QVariant> r = co_await channel_.invoke(QString::fromLatin1("terminate"), QVariant());
  if (!r) co_return r.error();
  co_return {};
}

Future<bool> PaPlatformChannel::enableNativeRelativeMouseMode() {
  Outcome<QVariant> r =
      co_await channel_.invoke(QString::fromLatin1("enableNativeRelativeMouseMode"), QVariant());
  if (!r) co_return r.error();
  co_return isTrue(r);
}

Future<void> PaPlatformChannel::disableNativeRelativeMouseMode() {
  Outcome<QVariant> r =
      co_await channel_.invoke(QString::fromLatin1("disableNativeRelativeMouseMode"), QVariant());
  if (!r) co_return r.error();
  co_return {};
}

// Failure and a malformed reply both give an empty optional. A list of 1440.0 and 875.5 gives that
// width and height, while a list with one or three elements gives nothing.
Future<std::optional<WorkAreaSize>> PaPlatformChannel::getWorkAreaSize() {
  Outcome<QVariant> r = co_await channel_.invoke(QLatin1String(kWorkAreaMethod), QVariant());
  if (!r || r.value().typeId() != QMetaType::QVariantList) co_return std::optional<WorkAreaSize>();
  const QVariantList list = r.value().toList();
  if (list.size() != 2 || !isNumber(list[0]) || !isNumber(list[1])) {
    co_return std::optional<WorkAreaSize>();
  }
  co_return std::optional<WorkAreaSize>(WorkAreaSize{list[0].toDouble(), list[1].toDouble()});
}

void PaPlatformChannel::setMouseDeltaHandler(std::function<void(int dx, int dy)> handler) {
  // The closure owns the handler and does not refer to this channel object.
  channel_.setIncomingHandler([handler = std::move(handler)](const QString& method, const QVariant& args) {
    if (!handler || method != QString::fromLatin1("onMouseDelta")) return;
    if (args.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = args.toMap();
    const QVariant dx = map.value(QString::fromLatin1("dx"));
    const QVariant dy = map.value(QString::fromLatin1("dy"));
    // A missing key yields an invalid QVariant, which fails this test too, so a partial delta is
    // dropped.
    if (!isInteger(dx) || !isInteger(dy)) return;
    // A throwing handler is logged and goes no further, so the host's delivery returns normally
    // and later deltas still arrive.
    if (auto failed = guarded([&] { handler(dx.toInt(), dy.toInt()); })) {
      detail::logDropped("onMouseDelta handler", *failed);
    }
  });
}

}  // namespace bridge
