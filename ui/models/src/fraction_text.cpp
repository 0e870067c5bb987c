#include "ui/models/fraction_text.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace ui {

QString fractionText(double value) {
  if (!std::isfinite(value)) return QStringLiteral("0.5");
  char buffer[400];  // fixed form of the largest double needs 309 digits
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, r.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<double> parseFraction(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || trimmed.size() > 512) return std::nullopt;
  const QByteArray bytes = trimmed.toLatin1();
  // Only the plain number forms: digits, one point, a sign, an exponent.
  for (const char c : bytes) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
    if (!ok) return std::nullopt;
  }
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  if (*begin == '+') ++begin;  // from_chars takes no leading plus
  if (begin == end || *begin == '+') return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(begin, end, value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace ui
