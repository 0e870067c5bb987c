/*
 * Checks the state that blocks a page's middle layer and the overlay that acts on it. The first
 * test covers the state alone: who is told of changes, and what applyFfi hands to the session. The
 * second puts a button under the overlay and follows clicks through it as the state is switched,
 * then shows a session dialog in the same overlay.
 */
#include "ui/views/blockable_overlay_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/overlay_host.hpp"

namespace ui {
namespace {

struct BlockableOverlayViewTest : ::testing::Test {
  test::TestWindow w;
  FFI ffi{*w.ctx};
};

TEST_F(BlockableOverlayViewTest, SameValueNotifiesNobodyAndApplyFfiBindsTheSession) {
  auto state = BlockableOverlayState::make(*w.ctx);
  std::vector<bool> heard;
  // The state starts unblocked, so setting false is no change. Of the two calls with true only the
  // first is heard.
  auto sub = state->addMiddleBlockedListener([&](bool v) { heard.push_back(v); });
  state->setMiddleBlocked(false);
  EXPECT_TRUE(heard.empty());
  state->setMiddleBlocked(true);
  state->setMiddleBlocked(true);
  EXPECT_EQ(heard, std::vector<bool>{true});

  EXPECT_FALSE(state->onMiddleBlockedClick);
  // Binding also installs the click handler, which was empty until now. Calling it unblocks the
  // layer, so the listener hears false next.
  state->applyFfi(ffi);
  EXPECT_EQ(ffi.dialogManager().overlayState().get(), state.get());
  EXPECT_EQ(ffi.chatModel.overlayState.get(), state.get());
  ASSERT_TRUE(state->onMiddleBlockedClick);
  state->onMiddleBlockedClick();
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));

  // A new state for the page replaces the old one everywhere.
  auto next = BlockableOverlayState::make(*w.ctx);
  next->applyFfi(ffi);
  EXPECT_EQ(ffi.dialogManager().overlayState().get(), next.get());
  EXPECT_NE(next->key(), state->key());
}

TEST_F(BlockableOverlayViewTest, TheMiddleLayerAbsorbsClicksAndTheFirstPressClearsIt) {
  auto state = BlockableOverlayState::make(*w.ctx);
  state->applyFfi(ffi);
  auto* screen = new QPushButton(QStringLiteral("remote screen"));
  int clicks = 0;
  QObject::connect(screen, &QPushButton::clicked, [&] { ++clicks; });
  BlockableOverlay overlay(*w.ctx, screen, state);
  overlay.resize(400, 300);
  overlay.show();
  const QPoint middle(200, 150);
  // Looks up the topmost widget at the point first, since QTest delivers to the widget it is given
  // without checking what covers it. The ASSERT leaves only this lambda, not the test.
  const auto clickAt = [&] {
    QWidget* target = overlay.childAt(middle);
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&overlay, middle));
  };
  clickAt();
  EXPECT_EQ(clicks, 1);

  state->setMiddleBlocked(true);
  EXPECT_EQ(overlay.childAt(middle), overlay.middleLayer());
  // This click clears the block but is swallowed, so the count stays at 1; the next one reaches
  // the button and makes it 2.
  clickAt();
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(state->middleBlocked().get());
  clickAt();
  EXPECT_EQ(clicks, 2);

  // The session's dialogs go into this overlay, above the middle layer.
  EXPECT_EQ(state->state(), overlay.host());
  state->setMiddleBlocked(true);
  static_cast<void>(ffi.dialogManager().show<int>([](const DialogControl<int>& c) -> QObject* {
    auto* v = new QWidget(qobject_cast<QWidget*>(c.parent));
    v->setObjectName(QStringLiteral("sessionDialog"));
    v->setMinimumSize(100, 50);
    return v;
  }));
  test::drain();
  // The middle layer is up as well, yet the host counts only the dialog.
  EXPECT_EQ(overlay.host()->layerCount(), 1u);
  ASSERT_NE(overlay.findChild<QWidget*>(QStringLiteral("sessionDialog")), nullptr);
}

}  // namespace
}  // namespace ui
