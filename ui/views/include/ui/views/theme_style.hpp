#pragma once
// The two themes in Qt: a palette and one style sheet per theme (on the
// Fusion style), applied to a window's views whenever the window's mode
// (`themeMode(ctx)`) changes, and the colour sets by role that custom-drawn
// views read (`themeColors`, `tabbarTheme`).

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

#include "ui/core/observable.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"

class QWidget;

namespace ui {

class WindowContext;

// The window's mode with system resolved by the host's appearance.
ThemeMode shownThemeMode(WindowContext& ctx);
bool isDarkTheme(WindowContext& ctx);

QPalette themePalette(ThemeMode shown);
QString themeStyleSheet(ThemeMode shown);
// `MyTheme.color` and `MyTheme.tabbar` of the window.
ColorThemeExtension themeColors(WindowContext& ctx);
TabbarTheme tabbarTheme(WindowContext& ctx);

// Keeps `root` (and so every view below it) on the window's theme while
// both live: palette and style sheet set at once and again at every change
// of the mode. A child of `root`.
class ThemeApplier final : public QObject {
 public:
  ThemeApplier(WindowContext& ctx, QWidget* root);
  void apply();

 private:
  WindowContext& ctx_;
  QPointer<QWidget> root_;
  Subscription subscription_;
};

// Views that draw with the colour sets call `fn` at every change of the
// window's mode while the returned subscription lives.
Subscription onThemeChanged(WindowContext& ctx, std::function<void()> fn);

}  // namespace ui
