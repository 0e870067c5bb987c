/*
 * Checks that a widget subtree can be cut off from pointer and focus, and that a view does this by
 * itself when the remote mouse was active shortly before the local pointer entered. The fixture
 * answers the mouse-time query from mouseMs, read at the moment of the call, and owns a virtual
 * clock. The entry test therefore sets the stamp, sends the enter event and runs the clock before
 * it looks at the shared flag and the mask.
 */
#include "ui/views/remote_block_view.hpp"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

struct RemoteBlockViewTest : ::testing::Test {
  test::TestWindow w;
  double mouseMs = 0;
  RemoteBlockViewTest() {
    w.fake->setHandler("main_get_mouse_time", [this](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson(mouseMs);
    });
  }
  // Advances one millisecond at a time and drains after each, so work posted by one timer runs
  // before the next tick.
  void run(int64_t ms) {
    test::drain();
    for (int64_t i = 0; i < ms; ++i) {
      w.clock->advance(1);
      test::drain();
    }
  }
};

TEST_F(RemoteBlockViewTest, ABlockedSubtreeTakesNoPointerOrFocus) {
  auto* page = new QWidget;
  auto* edit = new QLineEdit(page);
  auto* button = new QPushButton(QStringLiteral("x"), page);
  edit->setGeometry(0, 0, 100, 30);
  button->setGeometry(0, 40, 100, 30);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  PreventMouseKey* guard = preventMouseKeyBuilder(false, page);
  guard->resize(200, 100);
  guard->show();
  QApplication::setActiveWindow(guard);
  // y 55 in the guard is 15 below the button's top at 40, hence the local point (50, 15).
  QTest::mouseClick(guard->childAt(50, 55), Qt::LeftButton, {}, QPoint(50, 15));
  EXPECT_EQ(clicks, 1);
  edit->setFocus();
  ASSERT_TRUE(edit->hasFocus() || QApplication::focusWidget() == nullptr);

  guard->setBlocked(true);
  EXPECT_FALSE(edit->hasFocus());
  QWidget* hit = guard->childAt(50, 55);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->objectName(), QStringLiteral("pointerAbsorber"));
  QTest::mouseClick(hit, Qt::LeftButton, {}, QPoint(50, 55));
  EXPECT_EQ(clicks, 1);
  // Neither a click on the field nor Tab gives it the focus.
  QTest::mouseClick(guard->childAt(50, 15), Qt::LeftButton, {}, QPoint(50, 15));
  QTest::keyClick(guard, Qt::Key_Tab);
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_FALSE(button->hasFocus());
  EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);

  guard->setBlocked(false);
  EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(guard->childAt(50, 55), button);
  // The guard has the button among its descendants, so this deletes page, edit and button too.
  delete guard;
}

TEST_F(RemoteBlockViewTest, EnteringChecksTheRemoteMouseAndLeavingUnblocks) {
  auto block = std::make_shared<BlockFlag>(false);
  auto* child = new QWidget;
  RemoteBlock view(*w.ctx, block, child, true);
  view.resize(300, 200);
  view.show();
  EXPECT_FALSE(view.maskShown());

  // The clock stands still until run(), so the enter event is sent when the stamp is exactly 100
  // ms old, which still blocks.
  mouseMs = static_cast<double>(w.clock->wallMs()) - 100;
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(&view, &enter);
  run(130);
  EXPECT_TRUE(block->get());
  EXPECT_TRUE(view.maskShown());
  EXPECT_EQ(view.childAt(150, 100)->objectName(), QStringLiteral("pointerAbsorber"));

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&view, &leave);
  EXPECT_FALSE(block->get());
  EXPECT_FALSE(view.maskShown());

  // 150 ms before the entry does not block.
  mouseMs = static_cast<double>(w.clock->wallMs()) - 150;
  QCoreApplication::sendEvent(&view, &enter);
  run(130);
  EXPECT_FALSE(block->get());
}

}  // namespace
}  // namespace ui
