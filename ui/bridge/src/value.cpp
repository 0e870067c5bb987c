/*
 * Turns decoded values and errors into readable text. Lists recurse through the same visitor, and
 * strings appear without quotes or escapes, so the result can't be parsed back: a list of "a" and
 * "b" prints like a list holding just "a, b".
 */
#include "bridge/value.hpp"

#include <QStringList>

#include <charconv>
#include <cmath>

#include "bridge/outcome.hpp"

namespace bridge {
namespace {

QString doubleText(double d) {
  // NaN and infinities leave early; otherwise they would reach the suffix step below and could
  // gain a ".0".
  if (std::isnan(d)) return QStringLiteral("NaN");
  if (std::isinf(d)) return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  QString s = QString::fromLatin1(buf, r.ptr - buf);
  // The shortest round-trip form of 5.0 is "5", so ".0" marks it as a double; 1e+20 already shows
  // an exponent and stays as it is.
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}

template <class T>
QString arrayText(const SharedArray<T>& a) {
  QStringList parts;
  // A uint8_t promotes to int here, so byte 65 prints as 65, not as a letter.
  for (T v : a) parts << QString::number(v);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace

QString Value::toString() const {
  struct Visitor {
    QString operator()(std::monostate) const { return QStringLiteral("null"); }
    QString operator()(bool b) const { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    QString operator()(int64_t i) const { return QString::number(i); }
    QString operator()(double d) const { return doubleText(d); }
    QString operator()(const QString& s) const { return s; }
    QString operator()(const List& l) const {
      QStringList parts;
      for (const auto& v : l) parts << v.toString();
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    QString operator()(const Bytes& b) const { return arrayText(b); }
    QString operator()(const Int32List& l) const { return arrayText(l); }
  };
  return std::visit(Visitor{}, v_);
}

QString BridgeError::toString() const {
  if (kind == Kind::Bridge) return QStringLiteral("BridgeError(%1, %2)").arg(code, message);
  return message;
}

}  // namespace bridge
