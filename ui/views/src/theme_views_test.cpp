// The theme on real views: the dialog frame's content padding and the
// toast's colour set, offscreen.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

TEST(ThemeViewsTest, DialogContentPadding20WithActionsAnd24Without) {
  for (const bool withActions : {true, false}) {
    SCOPED_TRACE(withActions ? "with actions" : "without actions");
    auto* content = new QLabel(QStringLiteral("content"));
    content->setFixedSize(200, 40);
    CustomAlertDialog::Options o;
    o.content = content;
    QPushButton* ok = nullptr;
    if (withActions) {
      ok = new QPushButton(QStringLiteral("OK"));
      o.actions = {ok};
    }
    CustomAlertDialog dialog(std::move(o));
    dialog.adjustSize();
    dialog.show();
    EXPECT_EQ(content->x(), 24);
    EXPECT_EQ(content->y(), 24);
    if (withActions) {
      EXPECT_EQ(ok->geometry().top() - (content->geometry().bottom() + 1), 20);
    } else {
      EXPECT_EQ(dialog.height() - (content->geometry().bottom() + 1), 24);
    }
  }
}

// ColorThemeExtension on a real view: the toast draws with the set of the
// theme in force, light or dark.
TEST(ThemeViewsTest, ToastTakesTheColourSetOfTheTheme) {
  test::TestWindow w;
  QString stored = QStringLiteral("light");
  w.fake->setHandler("main_get_local_option", [&stored](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    return bridge::FakeJson(a["key"] == "theme" ? stored.toStdString() : std::string());
  });
  OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
  host.resize(600, 400);
  host.show();
  OverlayToastSink sink(*w.ctx);
  struct ToastCase {
    const char* stored;
    Appearance system;
    ColorThemeExtension expected;
  };
  const ToastCase cases[] = {
      {"light", Appearance::dark, ColorThemeExtension::light()},
      {"dark", Appearance::light, ColorThemeExtension::dark()},
      {"system", Appearance::dark, ColorThemeExtension::dark()},
      {"system", Appearance::light, ColorThemeExtension::light()},
  };
  for (const ToastCase& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.system == Appearance::dark ? " over dark" : " over light"));
    stored = QString::fromLatin1(c.stored);
    w.appearance->change(c.system);
    ToastOptions options;
    options.tag = QStringLiteral("themeToast");
    sink.showNotice(QStringLiteral("Copied"), options);
    test::drain();
    QLabel* toast = nullptr;
    for (QLabel* l : host.findChildren<QLabel*>(QStringLiteral("toast"))) {
      if (l->text() == QStringLiteral("Copied") && l->isVisible()) toast = l;
    }
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(toast->styleSheet().contains(c.expected.toastBackground.name(QColor::HexArgb)))
        << toast->styleSheet().toStdString();
    EXPECT_TRUE(toast->styleSheet().contains(c.expected.toastForeground.name(QColor::HexArgb)));
  }
}

}  // namespace
}  // namespace ui
