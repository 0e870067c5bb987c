#pragma once
// The theme, model side: the user's choice (local option "theme"), the
// window's observable mode on which the views apply their palettes, the
// colour sets by role and their blend, dialog paddings and the supported
// locales.

#include <QColor>
#include <QString>

#include <array>
#include <utility>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

enum class ThemeMode { light, dark, system };

// "light", "dark", "system".
QString toShortString(ThemeMode mode);

// The eleven colours by role of one theme.
struct ColorThemeExtension {
  QColor windowOutline;
  QColor fieldBorder;
  QColor toolbarBorder;
  QColor selectedBackground;
  QColor dragGrip;
  QColor toolbarShadow;
  QColor errorBannerBackground;
  QColor ownUserHighlight;
  QColor toastBackground;
  QColor toastForeground;
  QColor toolbarDivider;

  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  // Every colour blended linearly at `t` (0: this set, 1: `other`).
  ColorThemeExtension lerp(const ColorThemeExtension& other, double t) const;

  friend bool operator==(const ColorThemeExtension&, const ColorThemeExtension&) = default;
};

// "X at p %": X with alpha round(255 × p / 100).
QColor withOpacity(QColor colour, double percent);

struct Padding {
  int left, top, right, bottom;
  friend bool operator==(const Padding&, const Padding&) = default;
};
namespace dialog_padding {
inline constexpr Padding title{24, 24, 24, 0};
inline constexpr Padding actions{24, 0, 24, 20};
inline constexpr int buttonGap = 24;
// 20 below the content when the dialog has action buttons, else 24.
inline constexpr Padding content(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
}  // namespace dialog_padding

// The 43 supported locales in order: language code and country ("" none).
extern const std::array<std::pair<const char*, const char*>, 43> kSupportedLocales;

// The window's mode as last applied (step 1 of changeDarkMode).
Observable<ThemeMode>& themeMode(WindowContext& ctx);

// Local option "theme": "light", "dark", else system.
ThemeMode themeModeFromStored(const QString& stored);
ThemeMode getThemeModePreference(WindowContext& ctx);
// Light or dark: the preference, system resolved by the host's appearance.
ThemeMode currentThemeMode(WindowContext& ctx);
// Applies `mode` to the window; in the main window also stores the choice,
// tells the core (which tells the other windows) and the host's frame.
bridge::Future<void> changeDarkMode(WindowContext& ctx, ThemeMode mode);
// Asks the host to draw the frame in the preferred theme; nothing for system.
bridge::Future<void> updateSystemWindowTheme(WindowContext& ctx);

}  // namespace ui
