/*
 * Checks over a fake bridge that both getters parse one stored text the same way and keep the
 * result in range.
 */
#include "ui/models/custom_scale.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

TEST(CustomScaleTest, StoredValuesGiveClampedPercentAndScale) {
  struct Case {
    FakeJson stored;
    int percent;
    double scale;
  };
  // No value, empty text, a fraction or a word gives 100, so "150.5" is not cut to 150; whole
  // numbers out of range stop at 5 or 1000.
  const Case cases[] = {
      {FakeJson(), 100, 1.0},         {FakeJson(""), 100, 1.0},      {FakeJson("3"), 5, 0.05},
      {FakeJson("5000"), 1000, 10.0}, {FakeJson("150.5"), 100, 1.0}, {FakeJson("word"), 100, 1.0},
      {FakeJson("250"), 250, 2.5},    {FakeJson("-7"), 5, 0.05},
  };
  test::TestWindow w;
  const auto session = bridge::SessionId::createV4();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    // Queued twice because each getter makes its own read.
    w.fake->push("session_get_ui_option", c.stored);
    w.fake->push("session_get_ui_option", c.stored);
    // Empty until the future settles, so an answer that never comes fails the comparison.
    std::optional<int> percent;
    std::optional<double> scale;
    getSessionCustomScalePercent(*w.ctx, session).then([&](bridge::Outcome<int> r) { percent = r.value(); });
    getSessionCustomScale(*w.ctx, session).then([&](bridge::Outcome<double> r) { scale = r.value(); });
    test::drain();
    EXPECT_EQ(percent, c.percent);
    EXPECT_EQ(scale, c.scale);
  }
  EXPECT_EQ(w.fake->callsOf("session_get_ui_option")[0]["k"], "custom_scale_percent");
  EXPECT_EQ(w.fake->callsOf("session_get_ui_option")[0]["sessionId"], session.toText().toStdString());
  EXPECT_EQ(percentToScale(250), 2.5);
}

}  // namespace
}  // namespace ui
