/*
 * Tests panels that float over a window and can be dragged: the plain layer, the mobile actions
 * bar and the chat window. Positions are kept per window context, not in the widgets, so a test
 * can preset one or open a second widget and find the place where the first was left. Drags are
 * played as hand-made mouse events in global coordinates, and the expected places follow from the
 * pointer's movement and the window's size.
 */
#include "ui/views/draggable_view.hpp"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "ui/core/test_window.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

// The translate handler returns the key itself, so labels do not depend on a language table.
struct DraggableViewTest : ::testing::Test {
  test::TestWindow w;
  DraggableViewTest() {
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(a["name"].get<std::string>());
    });
  }
};

TEST_F(DraggableViewTest, AGripDragMovesThePanelInsideTheWindowAndTellsTheOwner) {
  auto& pos = draggablePositions(*w.ctx).chat;
  pos.update({100, 100});
  std::vector<QPointF> told;
  auto* panel = new QLabel(QStringLiteral("panel"));
  // The label is passed both as the panel and as the grip, so events sent to it drive the drag.
  Draggable layer(pos, {true, true, 250, 350, [&](QPointF p) { told.push_back(p); }, {}}, panel, panel);
  layer.resize(1000, 800);
  layer.show();
  EXPECT_EQ(layer.panelGeometry(), QRect(100, 100, 250, 350));
  // Outside the panel the layer takes no pointer input.
  EXPECT_FALSE(layer.mask().contains(QPoint(10, 10)));
  EXPECT_TRUE(layer.mask().contains(QPoint(110, 110)));

  // The local position stays at (5, 5) while the global one changes, so only a drag measured in
  // global coordinates gives the expected results.
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton b, Qt::MouseButtons bs) {
    QMouseEvent e(type, QPointF(5, 5), global, b, bs, {});
    QCoreApplication::sendEvent(panel, &e);
  };
  send(QEvent::MouseButtonPress, {500, 500}, Qt::LeftButton, Qt::LeftButton);
  // The pointer moves by (30, -20), taking the panel from (100, 100) to (130, 80). The next move
  // would put x at 1600, but it stops at 1000 - 250 = 750. The release reports nothing, so the
  // owner is told twice.
  send(QEvent::MouseMove, {530, 480}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, {2000, 480}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {2000, 480}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], QPointF(130, 80));
  EXPECT_EQ(told[1], QPointF(750, 80));
  EXPECT_EQ(layer.panelGeometry().topLeft(), QPoint(750, 80));
  // With the button up, a move no longer drags.
  send(QEvent::MouseMove, {0, 0}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(told.size(), 2u);

  // A smaller window pulls the panel in, keeping the tab bar's 28 free.
  layer.resize(600, 400);
  // x is 600 - 250 = 350 and y is 400 - 350 - 28 = 22.
  EXPECT_EQ(layer.panelGeometry().topLeft(), QPoint(350, 22));
}

TEST_F(DraggableViewTest, MobileActionsBarFirstPlacedAtTheBottomCentre) {
  int hides = 0;
  int backs = 0;
  double canvasScale = 1;
  auto* parent = new QWidget;
  parent->resize(1000, 800);
  QWidget* layer = makeMobileActionsOverlayEntry(
      *w.ctx, [&] { return canvasScale; }, [&] { ++backs; }, {}, {}, [&] { ++hides; });
  // The layer gets its parent and size before anything is shown, and the bar's first place is
  // worked out from that size.
  layer->setParent(parent);
  layer->resize(1000, 800);
  parent->show();
  // An unchecked cast: it relies on the factory returning this very type behind the QWidget
  // pointer.
  auto* bar = static_cast<DraggableMobileActions*>(layer);
  EXPECT_EQ(bar->scale(), 2);
  // Centred across the window: (1000 - 400) / 2 = 300.
  EXPECT_EQ(bar->panelGeometry(), QRect(300, 550, 400, 90));
  QTest::mouseClick(layer->findChild<QToolButton*>(QStringLiteral("hide")), Qt::LeftButton);
  QTest::mouseClick(layer->findChild<QToolButton*>(QStringLiteral("back")), Qt::LeftButton);
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(backs, 1);
  parent->setPalette(test::screenshotPalette(false));
  parent->setAutoFillBackground(true);
  EXPECT_TRUE(test::saveScreenshot(*parent, QStringLiteral("mobile_actions_light")));
  // Deletes the layer too, as its child, so neither layer nor bar may be used afterwards.
  delete parent;
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST_F(DraggableViewTest, ChatWindowOpensAtTheInitialPlaceThenWhereItWasDragged) {
  Observable<bool> focused(false);
  int hides = 0;
  std::vector<QPointF> told;
  // Both windows are opened with the same initial place, (40, 60), so a different place the second
  // time can only come from the stored position.
  const auto open = [&] {
    return std::make_unique<DraggableChatWindow>(
        *w.ctx, QPointF(40, 60),
        DraggableChatWindow::ChatParts{nullptr, &focused, [&] { ++hides; }, [&](QPointF p) { told.push_back(p); }});
  };
  auto first = open();
  first->resize(1000, 800);
  first->show();
  EXPECT_EQ(first->panelGeometry(), QRect(40, 60, 250, 350));
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(first->titleGroup()->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.4);
  focused.set(true);
  // Fetched again because Qt deletes a widget's old effect when a new one is set, which would
  // leave the first pointer dangling.
  effect = qobject_cast<QGraphicsOpacityEffect*>(first->titleGroup()->graphicsEffect());
  EXPECT_DOUBLE_EQ(effect->opacity(), 1.0);

  auto* bar = first->findChild<QWidget*>(QStringLiteral("chatTitleBar"));
  const auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButton b, Qt::MouseButtons bs) {
    QMouseEvent e(type, QPointF(5, 5), global, b, bs, {});
    QCoreApplication::sendEvent(bar, &e);
  };
  send(QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  // The pointer moves by (200, 50), so the window goes from (40, 60) to (240, 110), well inside
  // the 1000 by 800 layer.
  send(QEvent::MouseMove, {300, 150}, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {300, 150}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(told, std::vector<QPointF>{QPointF(240, 110)});
  QTest::mouseClick(first->findChild<QToolButton*>(QStringLiteral("chatClose")), Qt::LeftButton);
  EXPECT_EQ(hides, 1);
  first.reset();

  auto second = open();
  second->resize(1000, 800);
  second->show();
  EXPECT_EQ(second->panelGeometry(), QRect(240, 110, 250, 350));
  QWidget page;
  page.setPalette(test::screenshotPalette(false));
  page.setAutoFillBackground(true);
  page.resize(600, 500);
  second->setParent(&page);
  second->resize(600, 500);
  page.show();
  EXPECT_TRUE(test::saveScreenshot(page, QStringLiteral("chat_window_light")));
  // The page is now the parent and deletes the window when it leaves scope. The unique_ptr has to
  // let go first, or the window would be deleted twice.
  second.release()->deleteLater();
}

}  // namespace
}  // namespace ui
