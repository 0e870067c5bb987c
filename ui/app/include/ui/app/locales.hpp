#pragma once
// The locales every window's views are offered in, and which of them a
// system locale resolves to.

#include <QLocale>
#include <QString>

#include <span>

namespace ui {

// In their order of preference; the first is the fallback.
std::span<const QString> supportedLocales();

// The supported entry for `system`: the same language and country, else
// the first entry of the same language, else the first entry.
QString resolveLocale(const QLocale& system);

}  // namespace ui
