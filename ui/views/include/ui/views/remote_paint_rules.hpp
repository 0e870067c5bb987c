#pragma once
// The decisions behind a remote screen's painting, as pure functions of the
// session's geometry: the filter for a scale, which form the frame view
// takes, where textures and the remote cursor go, which pointer shape the
// image shows and at which scale a custom pointer is made. The widgets of
// remote_paint_views.hpp read the models and call these.

#include <QPointF>
#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/core/json.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/peer_info.hpp"

namespace ui {

enum class PaintFilter { none, medium, high };
QString toString(PaintFilter filter);

// None within 0.001 of 1, high above 10, medium otherwise (Qt's raster
// engine draws medium and high alike: bilinear).
PaintFilter paintFilterFor(double scale);

// An offset and scale that can be truncated to pixels: finite, inside the
// int range, and a positive scale. Anything else draws nothing.
bool paintGeometryUsable(double x, double y, double scale);

// Host textures when the core asks for them or when every display is shown
// at once (`currentDisplay` -1); the decoded image otherwise.
bool usesTextureRender(bool textureFlag, int currentDisplay);

enum class FrameForm { autoScroll, scrollbar };
QString toString(FrameForm form);
FrameForm frameFormFor(bool imageOverflow, ScrollStyle style);

// The blank before a child of extent `image` in a view of extent `view`;
// none when the child overflows (it then scrolls).
std::optional<int> crossBlankFor(double view, double image);

// A display's scale; 1 or below counts as 1.
double effectiveDisplayScale(const Display& display);

// The image painter's scale: `s`, divided by the first shown display's scale
// for a Linux peer.
double imagePaintScale(const QString& platform, const std::vector<Display>& shown, double s);

// `x` in the peer's display units: times the first shown display's scale for
// a Mac peer, divided by it for a Linux peer, unchanged otherwise and when
// all or no displays are shown.
double displayFactor(double x, const QString& platform, const std::vector<Display>& shown, bool allDisplays);

struct CursorScaleInput {
  bool zoomCursor = false;
  QString platform;
  QString viewStyle;
  double canvasScale = 1;
  double devicePixelRatio = 1;
  bool allDisplays = false;
  // The scale of the display under the pointer (Linux peers, all displays).
  double hoveredDisplayScale = 1;
  std::vector<Display> shown;
};
// The scale a custom pointer is made at over the image.
double desktopCursorScale(const CursorScaleInput& in);

enum class PointerShape { deferred, none, forbidden, cursor };
QString toString(PointerShape shape);

struct PointerShapeInput {
  bool cursorOverImage = false;
  bool cursorEmbedded = false;
  bool relativeMouseMode = false;
  bool keyboardEnabled = true;
  bool qorImlecIsareti = false;
  bool remoteCursorMoved = false;
};
PointerShape pointerShapeFor(const PointerShapeInput& in);

// True when the peer's platform additions hold any value but null under
// "qor_imlec_isareti": the peer draws its own cursor marker.
bool _qorImlecIsaretiVar(const std::map<std::string, Json>& platformAdditions);

// Whether the page shows the remote-cursor layer: the peer does not draw
// the cursor into its frames, the remote cursor is to be shown and has
// moved, and the peer draws no marker of its own.
bool remoteCursorLayerShown(bool cursorEmbedded, bool showRemoteCursor, bool remoteCursorMoved,
                            bool qorImlecIsareti);

// Where an image painter draws: its offset in scaled coordinates and scale.
struct ImagePlacement {
  double x = 0;
  double y = 0;
  double scale = 1;
  friend bool operator==(const ImagePlacement&, const ImagePlacement&) = default;
};

struct CursorPaintInput {
  double hotX = 0;
  double hotY = 0;
  double x = 0;  // the cursor's remote position
  double y = 0;
  double originX = 0;  // origin of the shown displays
  double originY = 0;
  double canvasX = 0;
  double canvasY = 0;
  double scale = 1;
  QString viewStyle;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  std::optional<DisplayRect> rect;
  double scrollPercentX = 0;
  double scrollPercentY = 0;
  bool zoomCursor = false;
};
// None (with the debug line "unreachable! The displays rect is null.") when
// the original view in the scrollbar style has no display rectangle.
std::optional<ImagePlacement> cursorPaintPlacement(const CursorPaintInput& in);

struct TexturePlacement {
  int textureIndex = 0;  // the texture model's control
  int displayIndex = 0;  // in the shown displays
  QRectF rect;
  bool filtered = true;  // low filtering; none at one-to-one
};
struct TextureLayoutInput {
  std::vector<Display> shown;
  std::optional<DisplayRect> rect;
  bool allDisplays = false;
  int currentDisplay = 0;
  bool linuxPeer = false;
  QPointF offset;
  double scale = 1;
  bool oneToOne = false;
};
// Empty without a display rectangle.
std::vector<TexturePlacement> textureLayout(const TextureLayoutInput& in);

}  // namespace ui
