/*
 * Pins the output of the formatting helpers where a branch changes: unit limits, empty input,
 * named against summed colours, a used-up palette and rectangle edges. Expected values are
 * literals, palette constants or a hash recomputed in the test, so the helpers are not checked
 * against themselves. The tests share no fixture or state and can run in any order.
 */
#include "ui/models/formatting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/models/palette.hpp"

namespace ui {
namespace {

TEST(FormattingTest, FileSizesAndDurations) {
  EXPECT_EQ(readableFileSize(1023), QStringLiteral("1023.00 B"));
  EXPECT_EQ(readableFileSize(1024), QStringLiteral("1.00 KB"));
  EXPECT_EQ(readableFileSize(1536), QStringLiteral("1.50 KB"));
  // 1048575 / 1024 is about 1023.999 and rounds to 1024.00, but the unit is already settled as KB
  // because the size is below 1048576.
  EXPECT_EQ(readableFileSize(1048575), QStringLiteral("1024.00 KB"));
  EXPECT_EQ(readableFileSize(1073741824), QStringLiteral("1.00 GB"));
  EXPECT_TRUE(readableFileSize(std::numeric_limits<double>::quiet_NaN()).endsWith(QStringLiteral(" GB")));
  EXPECT_EQ(formatDurationToTime(59), QStringLiteral("00:00:59"));
  EXPECT_EQ(formatDurationToTime(3725), QStringLiteral("01:02:05"));
  // Hours are padded to two digits but neither cut nor wrapped into days.
  EXPECT_EQ(formatDurationToTime(100 * 3600), QStringLiteral("100:00:00"));
  EXPECT_EQ(toCapitalized(QString()), QString());
  EXPECT_EQ(toCapitalized(QStringLiteral("hello World")), QStringLiteral("Hello World"));
}

TEST(ColourTest, Str2ColorHashesUnitsWithAlphaOnTop) {
  // An empty string hashes to 0, leaving just the alpha byte, which is 0xFF when no alpha is
  // passed.
  EXPECT_EQ(str2color(QString()).rgba(), 0xFF000000u);
  EXPECT_EQ(str2color(QString(), 0x80).rgba(), 0x80000000u);
  // h("ab") = 97 * 31 + 98 = 3105 = 0xC21; the mask keeps it.
  EXPECT_EQ(str2color(QStringLiteral("ab")).rgba(), 0xFF000C21u);
  // The 0x800000 bit is masked off.
  uint32_t h = 0;
  // Sixteen characters push the hash past 32 bits, so this loop needs the same wrapping uint32_t
  // arithmetic as the helper.
  for (QChar c : QStringLiteral("some longer name")) h = h * 31 + c.unicode();
  EXPECT_EQ(str2color(QStringLiteral("some longer name")).rgba(), (h & 0xFF7FFFu) | 0xFF000000u);
}

TEST(ColourTest, Str2Color2ByNameThenBySumAvoidingColoursInUse) {
  EXPECT_EQ(str2color2(QStringLiteral("RED")).rgba(), palette::red);
  EXPECT_EQ(str2color2(QStringLiteral("Pink")).rgba(), palette::pink200);
  EXPECT_EQ(str2color2(QStringLiteral("yellow")).rgba(), palette::yellow);
  // "A" = 65, 65 % 12 = 5: grey.
  EXPECT_EQ(str2color2(QStringLiteral("A")).rgba(), palette::grey);
  // "a" = 97 % 12 = 1: green, not the lower-cased "A".
  EXPECT_EQ(str2color2(QStringLiteral("a")).rgba(), palette::green);
  // Grey in use: the first free palette colour (red in use too: green).
  EXPECT_EQ(str2color2(QStringLiteral("A"), {palette::grey, palette::red}).rgba(), palette::green);
  const std::vector<uint32_t> all{palette::red,    palette::green,   palette::blue,   palette::orange,
                                  palette::purple, palette::grey,    palette::cyan,   palette::lime,
                                  palette::teal,   palette::pink200, palette::indigo, palette::brown};
  // With no free colour left the summed pick stands: 65 % 12 = 5, grey again.
  EXPECT_EQ(str2color2(QStringLiteral("A"), all).rgba(), palette::grey);
}

TEST(ColourTest, SvgColorAndDisabledTextColor) {
  EXPECT_EQ(svgColor(std::nullopt), std::nullopt);
  const auto filter = svgColor(QColor(1, 2, 3));
  // Ends the test here on an empty result, since the next lines dereference the optional.
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(filter->color, QColor(1, 2, 3));
  EXPECT_EQ(filter->mode, QPainter::CompositionMode_SourceIn);
  EXPECT_EQ(disabledTextColor(QColor(10, 20, 30), true), std::nullopt);
  EXPECT_EQ(disabledTextColor(std::nullopt, false), std::nullopt);
  EXPECT_EQ(disabledTextColor(QColor(10, 20, 30), false), QColor(10, 20, 30, 153));
}

TEST(GeometryTest, PointInRectIncludesEveryEdge) {
  const QRectF r(10, 20, 30, 40);  // right 40, bottom 60
  struct Case {
    QPointF p;
    bool in;
  };
  // The four corners and an inner point are in; the last three lie just beyond the left, right and
  // bottom edges.
  const Case cases[] = {{{10, 20}, true}, {{40, 60}, true},    {{40, 20}, true},     {{10, 60}, true},
                        {{25, 30}, true}, {{9.99, 30}, false}, {{40.01, 30}, false}, {{25, 60.5}, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(isPointInRect(c.p, r), c.in) << c.p.x() << "," << c.p.y();
  }
}

}  // namespace
}  // namespace ui
