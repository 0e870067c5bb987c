// The custom-scale control: the slider's scale, the snap to 100 %, the
// nudges, and the store once the control has rested for 300 ms.
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/models/toolbar_session_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::ToolbarSession;

TEST(CustomScaleControlsTest, PositionsMapToPercentsWithOneThirdAtOneHundred) {
  struct MapCase {
    double position;
    int percent;
  };
  const double third = 1.0 / 3.0;
  // 0.1 gives 5 + 0.3 * 95 = 33.5, rounded to 34, and 0.9 gives 100 + 0.85 * 900 = 865. Positions
  // outside 0 to 1 take the nearer end.
  const MapCase cases[] = {{-0.5, 5},        {0, 5},     {0.1, 34}, {0.5, 325}, {third, 100},
                           {2.0 / 3.0, 550}, {0.9, 865}, {1, 1000}, {7, 1000}};
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.position);
    EXPECT_EQ(CustomScaleControls::mapPosToPercent(c.position), c.percent);
  }
  EXPECT_EQ(CustomScaleControls::mapPercentToPos(5), 0.0);
  EXPECT_EQ(CustomScaleControls::mapPercentToPos(100), third);
  EXPECT_EQ(CustomScaleControls::mapPercentToPos(1000), 1.0);
  EXPECT_EQ(CustomScaleControls::mapPercentToPos(4000), 1.0);
  // A percent must survive the way to a position and back. 99, 100 and 101 cover both sides of the
  // join between the two pieces.
  for (int p : {5, 34, 99, 100, 101, 325, 550, 999, 1000}) {
    EXPECT_EQ(CustomScaleControls::mapPosToPercent(CustomScaleControls::mapPercentToPos(p)), p) << p;
  }
}

TEST(CustomScaleControlsTest, TheSnapWindowAroundOneHundredSkipsNinetyNineToOneHundredSeven) {
  const double third = 1.0 / 3.0;
  EXPECT_EQ(CustomScaleControls::snapNormalizedPos(third + 0.0059), third);
  EXPECT_EQ(CustomScaleControls::snapNormalizedPos(third - 0.0059), third);
  // Just outside the window the slider gives 5 + 0.9817 * 95 = 98.26 below and 100 + 0.00915 * 900
  // = 108.2 above. The percents in between can still be reached by nudging, which does not snap.
  EXPECT_EQ(CustomScaleControls::mapPosToPercent(CustomScaleControls::snapNormalizedPos(third - 0.0061)), 98);
  EXPECT_EQ(CustomScaleControls::mapPosToPercent(CustomScaleControls::snapNormalizedPos(third + 0.0061)),
            108);
  EXPECT_EQ(CustomScaleControls::snapNormalizedPos(-1), 0.0);
  EXPECT_EQ(CustomScaleControls::snapNormalizedPos(1.5), 1.0);
}

struct ScaleSession : ToolbarSession {
  // The handlers capture this, so the object has to stay where it is. A style that is set is read
  // back by the next get, which lets a second apply find "custom".
  ScaleSession() {
    w.fake->setHandler("session_get_view_style",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(style); });
    w.fake->setHandler("session_set_view_style", [this](const FakeJson& a) -> bridge::FakeAnswer {
      style = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("session_get_ui_option",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return stored; });
  }
  // The percents written to the core, in order. The key of each write is checked on the way, so a
  // store under another key fails the test.
  std::vector<std::string> stores() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_set_ui_option")) {
      EXPECT_EQ(c["k"], "custom_scale_percent");
      out.push_back(c["v"].get<std::string>());
    }
    return out;
  }
  std::string style = "adaptive";
  FakeJson stored;  // null: nothing stored
};

TEST(CustomScaleControlsTest, OneStoreAfterTheSliderRestsThenCustomStyle) {
  ScaleSession s;
  std::vector<int> seen;
  CustomScaleControls controls(*s.w.ctx, s.ffi->weak(), [&](int p) { seen.push_back(p); });
  EXPECT_EQ(controls.scaleValue(), 100);
  // Gets the calls of the setup out of the way, so the empty call log below speaks for the slider
  // alone.
  test::drain();
  s.w.fake->clearCalls();
  controls.onSliderChanged(0.5);
  s.w.clock->advance(299);
  controls.onSliderChanged(0.9);
  controls.onSliderChanged(0.9);  // the same position again: nothing
  // The clock now stands at 598 ms, one short of 300 after the second move. The timer has already
  // fired at 300 and started again for the remainder.
  s.w.clock->advance(299);
  test::drain();
  // Nothing reaches the core while the slider moves.
  EXPECT_TRUE(s.w.fake->calls().empty());
  // The callback runs on each real move, before anything is stored; the repeated 0.9 adds nothing.
  EXPECT_EQ(seen, (std::vector<int>{325, 865}));
  s.w.clock->advance(1);
  test::drain();
  EXPECT_EQ(s.stores(), std::vector<std::string>{"865"});
  EXPECT_EQ(s.style, "custom");
  EXPECT_EQ(controls.scaleValue(), 865);
  // The apply step reports the stored percent once more.
  EXPECT_EQ(seen, (std::vector<int>{325, 865, 865}));
  // Already custom: the style is not set again.
  controls.nudgeScale(1);
  s.w.clock->advance(300);
  test::drain();
  EXPECT_EQ(s.stores(), (std::vector<std::string>{"865", "866"}));
  EXPECT_EQ(s.w.fake->countOf("session_set_view_style"), 1u);
}

TEST(CustomScaleControlsTest, NudgesStopAtTheEnds) {
  ScaleSession s;
  CustomScaleControls controls(*s.w.ctx, s.ffi->weak());
  controls.onSliderChanged(1);
  controls.nudgeScale(1);
  EXPECT_EQ(controls.scaleValue(), 1000);
  EXPECT_EQ(controls.sliderPosition(), 1.0);
  controls.onSliderChanged(0);
  controls.nudgeScale(-1);
  EXPECT_EQ(controls.scaleValue(), 5);
  EXPECT_EQ(controls.sliderPosition(), 0.0);
  // Nudges past the end do not pile up: the value was clamped to 5, so a single step up gives 6.
  controls.nudgeScale(+1);
  EXPECT_EQ(controls.scaleValue(), 6);
}

TEST(CustomScaleControlsTest, DisposalWithinTheRestStoresNothing) {
  ScaleSession s;
  {
    CustomScaleControls controls(*s.w.ctx, s.ffi->weak());
    controls.onSliderChanged(0.5);
    // One millisecond short of the store. Leaving the block destroys the control and its timer, so
    // the 1000 ms after it fire nothing.
    s.w.clock->advance(299);
  }
  s.w.clock->advance(1000);
  test::drain();
  EXPECT_TRUE(s.stores().empty());
}

TEST(CustomScaleControlsTest, StoredPercentLoadsClampedWithoutStoreOrCallback) {
  struct LoadCase {
    FakeJson stored;
    int percent;
  };
  // "abc" is no number and gives 100, the same as no stored value, while 2000 is cut to the upper
  // end.
  for (const LoadCase& c : {LoadCase{FakeJson("abc"), 100}, LoadCase{FakeJson("2000"), 1000},
                            LoadCase{FakeJson("250"), 250}, LoadCase{FakeJson(), 100}}) {
    SCOPED_TRACE(c.stored.dump());
    ScaleSession s;
    s.stored = c.stored;
    int callbacks = 0;
    CustomScaleControls controls(*s.w.ctx, s.ffi->weak(), [&](int) { ++callbacks; });
    controls.loadStoredPercent();
    test::drain();
    EXPECT_EQ(controls.scaleValue(), c.percent);
    EXPECT_EQ(controls.sliderPosition(), CustomScaleControls::mapPercentToPos(c.percent));
    // Well beyond the 300 ms rest, so a store set off by loading would show up here.
    s.w.clock->advance(1000);
    test::drain();
    EXPECT_TRUE(s.stores().empty());
    EXPECT_EQ(callbacks, 0);
  }
}

TEST(CustomScaleControlsTest, AFirstMoveBackToOneHundredAfterLoadingIsStored) {
  ScaleSession s;
  s.stored = FakeJson("250");
  CustomScaleControls controls(*s.w.ctx, s.ffi->weak());
  controls.loadStoredPercent();
  test::drain();
  // Loading has set the debouncer to 250, so 100 counts as a change. Had it still stood at 100,
  // this move would be dropped and 250 would come back at the next load.
  controls.onSliderChanged(1.0 / 3.0);
  EXPECT_EQ(controls.scaleValue(), 100);
  s.w.clock->advance(300);
  test::drain();
  EXPECT_EQ(s.stores(), std::vector<std::string>{"100"});
}

TEST(CustomScaleControlsTest, AFailedApplyIsLoggedAndKeepsThePercent) {
  test_support::LogCapture log;
  ScaleSession s;
  // The error meets the first call of the apply step. The task stops there, which is why the style
  // is still "adaptive" at the end.
  s.w.fake->push("session_set_ui_option",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone")));
  std::vector<int> seen;
  CustomScaleControls controls(*s.w.ctx, s.ffi->weak(), [&](int p) { seen.push_back(p); });
  controls.onSliderChanged(0.5);
  s.w.clock->advance(300);
  test::drain();
  EXPECT_EQ(log.count_containing("[CustomScale] Apply failed: "), 1u);
  EXPECT_EQ(controls.scaleValue(), 325);
  // The one report comes from the move itself. The second, which a successful apply adds, is
  // missing.
  EXPECT_EQ(seen, std::vector<int>{325});
  EXPECT_EQ(s.style, "adaptive");
}

}  // namespace
}  // namespace ui
