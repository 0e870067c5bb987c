/*
 * Converts session IDs between 16 bytes and hyphenated hex text, and gives stream items a
 * printable form and a hash. Parsing and writing place hyphens by the same position test, so text
 * written here parses back to the same ID. Printing and hashing each visit the variant held by an
 * item, with one overload per alternative.
 */
#include "bridge/types.hpp"

#include <QHashFunctions>
#include <QRandomGenerator>
#include <QStringList>

namespace bridge {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

bool isHyphenAt(int i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

// Draws four 32-bit words from the system generator and splits each into bytes, lowest first; the
// six fixed version and variant bits then overwrite random ones.
SessionId SessionId::createV4() {
  std::array<uint8_t, 16> b;
  std::array<quint32, 4> words;
  QRandomGenerator::system()->fillRange(words.data(), 4);
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(words[i / 4] >> ((i % 4) * 8));
  // Version 4 fills the high half of byte 6, and binary 10 the top two bits of byte 8: 0xAB
  // becomes 0x4B, 0xFF becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return SessionId(b);
}

std::optional<SessionId> SessionId::fromText(const QString& text) {
  // With the length fixed up front, the loop can index the text freely and meets exactly 32
  // digits, so nibble / 2 stays within the array.
  if (text.size() != static_cast<qsizetype>(kTextSize)) return std::nullopt;
  std::array<uint8_t, 16> b{};
  int nibble = 0;
  for (int i = 0; i < static_cast<int>(kTextSize); ++i) {
    if (isHyphenAt(i)) {
      if (text[i] != QLatin1Char('-')) return std::nullopt;
      continue;
    }
    const int v = hexValue(text[i]);
    if (v < 0) return std::nullopt;
    // Even digits fill the high half and odd ones the low: "4b" gives 0x40, then 0x4B. The OR
    // relies on the array starting zeroed.
    b[nibble / 2] = static_cast<uint8_t>(b[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return SessionId(b);
}

void SessionId::writeText(char (&out)[kTextSize + 1]) const {
  int pos = 0;
  for (int i = 0; i < 16; ++i) {
    // One test per byte is enough, because every hyphen falls between two bytes: the first comes
    // after four bytes, at position 8.
    if (isHyphenAt(pos)) out[pos++] = '-';
    out[pos++] = kHex[bytes_[i] >> 4];
    out[pos++] = kHex[bytes_[i] & 0x0F];
  }
  out[kTextSize] = '\0';
}

QString SessionId::toText() const {
  char buf[kTextSize + 1];
  writeText(buf);
  return QString::fromLatin1(buf, static_cast<qsizetype>(kTextSize));
}

// Built in one pass (one multi-argument arg): text from the core, such as a
// cursor ID holding "%3", is never read as a placeholder.
QString EventToUI::toString() const {
  struct Visitor {
    QString operator()(const Event& e) const {
      return QStringLiteral("EventToUI.event(field0: %1)").arg(e.field0);
    }
    QString operator()(const Rgba& r) const {
      return QStringLiteral("EventToUI.rgba(field0: %1)").arg(r.field0);
    }
    QString operator()(const Texture& t) const {
      return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
          .arg(QString::number(t.field0), t.field1 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    QString operator()(const Cursor& c) const {
      QStringList bytes;
      for (uint8_t b : c.colors) bytes << QString::number(b);
      return QStringLiteral(
                 "EventToUI.cursor(id: %1, hotx: %2, hoty: %3, width: %4, height: %5, "
                 "colors: [%6])")
          .arg(c.id, QString::number(c.hotx), QString::number(c.hoty), QString::number(c.width),
               QString::number(c.height), bytes.join(QStringLiteral(", ")));
    }
  };
  return std::visit(Visitor{}, value);
}

std::size_t qHash(const EventToUI& item, std::size_t seed) {
  QtPrivate::QHashCombine combine;
  // Mixing in the alternative's index keeps items of different kinds with equal fields, such as
  // numbers, from sharing a hash by construction.
  seed = combine(seed, item.value.index());
  struct Visitor {
    std::size_t seed;
    QtPrivate::QHashCombine combine;
    std::size_t operator()(const EventToUI::Event& e) { return combine(seed, e.field0); }
    std::size_t operator()(const EventToUI::Rgba& r) { return combine(seed, r.field0); }
    std::size_t operator()(const EventToUI::Texture& t) { return combine(combine(seed, t.field0), t.field1); }
    std::size_t operator()(const EventToUI::Cursor& c) {
      std::size_t s = combine(seed, c.id);
      for (int32_t v : {c.hotx, c.hoty, c.width, c.height}) s = combine(s, v);
      return combine(s, qHashBits(c.colors.data(), c.colors.size()));
    }
  };
  return std::visit(Visitor{seed, combine}, item.value);
}

}  // namespace bridge
