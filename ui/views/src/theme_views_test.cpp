// The theme on real views: the dialog frame's content padding and the
// toast's colour set, offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/privacy_statement.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// The first run has an OK button, the second none. The content starts 24 pixels from the left and
// top edges in both, and only the space beneath it differs: 20 down to the button, or 24 down to
// the dialog's own bottom edge.
TEST(ThemeViewsTest, DialogContentPadding20WithActionsAnd24Without) {
  for (const bool withActions : {true, false}) {
    SCOPED_TRACE(withActions ? "with actions" : "without actions");
    auto* content = new QLabel(QStringLiteral("content"));
    // A fixed size keeps the layout from stretching the label, so the gaps measured below are
    // padding and nothing else.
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
      // QRect::bottom() is top plus height minus one, so adding 1 gives the first row below the
      // content. A 40 high label at y 24 has bottom() 63, the free space starts at 64, and the
      // button's top must be at 84.
      EXPECT_EQ(ok->geometry().top() - (content->geometry().bottom() + 1), 20);
    } else {
      // With the same label the free space starts at 64 again, so the dialog must be 88 high.
      EXPECT_EQ(dialog.height() - (content->geometry().bottom() + 1), 24);
    }
  }
}

// ColorThemeExtension on a real view: the toast draws with the set of the
// theme in force, light or dark.
TEST(ThemeViewsTest, ToastTakesTheColourSetOfTheTheme) {
  test::TestWindow w;
  QString stored = QStringLiteral("light");
  // The handler holds stored by reference, so assigning the string in the loop below changes the
  // next answer without a new handler. Keys other than "theme" get an empty string.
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
  // The "light" and "dark" rows are paired with the opposite system appearance, which shows that a
  // stored choice wins over the system. The two "system" rows must follow it.
  const ToastCase cases[] = {
      {"light", Appearance::dark, ColorThemeExtension::light()},
      {"dark", Appearance::light, ColorThemeExtension::dark()},
      {"system", Appearance::dark, ColorThemeExtension::dark()},
      {"system", Appearance::light, ColorThemeExtension::light()},
  };
  for (const ToastCase& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.system == Appearance::dark ? " over dark" : " over light"));
    // The option changes before the system appearance does, so anything that reads it during that
    // change already sees the value of this case.
    stored = QString::fromLatin1(c.stored);
    w.appearance->change(c.system);
    ToastOptions options;
    options.tag = QStringLiteral("themeToast");
    sink.showNotice(QStringLiteral("Copied"), options);
    test::drain();
    QLabel* toast = nullptr;
    // Each case shows the same text, so the text alone cannot tell a new toast from one left in
    // the tree by an earlier case. Visibility decides, and the last match is kept.
    for (QLabel* l : host.findChildren<QLabel*>(QStringLiteral("toast"))) {
      if (l->text() == QStringLiteral("Copied") && l->isVisible()) toast = l;
    }
    ASSERT_NE(toast, nullptr);
    // HexArgb writes the alpha first, as in #80000000 for black at about half opacity, so a toast
    // with the right colour but the wrong opacity fails too.
    EXPECT_TRUE(toast->styleSheet().contains(c.expected.toastBackground.name(QColor::HexArgb)))
        << toast->styleSheet().toStdString();
    EXPECT_TRUE(toast->styleSheet().contains(c.expected.toastForeground.name(QColor::HexArgb)));
  }
}

// A dialog opened after a switch is drawn in the theme then in force (its
// views appear after the switch, under the window's style sheet, which
// stops a palette from reaching them by itself), and the next switch
// restyles it; a page moved in later takes the theme too.
TEST(ThemeViewsTest, DialogsOpenedAfterASwitchShowTheThemeInForce) {
  test::TestWindow w;
  // Each key is answered with itself, so no translation table is needed.
  w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
  host.setContent(new QWidget());
  host.resize(800, 600);
  new ThemeApplier(*w.ctx, &host);
  host.show();
  OverlayDialogManager mgr{*w.ctx};
  const bridge::SessionId sid;

  // The switch comes before the message box exists. The dialog therefore has to pick up dark when
  // it appears, not through a change notice.
  themeMode(*w.ctx).set(ThemeMode::dark);
  test::drain();
  msgBox(sid, QStringLiteral("custom-info"), QStringLiteral("Info"), QStringLiteral("The peer has been notified."),
         QString(), mgr, {.onSubmit = [] {}});
  test::drain();
  auto* dialog = host.findChild<QWidget*>(QStringLiteral("customAlertDialog"));
  ASSERT_NE(dialog, nullptr);
  // An ASSERT that fails in here leaves the lambda only, and the test goes on with its next step.
  const auto expectTheme = [&](ThemeMode mode) {
    const QPalette want = themePalette(mode);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), want.color(QPalette::Window));
    // What the frame draws: its fill in the middle of its top edge.
    const QImage picture = dialog->grab().toImage();
    // Row 3 lies within the 24 pixels of padding above the content, and the middle column keeps
    // clear of the corners. rgb() leaves the alpha out of the comparison.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, 3).rgb(), want.color(QPalette::Window).rgb());
    const auto labels = host.findChildren<QLabel*>();
    ASSERT_FALSE(labels.empty());
    for (QLabel* l : labels) {
      SCOPED_TRACE(l->objectName().toStdString());
      // Labels without the property are passed over, as they make no claim to follow the theme
      // palette.
      if (l->property("themePalette").toBool()) {
        EXPECT_EQ(l->palette().color(QPalette::WindowText), want.color(QPalette::WindowText));
      }
    }
    // Without this check the loop above would pass even if no label carried the property at all.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->property("themePalette").toBool(); }));
  };
  {
    SCOPED_TRACE("opened in dark");
    expectTheme(ThemeMode::dark);
  }
  // The same dialog stays open across this switch, so the pointer found above now tests restyling
  // and not building.
  themeMode(*w.ctx).set(ThemeMode::light);
  test::drain();
  {
    SCOPED_TRACE("switched to light");
    expectTheme(ThemeMode::light);
  }

  themeMode(*w.ctx).set(ThemeMode::dark);
  test::drain();
  // Views given their own style sheet before they came below the root,
  // polished then or not.
  static_cast<void>(mgr.show<bool>([](const DialogControl<bool>& d) -> QObject* {
    auto* styled = new QTextBrowser();
    styled->setObjectName(QStringLiteral("styledBeforeShown"));
    styled->setStyleSheet(QStringLiteral("QTextBrowser{background:transparent;}"));
    // Polishing while the browser has no parent settles its style before the dialog's theme can
    // reach it. Moving it below the parent afterwards must still bring the dark text colour.
    styled->ensurePolished();
    styled->setParent(qobject_cast<QWidget*>(d.parent));
    return styled;
  }));
  test::drain();
  auto* styled = host.findChild<QTextBrowser*>(QStringLiteral("styledBeforeShown"));
  ASSERT_NE(styled, nullptr);
  EXPECT_EQ(styled->palette().color(QPalette::Text), themePalette(ThemeMode::dark).color(QPalette::Text));
  // The counterpart to the browser above: here the test does no polishing itself and hands the
  // dialog's parent to the builder.
  static_cast<void>(mgr.show<bool>([&w](const DialogControl<bool>& d) -> QObject* {
    return buildPrivacyStatement(*w.ctx, [] {}, qobject_cast<QWidget*>(d.parent));
  }));
  test::drain();
  auto* privacy = host.findChild<QTextBrowser*>(QStringLiteral("privacyText"));
  ASSERT_NE(privacy, nullptr);
  EXPECT_EQ(privacy->palette().color(QPalette::Text), themePalette(ThemeMode::dark).color(QPalette::Text));

  auto* page = new QWidget();
  auto* pageText = new QLabel(QStringLiteral("page"), page);
  // The page arrives while dark is already in force and no switch follows, so it and its child
  // label must take the palette on being moved in.
  host.setContent(page);
  test::drain();
  EXPECT_EQ(page->palette().color(QPalette::Window), themePalette(ThemeMode::dark).color(QPalette::Window));
  EXPECT_EQ(pageText->palette().color(QPalette::WindowText), themePalette(ThemeMode::dark).color(QPalette::WindowText));
  // The dialogs are closed while the manager and the host both still exist, and the drain runs
  // what that leaves queued before the locals are destroyed.
  mgr.dismissAll();
  test::drain();
}

// Check boxes and radio buttons show their indicator on either theme's
// background, chosen or not: enough of the indicator's pixels stand out
// from the window colour.
TEST(ThemeViewsTest, CheckBoxAndRadioIndicatorsStandOutInBothThemes) {
  test::TestWindow w;
  QWidget root;
  root.resize(120, 60);
  auto* box = new QCheckBox(&root);
  box->setObjectName(QStringLiteral("themeCheck"));
  box->move(10, 10);
  auto* radio = new QRadioButton(&root);
  radio->setObjectName(QStringLiteral("themeRadio"));
  radio->move(60, 10);
  new ThemeApplier(*w.ctx, &root);
  root.show();
  for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    themeMode(*w.ctx).set(mode);
    test::drain();
    const QColor background = themePalette(mode).color(QPalette::Window);
    for (const bool checked : {false, true}) {
      box->setChecked(checked);
      // Qt refuses to clear the chosen button among several auto-exclusive ones with the same
      // parent. This radio button is alone, so it can be cleared again for the dark round; a
      // second one under root would break that.
      radio->setChecked(checked);
      // The root is grabbed, not the single button, so the picture includes the background behind
      // the indicator and the buttons' geometry can be used as picture coordinates.
      const QImage picture = root.grab().toImage();
      for (QAbstractButton* b : {static_cast<QAbstractButton*>(box), static_cast<QAbstractButton*>(radio)}) {
        SCOPED_TRACE(toShortString(mode).toStdString() + (checked ? " checked " : " clear ") +
                     b->objectName().toStdString());
        int standing = 0;
        const QRect area = b->geometry();
        for (int y = area.top(); y <= area.bottom(); ++y) {
          for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The largest difference of the three channels counts. Against a background of (32,
            // 32, 32) a pixel of (100, 40, 32) differs by 68 and stands out, while (80, 80, 80)
            // differs by 48 and does not.
            const int diff = std::max({std::abs(c.red() - background.red()), std::abs(c.green() - background.green()),
                                       std::abs(c.blue() - background.blue())});
            if (diff > 60) ++standing;
          }
        }
        // Twelve pixels are as many as the outline of a 4 by 4 square has, so a few stray edge
        // pixels are not enough.
        EXPECT_GE(standing, 12);
      }
    }
  }
}

}  // namespace
}  // namespace ui
