// Typed and core texts of the Security tab. The first byte picks the IP or
// ID whitelist's OK step, the port pattern, or the two-factor secret with
// its QR code; the rest is the text. No crash; an accepted list splits
// again into the same pieces, none of them breaking its rule.

#include <cstdint>
#include <cstdlib>

#include <QString>

#include "ui/models/security_settings.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool hasControl(const QString& s) {
  for (const char32_t c : s.toUcs4()) {
    if (c <= 31 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  const QString empty = (data[0] & 0x80) != 0 ? QStringLiteral(",") : QString();
  switch (data[0] % 4) {
    case 0: {
      const ui::WhitelistCheck r = ui::checkIpWhitelist(text, empty);
      if (!r.ok() || *r.value == empty) break;
      const QStringList pieces = r.value->split(QLatin1Char(','));
      check(pieces == ui::splitWhitelist(*r.value));
      for (const QString& p : pieces) check(ui::isIpv4Entry(p) || ui::isIpv6Entry(p));
      break;
    }
    case 1: {
      const ui::WhitelistCheck r = ui::checkIdWhitelist(text, empty);
      if (!r.ok()) {
        check(hasControl(r.invalidPiece));
        break;
      }
      if (*r.value == empty) break;
      QStringList again = ui::splitWhitelist(r.value->split(QLatin1Char(',')).join(QLatin1Char('\n')));
      again.removeAll(QString());
      check(again == r.value->split(QLatin1Char(',')));
      for (const QString& p : again) check(!p.isEmpty() && !hasControl(p));
      break;
    }
    case 2: {
      check(ui::isPortNumberText(text) == (text.size() <= 5 && !text.isEmpty() && [&] {
              bool ok = false;
              const int n = text.toInt(&ok);
              return ok && n >= 0 && n <= 65535 && QString::number(n) == text;
            }()));
      break;
    }
    default: {
      const auto secret = ui::twoFactorSecret(text);
      if (secret) check(!secret->isEmpty() && !secret->contains(QLatin1Char('&')));
      if (text.size() < 4096) {
        const QImage qr = ui::twoFactorQrImage(text);
        check(qr.width() == ui::kQrImageSize && qr.height() == ui::kQrImageSize);
      }
      break;
    }
  }
  return 0;
}
