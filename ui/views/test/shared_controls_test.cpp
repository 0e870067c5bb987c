/*
 * Exercises three small controls through synthetic mouse events: a button of fixed width, a
 * divider that can be dragged, and an icon button that tracks hovering. The fixture makes
 * translate return its key, so the labels measured here are the literal strings. Results are read
 * from the callbacks and from the widgets' reported colours, sizes and flags.
 */
#include "ui/views/shared_controls.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

struct SharedControlsTest : ::testing::Test {
  test::TestWindow w;
  SharedControlsTest() {
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(a["name"].get<std::string>());
    });
  }
};

TEST_F(SharedControlsTest, FixedWidthButtonShrinksItsLabelThenCutsIt) {
  FixedWidthButton shortLabel(*w.ctx, {}, QStringLiteral("Go"));
  EXPECT_EQ(shortLabel.width(), 150);
  EXPECT_EQ(shortLabel.labelPointSize(), 20);
  EXPECT_EQ(shortLabel.shownLabel(), QStringLiteral("Go"));

  FixedWidthButton medium(*w.ctx, {}, QStringLiteral("Install now"));
  // The label shrinks from 20 points only as far as it must, and 12 is the floor.
  EXPECT_LT(medium.labelPointSize(), 20);
  EXPECT_GE(medium.labelPointSize(), 12);
  EXPECT_EQ(medium.shownLabel(), QStringLiteral("Install now"));

  FixedWidthButton longLabel(*w.ctx, {}, QStringLiteral("Install this application on the computer for everyone"));
  EXPECT_EQ(longLabel.labelPointSize(), 12);
  // At 12 points the text still doesn't fit, so it is cut and ends in an ellipsis, U+2026.
  EXPECT_TRUE(longLabel.shownLabel().endsWith(QChar(0x2026)));
}

TEST_F(SharedControlsTest, FixedWidthButtonPressFlashesAndCancelRunsNothing) {
  int taps = 0;
  FixedWidthButton button(*w.ctx, [&] { ++taps; }, QStringLiteral("Go"));
  button.resize(150, 40);
  button.show();
  EXPECT_EQ(button.borderColor(), QColor(Qt::white));
  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_TRUE(button.pressedFlag().get());
  // The value is laid out as AARRGGBB: opaque, with red 0xD7, green 0x19 and blue 0x20.
  EXPECT_EQ(button.fillColor(), QColor::fromRgba(0xFFD71920));
  EXPECT_EQ(button.borderColor(), QColor::fromRgba(0xFFD71920));
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_FALSE(button.pressedFlag().get());
  EXPECT_EQ(button.fillColor(), QColor(Qt::transparent));
  EXPECT_EQ(taps, 1);

  QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
  QTest::mouseMove(&button, QPoint(400, 20));
  // Sent by hand with the left button held, so the button sees a drag to x 400, well outside its
  // 150 pixels. That clears the pressed flag before the release.
  QMouseEvent away(QEvent::MouseMove, QPointF(400, 20), QPointF(400, 20), Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(&button, &away);
  EXPECT_FALSE(button.pressedFlag().get());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(400, 20));
  // Still 1 from the first click: a press that was dragged away runs nothing when released.
  EXPECT_EQ(taps, 1);
}

TEST_F(SharedControlsTest, DividerReportsTheHorizontalDragAndMenuButtonFollowsHover) {
  double sum = 0;
  int calls = 0;
  DraggableDivider divider([&](double dx) {
    sum += dx;
    ++calls;
  });
  divider.resize(1, 40);
  divider.show();
  EXPECT_EQ(divider.cursor().shape(), Qt::SizeHorCursor);
  const auto send = [&](QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The local position stays at x 0 and only the global one changes. The divider has to measure
    // globally, as it may move along with the drag.
    QMouseEvent e(type, QPointF(0, 10), QPointF(x, 10), button, buttons, {});
    QCoreApplication::sendEvent(&divider, &e);
  };
  send(QEvent::MouseMove, 100, Qt::NoButton, Qt::NoButton);  // hovering reports nothing
  send(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, 96, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, 90, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 90, Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseMove, 50, Qt::NoButton, Qt::NoButton);
  // From 100 to 96 is -4 and from 96 to 90 is -6. Press, release and the hover moves add no call.
  EXPECT_EQ(sum, -10);
  EXPECT_EQ(calls, 2);

  int presses = 0;
  MenuButton menu([&] { ++presses; }, Qt::transparent, Qt::gray, new QLabel(QStringLiteral("i")),
                  QStringLiteral("Refresh"));
  menu.resize(40, 40);
  menu.show();
  EXPECT_EQ(menu.toolTip(), QStringLiteral("Refresh"));
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&menu, &enter);
  EXPECT_TRUE(menu.hovered());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&menu, &leave);
  EXPECT_FALSE(menu.hovered());
  QTest::mouseClick(&menu, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace ui
