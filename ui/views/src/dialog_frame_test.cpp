// The dialog frame's keys offscreen, and the loading dialog.
#include "ui/views/dialog_frame.hpp"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <stdexcept>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// Fixture with a root overlay host, a dialog manager on the same context and a bridge that returns
// texts untranslated. A test shows a frame, lets the queued focus request run, sends keys to
// whatever holds the focus and reads the counters.
class DialogFrameTest : public ::testing::Test {
 protected:
  DialogFrameTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    host->resize(800, 600);
    host->show();
    // Without an active window no widget would hold the focus, and the tests send their keys to
    // the focus widget.
    QApplication::setActiveWindow(host.get());
    // Texts come back untranslated.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }

  // Shows a frame with two fields; counts submits and cancels.
  void showFrame(bool withSubmit, bool withCancel) {
    // The flags are captured by value because the builder runs again on a rebuild, after showFrame
    // has returned; the counters are reached through `this`.
    static_cast<void>(mgr.show<int>([=, this](const DialogControl<int>& c) -> QObject* {
      // Kept so that a test can ask for a second build of the same dialog.
      rebuild = c.rebuild;
      auto* content = new QWidget();
      auto* a = new QLineEdit(content);
      a->setObjectName(QStringLiteral("fieldA"));
      auto* b = new QLineEdit(content);
      b->setObjectName(QStringLiteral("fieldB"));
      b->move(0, 30);
      // The fields are placed by hand without a layout, so the content has no size of its own to
      // offer.
      content->setMinimumSize(200, 60);
      CustomAlertDialog::Options o;
      o.content = content;
      // A callback that is not wanted stays empty, which is how the frame tells that it cannot
      // submit or cancel.
      if (withSubmit) o.onSubmit = [this] { ++submits; };
      if (withCancel) o.onCancel = [this] { ++cancels; };
      return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(c.parent));
    }));
    test::drain();  // the frame takes the focus on the next turn
  }
  // A plain widget class (no meta-object): found by name.
  QWidget* frame() const { return host->findChild<QWidget*>(QStringLiteral("customAlertDialog")); }
  QWidget* focus() const { return QApplication::focusWidget(); }

  // Comes before the host and the manager, which use its context, and is therefore destroyed after
  // them.
  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::function<void()> rebuild;
  int submits = 0;
  int cancels = 0;
};

TEST_F(DialogFrameTest, EnterSubmitsUntilTabOnceAndAgainAfterARebuild) {
  showFrame(true, true);
  ASSERT_NE(frame(), nullptr);
  // No field asked for the focus, so the frame took it itself, and Return submits from there.
  EXPECT_EQ(focus(), frame());
  QTest::keyClick(focus(), Qt::Key_Return);
  EXPECT_EQ(submits, 1);
  // The frame is not one of the controls Tab goes through, so the first Tab leads to the first
  // field.
  QTest::keyClick(focus(), Qt::Key_Tab);
  EXPECT_EQ(focus()->objectName(), QStringLiteral("fieldA"));
  QTest::keyClick(focus(), Qt::Key_Tab);
  EXPECT_EQ(focus()->objectName(), QStringLiteral("fieldB"));
  QTest::keyClick(focus(), Qt::Key_Tab);  // cycles inside the frame
  EXPECT_EQ(focus()->objectName(), QStringLiteral("fieldA"));
  // Once Tab has been used, Return belongs to the focused control, so the count stays at 1.
  QTest::keyClick(focus(), Qt::Key_Return);
  EXPECT_EQ(submits, 1);

  // The rebuild makes a new frame whose key rules have seen no Tab; after the drain it holds the
  // focus and submits again.
  rebuild();
  test::drain();
  // The keypad's Enter is a different key from the Return used above, and has to submit too.
  QTest::keyClick(focus(), Qt::Key_Enter);
  EXPECT_EQ(submits, 2);
  QTest::keyClick(focus(), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
}

TEST_F(DialogFrameTest, EscapeIsConsumedWithoutOnCancelAndThrowingCallbacksAreDropped) {
  showFrame(false, false);
  // Built by hand, since keyClick gives back no event whose acceptance could be read.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(focus(), &escape);
  EXPECT_TRUE(escape.isAccepted());
  // Without onCancel the key is swallowed and the dialog stays open.
  EXPECT_EQ(mgr.tags().size(), 1u);

  static_cast<void>(mgr.show<int>([](const DialogControl<int>& c) -> QObject* {
    CustomAlertDialog::Options o;
    o.content = new QLabel(QStringLiteral("x"));
    o.onSubmit = [] { throw std::runtime_error("boom"); };
    return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(c.parent));
  }));
  // The second frame asks for the focus on the next turn; without this, Return would still go to
  // the first dialog.
  test::drain();
  QTest::keyClick(focus(), Qt::Key_Return);  // logged, nothing escapes
  SUCCEED();
}

TEST_F(DialogFrameTest, LoadingDialogTakesTheNextCounterTagAndCancelDismissesAll) {
  // Two dialogs without any widget, there only to use up the tags 0 and 1, so the loading dialog
  // gets "2".
  static_cast<void>(mgr.show<int>([](const DialogControl<int>&) -> QObject* { return nullptr; }));
  static_cast<void>(mgr.show<int>([](const DialogControl<int>&) -> QObject* { return nullptr; }));
  int cancelled = 0;
  EXPECT_EQ(showLoading(mgr, QStringLiteral("Connecting..."), [&] { ++cancelled; }), QStringLiteral("2"));
  auto* label = host->findChild<QLabel*>(QStringLiteral("loadingText"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), QStringLiteral("Connecting..."));
  // Lets the loading frame take the focus, so that Escape reaches it.
  test::drain();
  QTest::keyClick(focus(), Qt::Key_Escape);
  EXPECT_EQ(cancelled, 1);
  // Cancelling removes the two earlier dialogs as well, not just the loading one.
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(host->layerCount(), 0u);
}

TEST_F(DialogFrameTest, DialogButtonWithoutActionIsDisabled) {
  QPushButton* off = dialogButton(*w.ctx, QStringLiteral("OK"), {});
  int pressed = 0;
  QPushButton* on = dialogButton(*w.ctx, QStringLiteral("OK"), [&] { ++pressed; }, {.isOutline = true});
  EXPECT_FALSE(off->isEnabled());
  on->click();
  EXPECT_EQ(pressed, 1);
  EXPECT_TRUE(on->property("outline").toBool());
  // Made without a parent, so the test has to delete them.
  delete off;
  delete on;
}

// The dialog button draws itself, with no style sheet: its box in the
// theme's primary (filled) or secondary (outlined) colours with corners of 8,
// its label inside, sized from the label.
QRgb dialogButtonOver(QRgb top, QRgb below) {
  // Ordinary source-over blending on an opaque ground. 0x1F000000 over white leaves 255 * (1 -
  // 31/255) = 224 in each channel, so 0xFFE0E0E0.
  const double a = qAlpha(top) / 255.0;
  const auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return qRgb(mix(qRed(top), qRed(below)), mix(qGreen(top), qGreen(below)), mix(qBlue(top), qBlue(below)));
}

// Renders each look into an image and compares pixels, once on a plain window and once under the
// theme's style sheet. A sheet rule that reached the button would change its size or its colours.
TEST_F(DialogFrameTest, DialogButtonsDrawTheirOwnBoxAndSizeFromTheirLabel) {
  struct DialogButtonLookCase {
    const char* name;
    bool outline;
    bool enabled;
    bool dark;
    QRgb fill;   // inside the box, beside the edge, over white
    QRgb label;  // the label's colour (with its alpha)
  };
  // The alpha bytes are the button's opacity shares of 255: 0.38 is 97 or 0x61, 0.70 is 179 or
  // 0xB3, and 0.87 is 222 or 0xDE.
  const DialogButtonLookCase cases[] = {
      {"filled", false, true, false, 0xFFD71920, 0xFFFFFFFF},
      {"filled, disabled", false, false, false, 0x1F000000, 0x61000000},
      {"outlined", true, true, false, 0xFFEFEFF2, 0xDE000000},
      {"outlined, disabled", true, false, false, 0xFFEFEFF2, 0x61000000},
      {"filled, dark", false, true, true, 0xFFD71920, 0xFFFFFFFF},
      {"filled, disabled, dark", false, false, true, 0x1AFFFFFF, 0xB3FFFFFF},
      {"outlined, dark", true, true, true, 0xFF24252B, 0xB3FFFFFF},
  };
  // Under a window's theme sheet too, whose button rules must not reach it.
  for (const DialogButtonLookCase& c : cases) {
    for (bool themed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (themed ? ", themed" : ""));
      std::function<void()> press;
      // The disabled cases come about the way they do in use, by passing no action.
      if (c.enabled) press = [] {};
      QWidget window;
      const ThemeMode mode = c.dark ? ThemeMode::dark : ThemeMode::light;
      window.setPalette(themePalette(mode));
      if (themed) window.setStyleSheet(themeStyleSheet(mode));
      QPushButton* button =
          dialogButton(*w.ctx, QStringLiteral("Cancel"), press, {.isOutline = c.outline}, &window);
      button->ensurePolished();
      // Set after polishing, so the palette from which the button reads its colours is that of the
      // mode under test.
      button->setPalette(themePalette(mode));
      ASSERT_NE(dynamic_cast<DialogButton*>(button), nullptr);
      EXPECT_TRUE(button->styleSheet().isEmpty());
      EXPECT_EQ(button->isEnabled(), c.enabled);
      // An outlined button reserves a whole pixel on each side, although its line is thinner and
      // in the light theme not drawn at all.
      const int border = c.outline ? 1 : 0;
      const QSize label = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
      // A label of 40 by 17 on an outlined button gives 40 + 34 = 74 by 17 + 14 = 31.
      EXPECT_EQ(button->sizeHint(), label + QSize(2 * (16 + border), 2 * (6 + border)));
      EXPECT_EQ(button->minimumSizeHint(), button->sizeHint());

      button->resize(button->sizeHint());
      QImage image(button->size(), QImage::Format_ARGB32);
      // White below everything, so translucent fills can be worked out with dialogButtonOver.
      image.fill(Qt::white);
      // Leaves out the flag for the window background, so pixels the button does not paint itself
      // stay white, as the corner check needs.
      button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      const int middle = image.height() / 2;
      EXPECT_EQ(image.pixel(0, 0), 0xFFFFFFFF) << "a rounded corner";
      const QRgb fill = dialogButtonOver(c.fill, 0xFFFFFFFF);
      // Three pixels in, at half height, is past the border and the rounding but well before the
      // label, which starts at 16 or 17.
      EXPECT_EQ(image.pixel(3, middle), fill);
      // A translucent label lies on the fill, which has itself been blended over white, so the
      // mixing is done in two steps.
      const QRgb text = dialogButtonOver(c.label, fill);
      bool labelDrawn = false;
      // One matching pixel is enough: the edges of the letters are blended, but somewhere a stroke
      // covers a whole pixel. The outer condition is needed because the break leaves only the
      // inner loop.
      for (int y = 6 + border; y < image.height() - 6 - border && !labelDrawn; ++y) {
        for (int x = 16 + border; x < image.width() - 16 - border; ++x) {
          const QRgb px = image.pixel(x, y);
          if (std::abs(qRed(px) - qRed(text)) <= 2 && std::abs(qGreen(px) - qGreen(text)) <= 2 &&
              std::abs(qBlue(px) - qBlue(text)) <= 2) {
            labelDrawn = true;
            break;
          }
        }
      }
      EXPECT_TRUE(labelDrawn);
    }
  }
}

// An icon passed to the button stands left of the label, as high as the
// label's text; a single-coloured glyph is drawn in the label's colour, one
// of several colours keeps them; a missing file gives no icon.
TEST_F(DialogFrameTest, DialogButtonsDrawTheirIconLeftOfTheLabel) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString twoColours = dir.filePath(QStringLiteral("two.svg"));
  {
    // The block closes the file, so the drawing is fully written before a button loads it.
    QFile f(twoColours);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The left half is green and the right half blue, so the single-ink test fails and both
    // colours must survive.
    f.write(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24">)"
        R"(<rect width="12" height="24" fill="#00ff00"/><rect x="12" width="12" height="24" fill="#0000ff"/></svg>)");
  }
  struct IconCase {
    const char* name;
    QString icon;
    bool outline;
    std::vector<QRgb> inks;  // colours found in the icon's box (over the fill)
  };
  // The outlined glyph's ink is the label's black at 0xDE over the light fill: 239 * 33/255 and
  // 242 * 33/255 both round to 31, so 0xFF1F1F1F is expected.
  const IconCase cases[] = {
      {"glyph on the filled button", QStringLiteral("assets/done.svg"), false, {0xFFFFFFFF}},
      {"glyph on the outlined button",
       QStringLiteral("assets/close.svg"),
       true,
       {dialogButtonOver(0xDE000000, 0xFFEFEFF2)}},
      {"two colours kept", twoColours, true, {0xFF00FF00, 0xFF0000FF}},
      {"missing file", QStringLiteral("assets/no-such-icon.svg"), false, {}},
  };
  for (const IconCase& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setPalette(themePalette(ThemeMode::light));
    QPushButton* button = dialogButton(
        *w.ctx, QStringLiteral("OK"), [] {}, {.isOutline = c.outline, .icon = c.icon}, &window);
    button->ensurePolished();
    const int border = c.outline ? 1 : 0;
    const QSize label = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
    // The icon is expected to be as high as a line of the button's font.
    const int side = button->fontMetrics().height();
    const QSize pads(2 * (16 + border), 2 * (6 + border));
    EXPECT_EQ(button->icon().isNull(), c.inks.empty());
    // For a missing file there is no icon box to search, but the size must be that of a button
    // with a label only.
    if (c.inks.empty()) {
      EXPECT_EQ(button->sizeHint(), label + pads);
      continue;
    }
    // With a side of 17 and a label of 20 by 17, the filled button is 17 + 4 + 20 + 32 = 73 wide.
    EXPECT_EQ(button->sizeHint(), QSize(side + 4 + label.width(), std::max(side, label.height())) + pads);

    button->resize(button->sizeHint());
    QImage image(button->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // At its preferred size the button has no spare width, so the icon starts right after the
    // padding and centring does not move it.
    const QRect iconBox(16 + border, (image.height() - side) / 2, side, side);
    // A thin glyph's strokes are mostly edge pixels: near the ink, far
    // from the box's fill.
    for (QRgb ink : c.inks) {
      // 255 is the greatest distance possible. A pixel's distance is its largest channel
      // difference, and the closest pixel in the box decides.
      int nearest = 255;
      for (int y = iconBox.top(); y <= iconBox.bottom(); ++y) {
        for (int x = iconBox.left(); x <= iconBox.right(); ++x) {
          const QRgb px = image.pixel(x, y);
          nearest =
              std::min(nearest, std::max({std::abs(qRed(px) - qRed(ink)), std::abs(qGreen(px) - qGreen(ink)),
                                          std::abs(qBlue(px) - qBlue(ink))}));
        }
      }
      EXPECT_LE(nearest, 48) << std::hex << ink;
    }
    // Never the glyph's own black on the filled button.
    if (!c.outline) {
      for (int y = iconBox.top(); y <= iconBox.bottom(); ++y) {
        // The red channel is enough: the accent has 0xD7 and white 0xFF, so their blends stay
        // above 0x80, while a black stroke would fall below it.
        for (int x = iconBox.left(); x <= iconBox.right(); ++x) ASSERT_GT(qRed(image.pixel(x, y)), 0x80);
      }
    }
  }
}

// A kept-size label answers what a QLabel in the same state answers: the
// unwrapped plain texts it measures once, the wrapped ones it shapes once
// and the others it leaves to QLabel, before and after a change of text.
TEST(KeptSizeLabelTest, AnswersAsAQLabelDoes) {
  // A case holds a text and the label settings that decide which way of measuring is taken.
  struct Case {
    const char* name;
    QString text;
    std::function<void(QLabel&)> setUp;
  };
  // The unwrapped cases without tab, indent, focus or selection are measured once, and the wrapped
  // ones without focus go through the shaped layout. The empty, tab, indent, focusable and
  // selectable ones are left to QLabel.
  const Case cases[] = {
      {"plain", QStringLiteral("Password Required"), [](QLabel&) {}},
      {"empty", QString(), [](QLabel&) {}},
      {"lines", QStringLiteral("first line\nsecond, longer line"), [](QLabel&) {}},
      {"margins", QStringLiteral("Username"),
       [](QLabel& l) {
         l.setContentsMargins(36, 2, 4, 3);
         l.setMargin(5);
       }},
      {"minimum size", QStringLiteral("OK"), [](QLabel& l) { l.setMinimumSize(120, 28); }},
      {"minimum width below the text", QStringLiteral("a rather long caption text"),
       [](QLabel& l) { l.setMinimumWidth(30); }},
      {"right and centred", QStringLiteral("right"), [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignBottom); }},
      {"centred", QStringLiteral("centred"), [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
      {"21 point", QStringLiteral("Password Required"),
       [](QLabel& l) {
         QFont f = l.font();
         f.setPointSizeF(21);
         l.setFont(f);
       }},
      {"right to left", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"), [](QLabel&) {}},
      {"ampersand and markup", QStringLiteral("<b>a & b</b>"), [](QLabel&) {}},
      {"tab", QStringLiteral("a\tb"), [](QLabel&) {}},
      {"indent", QStringLiteral("indented"), [](QLabel& l) { l.setIndent(12); }},
      {"wrapped", QStringLiteral("a tip that wraps over more than one line when it is narrow"),
       [](QLabel& l) { l.setWordWrap(true); }},
      {"wrapped one word", QStringLiteral("verify_pallorin_password_tip"), [](QLabel& l) { l.setWordWrap(true); }},
      {"wrapped long", QString(QStringLiteral("Please enter the password of the remote device. ")).repeated(6),
       [](QLabel& l) { l.setWordWrap(true); }},
      {"wrapped lines", QStringLiteral("first\nsecond line\r\nthird"), [](QLabel& l) { l.setWordWrap(true); }},
      {"wrapped, small and bounded", QStringLiteral("a tip above a group of fields that wraps"),
       [](QLabel& l) {
         l.setWordWrap(true);
         QFont f = l.font();
         f.setPointSizeF(f.pointSizeF() * 0.9);
         l.setFont(f);
         l.setMaximumWidth(180);
         l.setContentsMargins(3, 1, 2, 4);
         l.setMargin(2);
       }},
      {"wrapped, minimum width", QStringLiteral("wide enough anyway, or is it"),
       [](QLabel& l) {
         l.setWordWrap(true);
         l.setMinimumWidth(90);
       }},
      {"wrapped right to left", QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD"),
       [](QLabel& l) { l.setWordWrap(true); }},
      {"focusable", QStringLiteral("Empty Username"), [](QLabel& l) { l.setFocusPolicy(Qt::StrongFocus); }},
      {"wrapped, focusable", QStringLiteral("A much longer text that needs several lines at two hundred pixels wide"),
       [](QLabel& l) {
         l.setWordWrap(true);
         l.setFocusPolicy(Qt::StrongFocus);
       }},
      {"selectable", QStringLiteral("Empty Username"),
       [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QLabel plain;
    KeptSizeLabel kept;
    // Both labels get the same calls in the same order, so any difference lies in the measuring.
    for (QLabel* l : {&plain, static_cast<QLabel*>(&kept)}) {
      // Needed for the shortcuts to be tested at all: with QLabel's default format the kept-size
      // label would pass each question on to QLabel.
      l->setTextFormat(Qt::PlainText);
      c.setUp(*l);
      l->setText(c.text);
    }
    // Asks for the two hints first and then for several heights, so the later answers already
    // build on kept sizes and on the shaped text.
    const auto expectSame = [&] {
      EXPECT_EQ(kept.sizeHint(), plain.sizeHint());
      EXPECT_EQ(kept.minimumSizeHint(), plain.minimumSizeHint());
      // Runs from 0, where the text breaks wherever it can, to 2000, where the short texts fit
      // unbroken.
      for (int width : {0, 40, 120, 333, 2000}) {
        EXPECT_EQ(kept.heightForWidth(width), plain.heightForWidth(width)) << width;
      }
    };
    expectSame();
    // The longer text must drop everything kept for the first one; a size left over from before
    // would show as a difference in the second round.
    for (QLabel* l : {&plain, static_cast<QLabel*>(&kept)}) l->setText(c.text + QStringLiteral(" and more"));
    expectSame();
  }
}

}  // namespace
}  // namespace ui
