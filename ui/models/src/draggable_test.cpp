/*
 * Checks panel positions from text parsing through to the debounced write, with a fake bridge and
 * a clock moved by hand. The fixture serves option reads and writes from a map, so a test can seed
 * stored text and later inspect what was written. Clamping and keyboard rules are plain arithmetic
 * and run without the fixture.
 */
#include "ui/models/draggable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The handlers look keys up with operator[], so an option that was not seeded reads as empty text,
// which load accepts silently as no position.
struct DraggableModelTest : ::testing::Test {
  test::TestWindow w;
  std::map<std::string, std::string> stored;
  DraggableModelTest() {
    w.fake->setHandler("get_local_ui_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(stored[a["k"].get<std::string>()]);
    });
    w.fake->setHandler("set_local_ui_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      stored[a["k"].get<std::string>()] = a["v"].get<std::string>();
      return FakeJson();
    });
  }
  // Advancing the clock fires due timers; draining afterwards lets the work they queued finish
  // before the test looks at the results.
  void run(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }
};

TEST(DraggablePositionText, ParseAndFormat) {
  struct PositionCase {
    const char* text;
    std::optional<QPointF> want;
  };
  // The last three texts parse as doubles and are refused only by the finite check; the other
  // refused ones fail on emptiness, part count or number syntax.
  const PositionCase cases[] = {
      {"12.0,300.5", QPointF(12, 300.5)},
      {"-3,4", QPointF(-3, 4)},
      {"", std::nullopt},
      {"1,2,3", std::nullopt},
      {"a,b", std::nullopt},
      {"1,", std::nullopt},
      {"12", std::nullopt},
      {"nan,1", std::nullopt},
      {"1,inf", std::nullopt},
      {"-inf,0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseDraggablePosition(QString::fromUtf8(c.text)), c.want);
  }
  EXPECT_EQ(formatDraggablePosition({12, 300.5}), QStringLiteral("12.0,300.5"));
  EXPECT_EQ(formatDraggablePosition({0.1, -7}), QStringLiteral("0.1,-7.0"));
  // Whatever is stored reads back as the same point.
  for (double v : {1e-7, 123456.789, -0.5, 1e21}) {
    // Values such as 1e21 are written with an exponent, and adding ".0" to that form would make
    // the text unreadable.
    const auto back = parseDraggablePosition(formatDraggablePosition({v, v}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->x(), v);
  }
}

TEST_F(DraggableModelTest, LoadReadsEachKeyInOrderAndKeepsNoPositionForBadText) {
  stored["draggablePositionChat"] = "12.0,300.5";
  stored["draggablePositionMobile"] = "1,2,3";
  stored["draggablePositionIOS"] = "a,b";
  auto& positions = draggablePositions(*w.ctx);
  // Both calls must give the same object, or callers would hold separate positions for one key.
  EXPECT_EQ(&positions, &draggablePositions(*w.ctx));
  positions.load();
  EXPECT_EQ(positions.chat.position(), QPointF(12, 300.5));
  // "1,2,3" has too many parts and "a,b" has no numbers, so neither position is ever set.
  EXPECT_TRUE(positions.mobile.isInvalid());
  EXPECT_TRUE(positions.iOS.isInvalid());
  const auto reads = w.fake->callsOf("get_local_ui_option");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0]["k"], "draggablePositionChat");
  EXPECT_EQ(reads[1]["k"], "draggablePositionMobile");
  EXPECT_EQ(reads[2]["k"], "draggablePositionIOS");
}

TEST_F(DraggableModelTest, TwentyDragsStoreOnceHalfASecondAfterTheLast) {
  auto& chat = draggablePositions(*w.ctx).chat;
  chat.update({0, 0});
  const QSizeF window(1000, 800);
  for (int i = 0; i < 20; ++i) {
    // The steps are 10 ms apart, well under the store delay, so each one pushes the write further
    // back. Twenty of them add up to about (12, 300.5).
    chat.update(dragPanelTo(chat.position(), {0.6, 15.025}, {250, 350}, window));
    run(10);
  }
  // Sets the exact point, since adding 0.6 twenty times may carry a rounding error into the stored
  // text.
  chat.update({12, 300.5});
  // One millisecond short of the delay nothing may be written yet; the next millisecond triggers
  // the single write.
  run(499);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 0u);
  run(1);
  ASSERT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
  EXPECT_EQ(stored["draggablePositionChat"], "12.0,300.5");
  run(2000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
}

TEST(DraggablePanelRules, DragClampsToTheWindowWithoutTheTabBar) {
  const QSizeF panel(250, 350);
  const QSizeF window(1000, 800);
  struct DragCase {
    const char* name;
    QPointF from, delta;
    QSizeF window;
    QPointF want;
  };
  // The bottom case asks for y 500 and gets 800 - 350 = 450, with nothing held back for the tab
  // bar. The last case gives 200 - 250 = -50, as the right edge is applied without a second check
  // against 0.
  const DragCase cases[] = {
      {"inside", {100, 100}, {10, -20}, window, {110, 80}},
      {"past the right edge", {700, 100}, {100, 0}, window, {750, 100}},
      {"past the left edge", {5, 100}, {-30, 0}, window, {0, 100}},
      {"past the top edge", {100, 5}, {0, -30}, window, {100, 0}},
      {"down to the bottom, no room kept", {100, 400}, {0, 100}, window, {100, 450}},
      {"window narrower than the panel", {0, 0}, {1, 0}, QSizeF(200, 800), {-50, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dragPanelTo(c.from, c.delta, panel, c.window), c.want);
  }
}

TEST_F(DraggableModelTest, TryAdjustKeepsTheTabBarFreeAndUpdatesOnlyOnChange) {
  auto& p = draggablePositions(*w.ctx).chat;
  struct AdjustCase {
    const char* name;
    QPointF from;
    QSizeF window;
    double scale;
    QPointF want;
  };
  // The first case gives 800 - 28 - 350 = 422. At scale 2 the panel is 500 wide, so x becomes 1000
  // - 500 = 500.
  const AdjustCase cases[] = {
      {"bottom keeps 28", {100, 700}, {1000, 800}, 1, {100, 422}},
      {"right edge", {900, 0}, {1000, 800}, 1, {750, 0}},
      {"scaled", {900, 0}, {1000, 800}, 2, {500, 0}},
      {"narrow window goes to 0", {10, 10}, {200, 800}, 1, {0, 10}},
      {"short window goes to 0", {10, 10}, {1000, 300}, 1, {10, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.update(c.from);
    p.tryAdjust(c.window, kChatWindowWidth, kChatWindowHeight, c.scale);
    EXPECT_EQ(p.position(), c.want);
  }
  // Lets the write left over from the table run out before the calls are cleared, or it would be
  // counted below.
  run(1000);
  w.fake->clearCalls();
  int changes = 0;
  auto sub = p.listen([&] { ++changes; });
  p.update({10, 10});
  // (10, 10) already fits, so this must neither notify again nor schedule another write; the
  // single change comes from update.
  p.tryAdjust({1000, 800}, kChatWindowWidth, kChatWindowHeight, 1);
  run(1000);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
}

TEST_F(DraggableModelTest, FirstMobileBarAtScaleOneAndChatPlacement) {
  auto& positions = draggablePositions(*w.ctx);
  const QSizeF window(1000, 800);
  const double s = mobileActionsScale(1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(mobileActionsScale(0.2), 0.85);
  placeMobileActions(positions.mobile, window, s);
  // 400 × 90, centred, the top 250 above the bottom.
  EXPECT_EQ(positions.mobile.position(), QPointF(300, 550));
  EXPECT_EQ(kMobileActionsWidth * s, 400);
  EXPECT_EQ(kMobileActionsHeight * s, 90);
  // Once placed, a smaller window pulls it in.
  placeMobileActions(positions.mobile, QSizeF(500, 400), s);
  // x is 500 - 400 = 100, and y is 400 - 28 - 90 = 282, because tryAdjust keeps the tab bar free
  // while the first placement did not.
  EXPECT_EQ(positions.mobile.position(), QPointF(100, 282));

  placeChatWindow(positions.chat, {40, 60});
  EXPECT_EQ(positions.chat.position(), QPointF(40, 60));
  positions.chat.update({300, 200});
  // A position is already set, so the initial point is ignored and the moved window stays where it
  // is.
  placeChatWindow(positions.chat, {40, 60});
  EXPECT_EQ(positions.chat.position(), QPointF(300, 200));
}

// The move comes on the second call with the keyboard shown, as the first only records y. That
// saved 500 is returned when the inset drops to 0, even though y is 400 by then.
TEST(DraggableKeyboard, MovesAboveASoftKeyboardAndBack) {
  KeyboardAvoidance k;
  EXPECT_EQ(k.check(500, 100, 800, 0), std::nullopt);  // hardware keyboard: nothing
  EXPECT_EQ(k.check(500, 100, 800, 300), std::nullopt);  // appears: y saved
  EXPECT_EQ(k.check(500, 100, 800, 300), std::optional<double>(400));
  EXPECT_EQ(k.check(400, 100, 800, 0), std::optional<double>(500));
}

}  // namespace
}  // namespace ui
