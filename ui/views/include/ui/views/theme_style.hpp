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

class QLabel;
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
// of the mode. A child of `root`; the window's root view carries one, so
// that its overlay's dialogs, menus and notices follow the theme too.
//
// Under a style sheet a palette does not propagate to the views below, so
// the applier hands it over itself: to the views there at each change, and
// to every view that appears below `root` later (polished for the first
// time, or moved there from elsewhere), so that a dialog opened after a
// switch shows the theme in force.
class ThemeApplier final : public QObject {
 public:
  ThemeApplier(WindowContext& ctx, QWidget* root);
  void apply();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Gives `w` the theme's palette unless it chose one of its own.
  void handOver(QWidget* w);

  WindowContext& ctx_;
  QPalette palette_;
  QPalette errorPalette_;  // for error texts: the text in the error red
  QPointer<QWidget> root_;
  Subscription subscription_;
};

// Keeps `label`'s text in the theme's error red (its BrightText), light or
// dark as the window the label stands on, at every change of its palette.
// Inside a themed window the applier hands such a label the theme's
// palette with that red; elsewhere the label keeps inheriting every other
// colour from its parent.
void keepThemeErrorRed(QLabel* label);

// Views that draw with the colour sets call `fn` at every change of the
// window's mode while the returned subscription lives.
Subscription onThemeChanged(WindowContext& ctx, std::function<void()> fn);

}  // namespace ui
