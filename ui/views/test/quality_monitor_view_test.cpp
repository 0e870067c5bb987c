/*
 * Tests the quality monitor in two steps: first the function that turns raw data into labelled
 * rows, then the widget that shows those rows. The widget follows two observables of its model,
 * one for the data and one for whether it is visible, and the second test changes them separately
 * to show that neither stands in for the other.
 */
#include "ui/views/quality_monitor_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>

#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

TEST(QualityMonitorViewTest, RowsWithUnitsAndTheDelayRule) {
  // The data is filled by position: speed, FPS, delay, target bitrate, codec, chroma. An empty
  // pair of braces leaves that value unset.
  struct QualityCase {
    const char* name;
    QualityMonitorData data;
    QString delay;
  };
  const auto text = [](const char* t) { return std::optional<QString>(QString::fromUtf8(t)); };
  // A missing delay gives "-ms". A delay of 30 counts only if some FPS figure is above zero: a
  // missing text or "0 00" turns it into "0ms", while "0 25" keeps "30ms".
  const QualityCase cases[] = {
      {"no delay", {}, QStringLiteral("-ms")},
      {"no fps text", {text("1Mb/s"), std::nullopt, text("30"), {}, {}, {}}, QStringLiteral("0ms")},
      {"fps only zeros and blanks", {{}, text("0 00"), text("30"), {}, {}, {}}, QStringLiteral("0ms")},
      {"fps", {{}, text("0 25"), text("30"), {}, {}, {}}, QStringLiteral("30ms")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = qualityMonitorRows(c.data);
    // Has to be an ASSERT, because the lines after it index into the rows.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2].label, QStringLiteral("Delay"));
    EXPECT_EQ(rows[2].value, c.delay);
    EXPECT_EQ(rows[2].colour, QColor(Qt::green));
  }
  // Without data all six rows remain, and the units still follow the dash.
  const auto empty = qualityMonitorRows({});
  const std::vector<std::pair<QString, QString>> want = {
      {QStringLiteral("Speed"), QStringLiteral("-")},        {QStringLiteral("FPS"), QStringLiteral("-")},
      {QStringLiteral("Delay"), QStringLiteral("-ms")},      {QStringLiteral("Target Bitrate"), QStringLiteral("-kb")},
      {QStringLiteral("Codec"), QStringLiteral("-")},        {QStringLiteral("Chroma"), QStringLiteral("-")},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(empty[i].label, want[i].first);
    EXPECT_EQ(empty[i].value, want[i].second);
  }
}

TEST(QualityMonitorViewTest, FollowsTheModelAndIsScreenshot) {
  auto model = std::make_shared<QualityMonitorModel>();
  QWidget page;
  page.resize(400, 300);
  auto* monitor = new QualityMonitor(model, &page);
  page.show();
  EXPECT_TRUE(monitor->isHidden());
  model->data.set({QStringLiteral("1.2Mb/s"), QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("2000"),
                   QStringLiteral("VP9"), QStringLiteral("4:2:0")});
  // New data alone does not bring the monitor up; only the show flag does.
  EXPECT_TRUE(monitor->isHidden());
  model->show.set(true);
  EXPECT_FALSE(monitor->isHidden());
  EXPECT_EQ(monitor->width(), 200);
  // The number in the object name is the row index, so value2 is the delay. With 30 FPS it stays
  // at 40.
  EXPECT_EQ(monitor->findChild<QLabel*>(QStringLiteral("value2"))->text(), QStringLiteral("40ms"));
  EXPECT_EQ(monitor->findChild<QLabel*>(QStringLiteral("value3"))->text(), QStringLiteral("2000kb"));
  // Clearing the data while visible must wipe old figures, not leave the last ones standing.
  model->data.set({});
  EXPECT_EQ(monitor->findChild<QLabel*>(QStringLiteral("value0"))->text(), QStringLiteral("-"));
  // Filled again so that the pictures show real values.
  model->data.set({QStringLiteral("1.2Mb/s"), QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("2000"),
                   QStringLiteral("VP9"), QStringLiteral("4:2:0")});
  for (bool dark : {false, true}) {
    page.setPalette(test::screenshotPalette(dark));
    page.setAutoFillBackground(true);
    EXPECT_TRUE(test::saveScreenshot(
        page, dark ? QStringLiteral("quality_monitor_dark") : QStringLiteral("quality_monitor_light")));
  }
  model->show.set(false);
  EXPECT_TRUE(monitor->isHidden());
}

}  // namespace
}  // namespace ui
