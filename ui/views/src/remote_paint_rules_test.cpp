// The painting decisions as plain functions: filters, forms, blanks, the
// pointer shape and its scale, the remote cursor's place and the texture
// layout.
#include "ui/views/remote_paint_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <test_support/log_capture.hpp>

namespace ui {
namespace {

// Each side of a cut-off is probed: 0.0005 away from 1 still needs no filter while 1.002 does, and
// 10 stays medium while 12 is high. The enum values are compared through toString so that a
// failure prints their names.
TEST(RemotePaintRulesTest, FilterFollowsTheScale) {
  const struct {
    double scale;
    PaintFilter filter;
  } cases[] = {{1.0, PaintFilter::none},   {1.0005, PaintFilter::none}, {0.9995, PaintFilter::none},
               {1.002, PaintFilter::medium}, {0.5, PaintFilter::medium}, {10, PaintFilter::medium},
               {12, PaintFilter::high}};
  for (const auto& c : cases) {
    EXPECT_EQ(toString(paintFilterFor(c.scale)), toString(c.filter)) << c.scale;
  }
}

// Each refused row spoils a single argument and leaves the other two usable, so a failure points
// at the check that let it through.
TEST(RemotePaintRulesTest, UnusableGeometryIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(paintGeometryUsable(-20.5, 3000, 0.25));
  // Both ends of the int range have to pass, because painters truncate these offsets to whole
  // numbers; the 1e12 rows below lie well past that range.
  EXPECT_TRUE(paintGeometryUsable(std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 1));
  const struct {
    double x, y, scale;
  } refused[] = {{nan, 0, 1}, {0, nan, 1}, {inf, 0, 1},   {0, -inf, 1}, {1e12, 0, 1},
                 {0, -1e12, 1}, {0, 0, nan}, {0, 0, inf}, {0, 0, 0},   {0, 0, -2}};
  for (const auto& c : refused) {
    EXPECT_FALSE(paintGeometryUsable(c.x, c.y, c.scale)) << c.x << " " << c.y << " " << c.scale;
  }
}

TEST(RemotePaintRulesTest, FormTexturesAndBlank) {
  // An overflowing image scrolls with bars in the edge style; "scrollauto"
  // always takes the auto form, as does an image that fits.
  EXPECT_EQ(frameFormFor(true, ScrollStyle::scrolledge), FrameForm::scrollbar);
  // Two styles share the scroll bar form when the image overflows. The form depends on both
  // arguments, so a style that asks for bars still yields autoScroll once the image fits.
  EXPECT_EQ(frameFormFor(true, ScrollStyle::scrollbar), FrameForm::scrollbar);
  EXPECT_EQ(frameFormFor(true, ScrollStyle::scrollauto), FrameForm::autoScroll);
  EXPECT_EQ(frameFormFor(false, ScrollStyle::scrolledge), FrameForm::autoScroll);

  EXPECT_TRUE(usesTextureRender(false, -1));  // every display at once
  EXPECT_TRUE(usesTextureRender(true, 0));
  EXPECT_FALSE(usesTextureRender(false, 1));

  EXPECT_EQ(crossBlankFor(1000, 899), 50);  // 101 short: 50 before
  // An exact fit is a blank of zero, which is not the same answer as no blank:
  // CrossScrollbars::place hides the bar for zero and shows it for nullopt.
  EXPECT_EQ(crossBlankFor(1000, 1000), 0);
  // Half a pixel of overflow is enough to count as not fitting. A NaN extent gives the same
  // answer, which is why place checks for unusable sizes before it asks.
  EXPECT_EQ(crossBlankFor(1000, 1000.5), std::nullopt);
  EXPECT_EQ(crossBlankFor(std::numeric_limits<double>::quiet_NaN(), 10), std::nullopt);
}

TEST(RemotePaintRulesTest, DisplayScalesAndFactors) {
  const std::vector<Display> hidpi{Display{0, 0, 2560, 1440, false, -1, -1, 2.0}};
  const std::vector<Display> low{Display{0, 0, 1280, 720, false, -1, -1, 0.5}};
  EXPECT_DOUBLE_EQ(effectiveDisplayScale(low.front()), 1);  // at most 1 counts as 1
  // A Linux peer's paint scale is divided by the display's scale, 1.5 / 2 = 0.75. With no
  // displays, or with a Windows peer, the 1.5 comes back unchanged.
  EXPECT_DOUBLE_EQ(imagePaintScale(QStringLiteral("Linux"), hidpi, 1.5), 0.75);
  EXPECT_DOUBLE_EQ(imagePaintScale(QStringLiteral("Linux"), {}, 1.5), 1.5);
  EXPECT_DOUBLE_EQ(imagePaintScale(QStringLiteral("Windows"), hidpi, 1.5), 1.5);
  // The same factor 3 goes both ways over a scale-2 display: multiplied for the Mac peer, 3 × 2 =
  // 6, and divided for the Linux one, 3 / 2 = 1.5. A true last argument leaves the Linux factor at
  // 3.
  EXPECT_DOUBLE_EQ(displayFactor(3, QStringLiteral("Mac OS"), hidpi, false), 6);
  EXPECT_DOUBLE_EQ(displayFactor(3, QStringLiteral("Linux"), hidpi, false), 1.5);
  EXPECT_DOUBLE_EQ(displayFactor(3, QStringLiteral("Linux"), hidpi, true), 3);
  EXPECT_DOUBLE_EQ(displayFactor(3, QStringLiteral("Windows"), hidpi, false), 3);
  // An empty display list has to be handled before its first element is read; the factor then
  // stays as given.
  EXPECT_DOUBLE_EQ(displayFactor(3, QStringLiteral("Mac OS"), {}, false), 3);
}

TEST(RemotePaintRulesTest, DesktopCursorScale) {
  const std::vector<Display> two{Display{0, 0, 1920, 1080, false, -1, -1, 1.0},
                                 Display{1920, 0, 2560, 1440, false, -1, -1, 2.0}};
  // Rows using this list carry a hovered scale of 1, so a result divided by 2 shows that the scale
  // came from the display shown and not from the hovered one.
  const std::vector<Display> hidpi{two[1]};
  struct CursorScaleCase {
    const char* name;
    CursorScaleInput in;
    double want;
  };
  const auto make = [](bool zoom, const char* platform, const char* style, double s, double ratio, bool all,
                       double hovered, std::vector<Display> shown) {
    CursorScaleInput in;
    in.zoomCursor = zoom;
    in.platform = QString::fromLatin1(platform);
    in.viewStyle = QString::fromLatin1(style);
    in.canvasScale = s;
    in.devicePixelRatio = ratio;
    in.allDisplays = all;
    in.hoveredDisplayScale = hovered;
    in.shown = std::move(shown);
    return in;
  };
  // With all displays of a Linux peer the hovered scale divides: unzoomed 1 / (1 × 2) = 0.5 and
  // zoomed 0.8 / (1 × 2) = 0.4. In the original style the canvas scale drops out even when zoomed,
  // leaving 1 / (2 × 2) = 0.25. With one display shown, 1.5 / 2 = 0.75 when zoomed.
  const CursorScaleCase cases[] = {
      {"linux all displays over a scale-2 display", make(false, "Linux", "adaptive", 0.8, 1, true, 2, two), 0.5},
      {"linux all displays zoomed", make(true, "Linux", "adaptive", 0.8, 1, true, 2, two), 0.4},
      {"linux all displays zoomed but original", make(true, "Linux", "original", 0.8, 2, true, 2, two), 0.25},
      {"mac adaptive without zoom", make(false, "Mac OS", "adaptive", 3, 2, false, 1, hidpi), 1},
      {"mac custom without zoom", make(false, "Mac OS", "custom", 3, 2, false, 1, hidpi), 1},
      {"mac original without zoom", make(false, "Mac OS", "original", 3, 2, false, 1, hidpi), 1},
      {"mac zoomed", make(true, "Mac OS", "adaptive", 0.5, 1, false, 1, hidpi), 1},
      {"linux one display zoomed", make(true, "Linux", "adaptive", 1.5, 1, false, 1, hidpi), 0.75},
      {"linux one display unzoomed", make(false, "Linux", "adaptive", 1.5, 2, false, 1, hidpi), 0.25},
      {"windows zoomed", make(true, "Windows", "adaptive", 0.5, 2, false, 1, hidpi), 0.5},
      {"windows unzoomed", make(false, "Windows", "adaptive", 0.5, 2, false, 1, hidpi), 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(desktopCursorScale(c.in), c.want) << c.name;
  }
}

TEST(RemotePaintRulesTest, PointerShapeFirstRuleWins) {
  struct PointerShapeCase {
    const char* name;
    PointerShapeInput in;
    PointerShape want;
  };
  const auto make = [](bool over, bool embedded, bool relative, bool keyboard, bool qor, bool moved) {
    return PointerShapeInput{over, embedded, relative, keyboard, qor, moved};
  };
  // Several rows set more than one flag on purpose, to pin the order of the rules. Being off the
  // image beats everything else set in the first row, and a disabled keyboard beats both the
  // marker and a moved remote cursor.
  const PointerShapeCase cases[] = {
      {"not over the image", make(false, true, true, false, true, true), PointerShape::deferred},
      {"cursor embedded", make(true, true, false, false, false, false), PointerShape::none},
      {"relative mouse", make(true, false, true, false, false, false), PointerShape::none},
      {"keyboard disabled", make(true, false, false, false, true, true), PointerShape::forbidden},
      {"peer marker", make(true, false, false, true, true, false), PointerShape::none},
      {"remote cursor moved", make(true, false, false, true, false, true), PointerShape::none},
      {"the cursor", make(true, false, false, true, false, false), PointerShape::cursor},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toString(pointerShapeFor(c.in)), toString(c.want)) << c.name;
  }
  // The same marker hides the painted remote cursor.
  EXPECT_TRUE(remoteCursorLayerShown(false, true, true, false));
  // Starting from the call that shows the layer, these four lines flip one argument each, so every
  // argument is able to hide it alone.
  EXPECT_FALSE(remoteCursorLayerShown(false, true, true, true));
  EXPECT_FALSE(remoteCursorLayerShown(true, true, true, false));
  EXPECT_FALSE(remoteCursorLayerShown(false, false, true, false));
  EXPECT_FALSE(remoteCursorLayerShown(false, true, false, false));
  std::map<std::string, Json> additions;
  EXPECT_FALSE(_qorImlecIsaretiVar(additions));
  // A key that is present but null counts as absent, the same as a missing key.
  additions["qor_imlec_isareti"] = nullptr;
  EXPECT_FALSE(_qorImlecIsaretiVar(additions));
  // The marker is judged by its presence and not by its truth: false and zero switch it on as
  // well.
  for (const Json& value : {Json(false), Json(""), Json(0), Json::object()}) {
    additions["qor_imlec_isareti"] = value;
    EXPECT_TRUE(_qorImlecIsaretiVar(additions)) << value.dump();
  }
}

TEST(RemotePaintRulesTest, RemoteCursorPlacement) {
  CursorPaintInput in;
  in.hotX = 4;
  in.hotY = 6;
  in.x = 1100;
  in.y = 700;
  in.originX = 1000;
  in.originY = 500;
  in.canvasX = 30;
  in.canvasY = -40;
  in.scale = 2;
  in.viewStyle = QStringLiteral("adaptive");
  // Unzoomed: at scale 1, the offset scaled and the canvas added.
  EXPECT_EQ(cursorPaintPlacement(in), (ImagePlacement{96 * 2 + 30, 194 * 2 - 40, 1}));
  // Zoomed: at scale s, the canvas divided by s.
  in.zoomCursor = true;
  // The painter multiplies offsets by the scale, so the canvas part is divided first: 30 / 2 = 15
  // and -40 / 2 = -20.
  EXPECT_EQ(cursorPaintPlacement(in), (ImagePlacement{96 + 15, 194 - 20, 2}));
  // The original view with scroll bars: a negative canvas offset comes from
  // the scroll percentages over the displays' rectangle.
  in.zoomCursor = false;
  in.viewStyle = QStringLiteral("original");
  in.scrollStyle = ScrollStyle::scrollbar;
  in.rect = DisplayRect{0, 0, 1920, 1080};
  in.scrollPercentX = 0.25;
  in.scrollPercentY = 0.5;
  // The canvas x of 30 is not negative, so it is used as it stands and the x percentage is
  // ignored. The y of -40 is replaced by the scrolled distance 1080 × 2 × 0.5 = 1080, which gives
  // 194 - 540 = -346. The scale is 2 although zooming is off, because the style is original.
  EXPECT_EQ(cursorPaintPlacement(in), (ImagePlacement{96 + 15, 194 - 1080 * 2 * 0.5 / 2, 2}));
  // The scroll percentages mean nothing without a rectangle to apply them to, so no placement
  // comes back and the case is logged once.
  in.rect.reset();
  test_support::LogCapture logs;
  EXPECT_EQ(cursorPaintPlacement(in), std::nullopt);
  EXPECT_EQ(logs.count_containing("unreachable! The displays rect is null."), 1u);
  // Without scroll bars the rectangle is not needed.
  in.scrollStyle = ScrollStyle::scrollauto;
  EXPECT_EQ(cursorPaintPlacement(in), (ImagePlacement{96 + 15, 194 - 20, 2}));
}

TEST(RemotePaintRulesTest, TextureLayoutOfTwoDisplays) {
  TextureLayoutInput in;
  in.shown = {Display{-1920, 0, 1920, 1080, false, -1, -1, 1.0}, Display{0, 100, 2560, 1440, false, -1, -1, 2.0}};
  in.rect = DisplayRect{-1920, 0, 1280, 1540};
  in.allDisplays = true;
  in.currentDisplay = -1;
  in.offset = QPointF(10, 20);
  in.scale = 0.5;
  // (D.x − R.left) × s + o; size D × s.
  std::vector<TexturePlacement> out = textureLayout(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].textureIndex, 0);
  // The first display sits at the rectangle's left edge, so it lands on the offset itself. The
  // second starts at (0 + 1920) × 0.5 + 10 = 970 and 100 × 0.5 + 20 = 70.
  EXPECT_EQ(out[0].rect, QRectF(10, 20, 960, 540));
  EXPECT_EQ(out[1].textureIndex, 1);
  EXPECT_EQ(out[1].rect, QRectF(970, 70, 1280, 720));
  EXPECT_TRUE(out[1].filtered);
  // A Linux peer: the size is D × s ÷ D.scale.
  in.linuxPeer = true;
  in.oneToOne = true;
  out = textureLayout(in);
  EXPECT_EQ(out[0].rect, QRectF(10, 20, 960, 540));
  // Only the size is divided by the display's scale, 1280 / 2 = 640 and 720 / 2 = 360; the
  // position stays where it was.
  EXPECT_EQ(out[1].rect, QRectF(970, 70, 640, 360));
  EXPECT_FALSE(out[1].filtered);
  // One display shown: its control is the current display's.
  in.allDisplays = false;
  in.currentDisplay = 1;
  // The list now has one entry, at position 0, while the texture index expected below is 1. The
  // index therefore has to come from currentDisplay and not from the place in the list.
  in.shown = {in.shown[1]};
  out = textureLayout(in);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].textureIndex, 1);
  // Without the displays' rectangle nothing is placed.
  in.rect.reset();
  EXPECT_TRUE(textureLayout(in).empty());
}

}  // namespace
}  // namespace ui
