#include "ui/app/locales.hpp"

#include <array>

namespace ui {
namespace {

// Names as the product writes them ("kz" and "vn" are its own keys, not
// ISO codes, so a Kazakh or Vietnamese system falls back to the first).
const std::array<QString, 43>& table() {
  static const std::array<QString, 43> names = {
      QStringLiteral("en_US"), QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("zh_SG"),
      QStringLiteral("fr"),    QStringLiteral("de"),    QStringLiteral("it"),    QStringLiteral("ja"),
      QStringLiteral("cs"),    QStringLiteral("pl"),    QStringLiteral("ko"),    QStringLiteral("hu"),
      QStringLiteral("pt"),    QStringLiteral("ru"),    QStringLiteral("sk"),    QStringLiteral("id"),
      QStringLiteral("da"),    QStringLiteral("eo"),    QStringLiteral("tr"),    QStringLiteral("kz"),
      QStringLiteral("es"),    QStringLiteral("nl"),    QStringLiteral("nb"),    QStringLiteral("et"),
      QStringLiteral("eu"),    QStringLiteral("bg"),    QStringLiteral("be"),    QStringLiteral("vn"),
      QStringLiteral("uk"),    QStringLiteral("fa"),    QStringLiteral("ca"),    QStringLiteral("el"),
      QStringLiteral("sv"),    QStringLiteral("sq"),    QStringLiteral("sr"),    QStringLiteral("th"),
      QStringLiteral("sl"),    QStringLiteral("ro"),    QStringLiteral("lt"),    QStringLiteral("lv"),
      QStringLiteral("ar"),    QStringLiteral("he"),    QStringLiteral("hr")};
  return names;
}

QString languageOf(const QString& name) { return name.section(QLatin1Char('_'), 0, 0); }

}  // namespace

std::span<const QString> supportedLocales() { return table(); }

QString resolveLocale(const QLocale& system) {
  const QString name = system.name();  // "de_AT"; "C" for the C locale
  const QString language = languageOf(name);
  for (const QString& entry : table()) {
    if (entry == name) return entry;
  }
  for (const QString& entry : table()) {
    if (languageOf(entry) == language) return entry;
  }
  return table().front();
}

}  // namespace ui
