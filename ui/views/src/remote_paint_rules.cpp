/*
 * Holds the decisions behind painting a remote screen and its cursor as functions of their
 * arguments, with no widget or shared state. They pick filters, scroll form and pointer shape, and
 * work out the scale and position of images, textures and the cursor. Display scales go through
 * one helper, so values of 1 or less count as 1. Where a size can't be computed, the result is an
 * empty optional or list.
 */
#include "ui/views/remote_paint_rules.hpp"

#include <zyk_common/log.hpp>

#include <cmath>
#include <limits>

namespace ui {
namespace {

const zyk_common::log::Target kRemotePaintRulesLog{"ui::views"};

bool remotePaintIsLinux(const QString& platform) { return platform == u"Linux"; }
bool remotePaintIsMac(const QString& platform) { return platform == u"Mac OS"; }

}  // namespace

QString toString(PaintFilter filter) {
  switch (filter) {
    case PaintFilter::none:
      return QStringLiteral("none");
    case PaintFilter::medium:
      return QStringLiteral("medium");
    case PaintFilter::high:
      return QStringLiteral("high");
  }
  return {};
}

PaintFilter paintFilterFor(double scale) {
  // The tolerance absorbs rounding: 1.0005 counts as unscaled, 1.01 gets medium, and only scales
  // above 10 get high.
  if (std::abs(scale - 1) <= 0.001) return PaintFilter::none;
  return scale > 10 ? PaintFilter::high : PaintFilter::medium;
}

bool paintGeometryUsable(double x, double y, double scale) {
  constexpr double kMax = std::numeric_limits<int>::max();
  constexpr double kMin = std::numeric_limits<int>::min();
  // Rejects NaN and infinity as well as values outside the int range, which could not be converted
  // to int.
  const auto inRange = [](double v) { return std::isfinite(v) && v >= kMin && v <= kMax; };
  return inRange(x) && inRange(y) && inRange(scale) && scale > 0;
}

bool usesTextureRender(bool textureFlag, int currentDisplay) { return textureFlag || currentDisplay == -1; }

QString toString(FrameForm form) {
  return form == FrameForm::autoScroll ? QStringLiteral("autoScroll") : QStringLiteral("scrollbar");
}

FrameForm frameFormFor(bool imageOverflow, ScrollStyle style) {
  if (!imageOverflow || style == ScrollStyle::scrollauto) return FrameForm::autoScroll;
  return FrameForm::scrollbar;
}

std::optional<int> crossBlankFor(double view, double image) {
  // Written as a negated comparison so that NaN is turned away too. A view of 1001 and an image of
  // 800 give 100.5, floored to 100.
  if (!(view >= image) || !std::isfinite(view) || !std::isfinite(image)) return std::nullopt;
  const double blank = std::floor((view - image) / 2);
  if (blank > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(blank);
}

double effectiveDisplayScale(const Display& display) { return display.scale > 1 ? display.scale : 1.0; }

double imagePaintScale(const QString& platform, const std::vector<Display>& shown, double s) {
  // The first shown display stands for all of them: s = 1.5 with a display scale of 2 gives 0.75.
  if (remotePaintIsLinux(platform) && !shown.empty()) return s / effectiveDisplayScale(shown.front());
  return s;
}

// For x = 1 and a display scale of 2, Mac gives 2, Linux 0.5 and other platforms 1. With all
// displays shown there is no single scale to apply, so x is returned as it is.
double displayFactor(double x, const QString& platform, const std::vector<Display>& shown, bool allDisplays) {
  if (allDisplays || shown.empty()) return x;
  const double scale = effectiveDisplayScale(shown.front());
  if (remotePaintIsMac(platform)) return x * scale;
  if (remotePaintIsLinux(platform)) return x / scale;
  return x;
}

double desktopCursorScale(const CursorScaleInput& in) {
  const bool adaptiveOrCustom = in.viewStyle == u"adaptive" || in.viewStyle == u"custom";
  if (!in.zoomCursor && remotePaintIsMac(in.platform) && adaptiveOrCustom) return 1;
  const bool zoomed = in.zoomCursor && in.viewStyle != u"original";
  const double ratio = in.devicePixelRatio > 0 ? in.devicePixelRatio : 1.0;
  // With all displays shown, the scale of the display under the pointer is used. Without zoom, a
  // display scale of 2 and a pixel ratio of 1.25 give 1 / 2 / 1.25 = 0.4.
  if (remotePaintIsLinux(in.platform) && in.allDisplays) {
    const double d = in.hoveredDisplayScale > 1 ? in.hoveredDisplayScale : 1.0;
    return zoomed ? in.canvasScale / d : 1 / d / ratio;
  }
  if (zoomed) return displayFactor(in.canvasScale, in.platform, in.shown, in.allDisplays);
  return displayFactor(1, in.platform, in.shown, in.allDisplays) / ratio;
}

QString toString(PointerShape shape) {
  switch (shape) {
    case PointerShape::deferred:
      return QStringLiteral("deferred");
    case PointerShape::none:
      return QStringLiteral("none");
    case PointerShape::forbidden:
      return QStringLiteral("forbidden");
    case PointerShape::cursor:
      return QStringLiteral("cursor");
  }
  return {};
}

// The first matching rule wins: a pointer off the image is deferred whatever else is set, and a
// hidden cursor comes before the forbidden sign.
PointerShape pointerShapeFor(const PointerShapeInput& in) {
  if (!in.cursorOverImage) return PointerShape::deferred;
  if (in.cursorEmbedded || in.relativeMouseMode) return PointerShape::none;
  if (!in.keyboardEnabled) return PointerShape::forbidden;
  if (in.qorImlecIsareti || in.remoteCursorMoved) return PointerShape::none;
  return PointerShape::cursor;
}

bool _qorImlecIsaretiVar(const std::map<std::string, Json>& platformAdditions) {
  auto it = platformAdditions.find("qor_imlec_isareti");
  // An entry that is present but null counts as absent.
  return it != platformAdditions.end() && !it->second.is_null();
}

bool remoteCursorLayerShown(bool cursorEmbedded, bool showRemoteCursor, bool remoteCursorMoved,
                            bool qorImlecIsareti) {
  return !cursorEmbedded && showRemoteCursor && remoteCursorMoved && !qorImlecIsareti;
}

std::optional<ImagePlacement> cursorPaintPlacement(const CursorPaintInput& in) {
  double cx = in.canvasX;
  double cy = in.canvasY;
  const double s = in.scale;
  if (in.viewStyle == u"original" && in.scrollStyle == ScrollStyle::scrollbar) {
    if (!in.rect) {
      ZLOG_DEBUG(kRemotePaintRulesLog, "unreachable! The displays rect is null.");
      return std::nullopt;
    }
    // A negative offset means the image starts left of the view, so the scrollbar position sets it
    // instead: width 2000, scale 1 and 0.25 scrolled give -500. The same goes for y below.
    if (cx < 0) cx = -(in.rect->width() * s) * in.scrollPercentX;
    if (cy < 0) cy = -(in.rect->height() * s) * in.scrollPercentY;
  }
  const double dx = in.x - in.originX - in.hotX;
  const double dy = in.y - in.originY - in.hotY;
  // Here the position is in units of the scaled image: dx = 100, cx = 50 and s = 2 give 125, and
  // times 2 that is 250. The unscaled return below gives 250 directly.
  if (in.zoomCursor || in.viewStyle == u"original") return ImagePlacement{dx + cx / s, dy + cy / s, s};
  return ImagePlacement{dx * s + cx, dy * s + cy, 1};
}

std::vector<TexturePlacement> textureLayout(const TextureLayoutInput& in) {
  std::vector<TexturePlacement> out;
  if (!in.rect) return out;
  const double s = in.scale;
  for (std::size_t i = 0; i < in.shown.size(); ++i) {
    const Display& d = in.shown[i];
    TexturePlacement p;
    p.displayIndex = static_cast<int>(i);
    // With a single display chosen, the entry uses that display's texture, not its place in the
    // list.
    p.textureIndex = in.allDisplays ? static_cast<int>(i) : in.currentDisplay;
    // For a Linux peer only the size is divided by the display scale, not the position: s = 0.5,
    // scale 2 and width 3840 give 3840 * 0.25 = 960.
    const double e = in.linuxPeer ? s / effectiveDisplayScale(d) : s;
    p.rect = QRectF((d.x - in.rect->left) * s + in.offset.x(), (d.y - in.rect->top) * s + in.offset.y(),
                    d.width * e, d.height * e);
    p.filtered = !in.oneToOne;
    out.push_back(p);
  }
  return out;
}

}  // namespace ui
