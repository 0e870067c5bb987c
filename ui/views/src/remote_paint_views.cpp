/*
 * Shows a remote session's picture, scroll bars and cursor as Qt widgets that follow the session's
 * models. Model notices reach ImagePaint::refresh, which measures one Frame and then moves the
 * existing widgets, or rebuilds them when the form or the render path changed. New image frames on
 * an unchanged path skip that and repaint directly. CursorPaint draws the remote cursor in a
 * widget of its own, and ViewStyleUpdater reports size changes back to the models from a timer.
 * The session is held by weak pointers, so a widget may outlive it and each entry point locks it
 * anew.
 */
#include "ui/views/remote_paint_views.hpp"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWindow>

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/first_frame.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_image_paint.hpp"
#include "ui/models/texture_model.hpp"
#include "ui/platform/render_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRemotePaintViewsLog{"ui::views"};

// The device rectangle an image painter covers, one pixel wider on each
// side for the smoothing filter; none when it draws nothing.
std::optional<QRect> remotePaintCoveredRect(const QImage& image, const ImagePlacement& at) {
  if (!paintGeometryUsable(at.x, at.y, at.scale)) return std::nullopt;
  // The offset is truncated before it is scaled, as in remotePaintWholePixels: an x of 10.7 at
  // scale 2 starts at 20 and not at 21.4.
  const double left = std::trunc(at.x) * at.scale;
  const double top = std::trunc(at.y) * at.scale;
  const QRectF r(left, top, image.width() * at.scale, image.height() * at.scale);
  // A usable offset plus a large scaled image can still end out of range, so the far corner is
  // checked too. It is already in device pixels, hence the scale of 1.
  if (!paintGeometryUsable(r.right(), r.bottom(), 1)) return std::nullopt;
  // toAlignedRect rounds outwards, so a partly touched pixel is included before the extra margin
  // is added.
  return r.toAlignedRect().adjusted(-1, -1, 1, 1);
}

// A widget rectangle; empty for sizes that do not fit a widget's int
// geometry (rounding them would be undefined).
QRect remotePaintRectOf(QPointF at, QSizeF size) {
  // 2 to the power 24 is one more than Qt's largest widget size, QWIDGETSIZE_MAX.
  constexpr double kLimit = 1 << 24;
  const auto fits = [&](double v) { return std::isfinite(v) && std::abs(v) < kLimit; };
  if (!fits(at.x()) || !fits(at.y()) || !fits(size.width()) || !fits(size.height())) return {};
  return QRectF(at, size).toAlignedRect();
}

// A cross scroll bar that is only its thumb: the widget's mask is the
// thumb's rounded rectangle, painted opaque grey. The track is no part of
// the bar, so what lies beneath shows there unblended and takes the
// pointer, and a repaint of the content beside the thumb never repaints
// the bar. The style gives the thumb's place and length.
class CrossScrollBar final : public QScrollBar {
 public:
  CrossScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

  // Runs after the thumb moved, grew or shrank.
  std::function<void()> onThumbMoved;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (thumb_.isEmpty()) return;
    QPainter p(this);
    // The whole rectangle is filled with square corners; the mask set in updateThumb cuts them
    // round.
    p.fillRect(thumb_, QColor(128, 128, 128));
  }
  // Qt calls this for value, range and step changes, and does so even while the bar's signals are
  // blocked. That keeps the thumb right during CrossScrollbars::place, which blocks them.
  void sliderChange(SliderChange change) override {
    QScrollBar::sliderChange(change);
    updateThumb();
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollBar::resizeEvent(event);
    updateThumb();
  }

 private:
  void updateThumb() {
    QStyleOptionSlider option;
    initStyleOption(&option);
    constexpr int kInset = 2;
    QRect thumb = style()
                      ->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this)
                      .adjusted(kInset, kInset, -kInset, -kInset);
    // The inset can turn a thin thumb inside out: 3 pixels less 2 on each side leaves -1. Such
    // rectangles become one plain empty value, so the comparison below treats them all alike.
    if (!thumb.isValid()) thumb = QRect();
    // The flag matters on the first call: an empty thumb equals the initial thumb_, yet the mask
    // has still to be set once.
    if (thumb == thumb_ && mask_) return;
    thumb_ = thumb;
    mask_ = true;
    if (thumb.isEmpty()) {
      // An empty region would lift the mask: a spot outside the bar keeps
      // the whole bar out of painting and of the pointer's way.
      setMask(QRegion(-1, -1, 1, 1));
    } else {
      QPainterPath path;
      // The radius is at most half the shorter side, so a thumb 6 pixels thick gets 3 instead of
      // 4.
      const double radius = std::min(4.0, std::min(thumb.width(), thumb.height()) / 2.0);
      path.addRoundedRect(QRectF(thumb), radius, radius);
      // Rounding the path to whole points may spill over the edge. Cutting the region back to the
      // thumb keeps the mask inside the area that paintEvent fills.
      setMask(QRegion(path.toFillPolygon().toPolygon()) & QRegion(thumb));
    }
    // This comes after setMask because CrossScrollbars::updateContentRegion reads the bar's mask.
    if (onThumbMoved) onThumbMoved();
  }

  QRect thumb_;
  bool mask_ = false;
};

// The pixels of an area of `size` that the painter's image covers whole;
// empty when it draws nothing there.
QRect remotePaintWholePixels(const ImagePainter& painter, QSize size) {
  const QImage* image = painter.image();
  if (image == nullptr || image->isNull() || size.isEmpty()) return {};
  const double s = painter.scale();
  if (!paintGeometryUsable(painter.x(), painter.y(), s)) return {};
  // The near edges round up and the far edges round down, so a pixel the image covers in part is
  // left out. With x 3, an image 5 wide and scale 1.5, the image spans 4.5 to 12 and the whole
  // pixels are 5 to 11.
  const double left = std::ceil(std::max(0.0, std::trunc(painter.x()) * s));
  const double top = std::ceil(std::max(0.0, std::trunc(painter.y()) * s));
  const double right = std::floor(std::min<double>(size.width(), (std::trunc(painter.x()) + image->width()) * s));
  const double bottom =
      std::floor(std::min<double>(size.height(), (std::trunc(painter.y()) + image->height()) * s));
  // An image lying wholly outside the area ends up with its edges crossed or equal.
  if (!(left < right) || !(top < bottom)) return {};
  // A QRect built from two points includes both of them, hence the 1 taken off the far edges.
  return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
               QPoint(static_cast<int>(right) - 1, static_cast<int>(bottom) - 1));
}

// Fills `area` but for its part inside `covered`.
void remotePaintFillAround(QPainter& p, const QRect& area, const QRect& covered, const QColor& colour) {
  const QRect inner = area & covered;
  if (inner.isEmpty()) {
    p.fillRect(area, colour);
    return;
  }
  // The top and bottom bands take the full width and the side bands just the inner height, so no
  // pixel is filled twice. For a 100 by 100 area with an 80 by 80 hole in its middle that is two
  // bands of 100 by 10 and two of 10 by 80.
  if (inner.top() > area.top())
    p.fillRect(QRect(area.left(), area.top(), area.width(), inner.top() - area.top()), colour);
  // QRect::bottom and right name the last pixel inside, so the next band starts one further on.
  if (inner.bottom() < area.bottom())
    p.fillRect(QRect(area.left(), inner.bottom() + 1, area.width(), area.bottom() - inner.bottom()), colour);
  if (inner.left() > area.left())
    p.fillRect(QRect(area.left(), inner.top(), inner.left() - area.left(), inner.height()), colour);
  if (inner.right() < area.right())
    p.fillRect(QRect(inner.right() + 1, inner.top(), area.right() - inner.right(), inner.height()), colour);
}

}  // namespace

// ------------------------------------------------------------ ImagePainter

void ImagePainter::paint(QPainter& painter, QSizeF size) const {
  if (image_ == nullptr || image_->isNull() || size.isEmpty()) return;
  // Truncating a non-finite or out-of-range offset is undefined: draw
  // nothing then.
  if (!paintGeometryUsable(x_, y_, scale_)) return;
  paintRemoteImage(painter, *image_, x_, y_, scale_);
}

ImagePainterView::ImagePainterView(Source source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Without a background the picture may leave parts of the view unpainted, and Qt has to paint
  // what lies behind first.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  // The host's screenshot hook waits while this is set: until the view
  // has painted a picture.
  setProperty(app::kFirstFramePendingProperty, static_cast<bool>(source_));
}

void ImagePainterView::setBackground(const QColor& colour) {
  background_ = colour;
  // With a background set, paintEvent covers every requested pixel while source or no source
  // answers, so Qt may skip painting what is behind.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  update();
}

void ImagePainterView::paintEvent(QPaintEvent* event) {
  ++paints_;
  // The source is asked again at each paint, so the latest image and placement are used without
  // being stored here.
  const std::optional<ImagePainter> painter = source_ ? source_() : std::nullopt;
  if (!painter && !background_) return;
  QPainter p(this);
  if (background_) {
    // The background is left out just where the image covers whole pixels. Pixels on the image's
    // edge get it first, so that a partly covered one blends with the background and not with old
    // content.
    const QRect covered = painter ? remotePaintWholePixels(*painter, size()) : QRect();
    for (const QRect& area : event->region()) remotePaintFillAround(p, area, covered, *background_);
  }
  if (!painter) return;
  const QRegion& dirty = event->region();
  if (dirty.rectCount() <= 1) {
    painter->paint(p, QSizeF(size()));
  } else {
    // Drawn rectangle by rectangle: the painter copies the image straight
    // into a rectangular clip, while a clip of many rectangles (the area
    // beside scroll-bar thumbs) takes its slow per-span path.
    for (const QRect& area : dirty) {
      p.setClipRect(area);
      painter->paint(p, QSizeF(size()));
    }
  }
  // A paint that had only a background to show does not count as the first frame; the flag drops
  // once a real image has been handed to the painter.
  if (painter->image() != nullptr && !painter->image()->isNull() &&
      property(app::kFirstFramePendingProperty).toBool()) {
    setProperty(app::kFirstFramePendingProperty, false);
  }
}

// ------------------------------------------------------- texture controls

TextureControlView::TextureControlView(std::weak_ptr<FFI> ffi, int textureIndex, bool filtered, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), textureIndex_(textureIndex), filtered_(filtered) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  if (auto f = ffi_.lock()) {
    TextureControl& control = f->textureModel->ensureControl(textureIndex_);
    // The callback captures this view, so the subscription is kept as a member and does not
    // outlast it by design of ownership.
    idChanged_ = control.textureId.listen([this] { update(); });
  }
}

void TextureControlView::setFiltered(bool filtered) {
  if (filtered_ == filtered) return;
  filtered_ = filtered;
  update();
}

void TextureControlView::paintEvent(QPaintEvent*) {
  auto f = ffi_.lock();
  if (!f) return;
  // The control is looked up at each paint instead of being kept from the constructor, so one that
  // has left the model simply paints nothing.
  auto it = f->textureModel->controls.find(textureIndex_);
  if (it == f->textureModel->controls.end()) return;
  const QImage* image = f->ctx().textures().textureImage(it->second->textureId.get());
  if (image == nullptr || image->isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform, filtered_);
  // The texture is stretched over the whole widget. The scale is therefore the one built into the
  // geometry that setPlacements gave it, and no offset is applied here.
  p.drawImage(QRectF(rect()), *image);
}

TextureLayoutView::TextureLayoutView(std::weak_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextureLayoutView::setPlacements(const std::vector<TexturePlacement>& placements) {
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const TexturePlacement& p = placements[i];
    // A control view is tied to its texture index for life, so a slot is reused just when the
    // index matches. Otherwise the view is replaced in the same slot, which keeps views_ in step
    // with the placements.
    if (i >= views_.size() || views_[i].isNull() || views_[i]->textureIndex() != p.textureIndex) {
      if (i < views_.size() && !views_[i].isNull()) delete views_[i].data();
      auto* view = new TextureControlView(ffi_, p.textureIndex, p.filtered, this);
      if (i < views_.size()) {
        views_[i] = view;
      } else {
        views_.emplace_back(view);
      }
      // A child added to a parent that is already visible stays hidden until it is shown.
      view->show();
    }
    views_[i]->setFiltered(p.filtered);
    views_[i]->setGeometry(remotePaintRectOf(p.rect.topLeft(), p.rect.size()));
  }
  while (views_.size() > placements.size()) {
    delete views_.back().data();
    views_.pop_back();
  }
  // The placements are kept because ImagePaint::hoverAt uses them to find the display under the
  // pointer.
  placements_ = placements;
}

std::vector<TextureControlView*> TextureLayoutView::controls() const {
  std::vector<TextureControlView*> out;
  for (const auto& v : views_) {
    if (!v.isNull()) out.push_back(v.data());
  }
  return out;
}

// -------------------------------------------------------- cross scrollbars

CrossScrollbars::CrossScrollbars(std::weak_ptr<FFI> ffi, QWidget* child, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), child_(child), horizontal_(new CrossScrollBar(Qt::Horizontal, this)),
      vertical_(new CrossScrollBar(Qt::Vertical, this)) {
  setObjectName(QStringLiteral("crossScrollbars"));
  horizontal_->setObjectName(QStringLiteral("crossScrollbarHorizontal"));
  vertical_->setObjectName(QStringLiteral("crossScrollbarVertical"));
  if (child_) child_->setParent(this);
  // The style sheet gives the thumb's geometry only: no arrow buttons, a
  // 24 px minimum. The thumb stays visible while the direction overflows
  // (no fading).
  const QString style = QStringLiteral(
      "QScrollBar { background: transparent; border: none; margin: 0; }"
      "QScrollBar::handle:horizontal { min-width: 24px; }"
      "QScrollBar::handle:vertical { min-height: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
  for (QScrollBar* bar : {horizontal_, vertical_}) {
    bar->setStyleSheet(style);
    // Hidden is more than a starting look: place and updateContentRegion read isHidden as "this
    // direction does not scroll".
    bar->hide();
    // The bars are held as plain QScrollBar pointers, but both were made as CrossScrollBar in the
    // initialiser list, which makes this cast valid.
    static_cast<CrossScrollBar*>(bar)->onThumbMoved = [this] { updateContentRegion(); };
    connect(bar, &QScrollBar::valueChanged, this, [this] { scrolled(); });
  }
  if (CanvasModel* canvas = this->canvas()) {
    // Fresh controllers drop any position or range left by earlier scroll bars.
    canvas->horizontal = CanvasScrollController{};
    canvas->vertical = CanvasScrollController{};
    // A jump asked for by the model goes through the bar, which clamps it to its range and then
    // reports back through valueChanged to scrolled. The model keeps this callback, so the bar is
    // held by a QPointer in case it goes first.
    canvas->horizontal.onJump = [bar = QPointer<QScrollBar>(horizontal_)](double v) {
      if (bar) bar->setValue(static_cast<int>(std::lround(v)));
    };
    canvas->vertical.onJump = [bar = QPointer<QScrollBar>(vertical_)](double v) {
      if (bar) bar->setValue(static_cast<int>(std::lround(v)));
    };
  }
}

CrossScrollbars::~CrossScrollbars() { release(); }

// ImagePaint::rebuild calls this before it makes new scroll bars, since the old ones are deleted
// later. Without the released_ flag the late destructor would clear the controllers that the new
// ones had installed by then.
void CrossScrollbars::release() {
  if (released_) return;
  released_ = true;
  if (CanvasModel* canvas = this->canvas()) {
    canvas->horizontal = CanvasScrollController{};
    canvas->vertical = CanvasScrollController{};
  }
}

CanvasModel* CrossScrollbars::canvas() const {
  auto f = ffi_.lock();
  return f ? f->canvasModel.get() : nullptr;
}

void CrossScrollbars::setSizes(QSizeF view, QSizeF image) {
  view_ = view;
  image_ = image;
  place();
}

// A resize alone places with the sizes set last; ImagePaint::place follows its setGeometry with
// setSizes to bring in the new ones.
void CrossScrollbars::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void CrossScrollbars::place() {
  CanvasModel* canvas = this->canvas();
  if (!child_ || canvas == nullptr || released_) return;
  // Returns how far the content is scrolled, or minus the blank when it fits, since the child is
  // placed at the negated result. A view of 1000 with an image of 899 returns -50 and puts the
  // child at 50.
  const auto axis = [](QScrollBar* bar, CanvasScrollController& controller, double view, double image) {
    constexpr double kLimit = 1 << 24;
    // Unusable sizes are treated as an image that fits with no blank, which keeps them away from
    // the conversions to int below.
    const bool usable = std::abs(view) < kLimit && std::abs(image) < kLimit;  // NaN compares false
    const std::optional<int> blank = usable ? crossBlankFor(view, image) : std::optional<int>(0);
    if (blank) {
      // The scroll state is reset while the jump callback is carried over, so the model can still
      // reach the bar when the image overflows again.
      controller = CanvasScrollController{false, 0, 0, 0, controller.onJump};
      bar->hide();
      // Emptying the range moves the value to 0. Unblocked, that would run scrolled in the middle
      // of placing.
      QSignalBlocker block(bar);
      bar->setRange(0, 0);
      return -*blank;
    }
    // Rounded up so that the last fraction of a pixel can be reached: an image of 1300.4 in a view
    // of 1000 scrolls to 301.
    const int max = static_cast<int>(std::ceil(image - view));
    {
      // The old position is kept where it still fits. A bar at 250 whose range shrinks to 200 ends
      // at 200, and the controller is told below instead of through the signal.
      QSignalBlocker block(bar);
      bar->setRange(0, max);
      bar->setPageStep(static_cast<int>(view));
      bar->setValue(std::min(bar->value(), max));
    }
    controller.attached = true;
    controller.maxPosition = max;
    controller.viewport = view;
    controller.position = bar->value();
    bar->show();
    return bar->value();
  };
  const int x = axis(horizontal_, canvas->horizontal, view_.width(), image_.width());
  const int y = axis(vertical_, canvas->vertical, view_.height(), image_.height());
  const QRect childRect = remotePaintRectOf(QPointF(-x, -y), image_);
  child_->setGeometry(childRect);
  const int w = width();
  const int h = height();
  // isHidden is asked and not isVisible, which would be false for both bars while this widget
  // itself is not yet shown. When both scroll, each bar stops short of the corner by the other's
  // thickness.
  const bool both = !horizontal_->isHidden() && !vertical_->isHidden();
  horizontal_->setGeometry(0, h - kThickness, both ? w - kThickness : w, kThickness);
  vertical_->setGeometry(w - kThickness, 0, kThickness, both ? h - kThickness : h);
  // The child became a child of this widget after the bars did and would otherwise lie above them.
  horizontal_->raise();
  vertical_->raise();
  // The visible region depends on the final geometry of child and bars, and the percentages on
  // both controllers, so these two steps come last.
  updateContentRegion();
  canvas->updateScrollPercent();
}

void CrossScrollbars::scrolled() {
  CanvasModel* canvas = this->canvas();
  if (!child_ || canvas == nullptr || released_) return;
  if (canvas->horizontal.attached) canvas->horizontal.position = horizontal_->value();
  if (canvas->vertical.attached) canvas->vertical.position = vertical_->value();
  // A direction that does not scroll keeps its centring blank, worked out as in place; using 0
  // would push the content to the edge as soon as the other bar moved.
  const int x = canvas->horizontal.attached ? horizontal_->value()
                                            : -crossBlankFor(view_.width(), image_.width()).value_or(0);
  const int y = canvas->vertical.attached ? vertical_->value()
                                          : -crossBlankFor(view_.height(), image_.height()).value_or(0);
  child_->move(-x, -y);
  // The region is held in the child's coordinates, so moving the child changes it even where the
  // visible area stays the same.
  updateContentRegion();
  canvas->updateScrollPercent();
}

void CrossScrollbars::updateContentRegion() {
  if (!child_) {
    contentRegion_ = QRegion();
    return;
  }
  // In the child's coordinates: what of it shows, less the thumbs.
  QRegion region(rect() & child_->geometry());
  for (QScrollBar* bar : {horizontal_, vertical_}) {
    // A bar's mask is in the bar's own coordinates, so it is shifted to this widget's before it is
    // taken away. The track is not in the mask and stays part of the content.
    if (!bar->isHidden()) region -= bar->mask().translated(bar->pos());
  }
  // With the child at x -50, the view's left edge becomes 50 in the child's coordinates.
  region.translate(-child_->pos());
  contentRegion_ = region;
}

void CrossScrollbars::updateContent(QWidget* painted) {
  if (!child_ || painted == nullptr || contentRegion_.isEmpty()) return;
  // The painted view itself is marked: an opaque one would be left out of
  // a repaint of its parent.
  const QPoint offset = painted == child_ ? QPoint() : painted->mapTo(child_.data(), QPoint());
  if (offset.isNull()) {
    painted->update(contentRegion_);
  } else {
    // A painted view at x 5 inside the child needs the region moved 5 to the left to mark the same
    // pixels.
    painted->update(contentRegion_.translated(-offset));
  }
}

// -------------------------------------------------------------- ImagePaint

struct ImagePaint::Frame {
  FrameForm form = FrameForm::autoScroll;
  bool textures = false;
  QSizeF view;
  QSizeF image;  // the scrollbar form's image size
  // The canvas scale, which sizes the scrolled content and the textures. The image painter uses
  // imageScale instead, which can differ: 1.5 over a Linux peer's scale-2 display becomes 0.75.
  double scale = 1;
  double imageScale = 1;  // s′
  double canvasX = 0;
  double canvasY = 0;
  bool noDisplay = false;  // the current display is out of range
  // Filled on the texture path alone; an empty list removes the texture controls.
  std::vector<TexturePlacement> placements;
};

ImagePaint::ImagePaint(std::weak_ptr<FFI> ffi, Observable<bool>& zoomCursor, Observable<bool>& cursorOverImage,
                       Observable<bool>& keyboardEnabled, Observable<bool>& remoteCursorMoved,
                       ListenerBuilder listenerBuilder, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), zoomCursor_(zoomCursor), cursorOverImage_(cursorOverImage),
      keyboardEnabled_(keyboardEnabled), remoteCursorMoved_(remoteCursorMoved),
      listenerBuilder_(std::move(listenerBuilder)) {
  setObjectName(QStringLiteral("imagePaint"));
  auto f = ffi_.lock();
  if (!f) return;
  // Notices bound to this change the pointer alone, so they skip measuring and placing.
  const auto shapeOnly = [this] { updatePointerShape(); };
  subscriptions_.push_back(f->canvasModel->listen([this] { refresh(); }));
  subscriptions_.push_back(f->canvasModel->imageOverflow.listen([this] { refresh(); }));
  subscriptions_.push_back(f->ffiModel->changed.listen([this] { refresh(); }));
  subscriptions_.push_back(f->imageModel->listen([this] {
    auto session = ffi_.lock();
    if (!session) return;
    // The core may switch between textures and images at any frame.
    if (usesTextureRender(session->imageModel->useTextureRender(), session->ffiModel->pi.currentDisplay) !=
        textures_) {
      refresh();
    } else if (scrollbars_ && imageView_) {
      // A frame: the image beside the thumbs.
      scrollbars_->updateContent(imageView_);
    } else if (imageView_) {
      // On the texture path nothing is done for a frame: each TextureControlView repaints when its
      // own texture id changes.
      imageView_->update();
    }
  }));
  subscriptions_.push_back(f->cursorModel->listen(shapeOnly));
  subscriptions_.push_back(f->inputModel->relativeMouseMode.listen(shapeOnly));
  subscriptions_.push_back(zoomCursor_.listen(shapeOnly));
  subscriptions_.push_back(cursorOverImage_.listen(shapeOnly));
  subscriptions_.push_back(keyboardEnabled_.listen(shapeOnly));
  subscriptions_.push_back(remoteCursorMoved_.listen(shapeOnly));
  // hoverAt sets this scale, so moving between displays of different scales rebuilds the pointer.
  subscriptions_.push_back(displayScale_.listen(shapeOnly));
  refresh();
}

// The callbacks capture this, so they are dropped before the other members go.
ImagePaint::~ImagePaint() { subscriptions_.clear(); }

// Collects all that one layout needs without changing anything, so that refresh can compare form
// and path before touching a widget.
ImagePaint::Frame ImagePaint::measure(FFI& ffi) const {
  Frame g;
  const CanvasModel& canvas = *ffi.canvasModel;
  const PeerInfo& pi = ffi.ffiModel->pi;
  const std::vector<Display> shown = pi.getCurDisplays();
  g.scale = canvas.scale();
  g.textures = usesTextureRender(ffi.imageModel->useTextureRender(), pi.currentDisplay);
  g.form = frameFormFor(canvas.imageOverflow.get(), canvas.scrollStyle());
  g.view = canvas.size();
  g.canvasX = canvas.x();
  g.canvasY = canvas.y();
  g.imageScale = imagePaintScale(pi.platform, shown, g.scale);
  g.noDisplay = shown.empty();
  if (g.form == FrameForm::scrollbar) {
    g.image = QSizeF(canvas.getDisplayWidth() * g.scale, canvas.getDisplayHeight() * g.scale);
  }
  if (g.textures) {
    TextureLayoutInput in;
    in.shown = shown;
    in.rect = ffi.ffiModel->rect;
    in.allDisplays = pi.currentDisplay == -1;
    in.currentDisplay = pi.currentDisplay;
    in.linuxPeer = pi.platform == u"Linux";
    // In the auto form the widget fills the view and the canvas offset goes into the placements.
    // In the scroll bar form CrossScrollbars moves the whole widget, and adding the offset here
    // would count it twice.
    in.offset = g.form == FrameForm::autoScroll ? QPointF(g.canvasX, g.canvasY) : QPointF();
    in.scale = g.scale;
    in.oneToOne = canvas.lastViewStyle().style == u"original";
    g.placements = textureLayout(in);
  }
  return g;
}

void ImagePaint::refresh() {
  auto f = ffi_.lock();
  if (!f) return;
  const Frame g = measure(*f);
  // A change of size, offset or scale only moves widgets. A rebuild is kept for a change of form
  // or render path, as it throws the content away.
  if (!content_ || form_ != g.form || textures_ != g.textures) {
    rebuild(g);
  } else {
    place(g);
  }
  // The pointer's scale depends on the canvas scale and the displays shown, which may be what
  // changed.
  updatePointerShape();
}

void ImagePaint::rebuild(const Frame& g) {
  if (scrollbars_) scrollbars_->release();
  if (content_) {
    // A model notice may come from an event of the old content: let that
    // event finish before the widgets go.
    content_->hide();
    content_->deleteLater();
  }
  // The old content lives on until its deferred deletion, and its late events should not reach
  // eventFilter.
  if (wrapped_) wrapped_->removeEventFilter(this);
  form_ = g.form;
  textures_ = g.textures;
  imageView_ = nullptr;
  textureView_ = nullptr;
  scrollbars_ = nullptr;
  painter_.reset();
  QWidget* painted = nullptr;
  if (g.textures) {
    textureView_ = new TextureLayoutView(ffi_);
    painted = textureView_;
  } else {
    // painter_ carries the placement alone and the image is fetched from the model at paint time.
    // A new frame thus needs just an update of the view, and no stale image pointer is kept.
    imageView_ = new ImagePainterView([this]() -> std::optional<ImagePainter> {
      auto f = ffi_.lock();
      if (!f || !painter_) return std::nullopt;
      return ImagePainter(f->imageModel->image(), painter_->x(), painter_->y(), painter_->scale());
    });
    painted = imageView_;
  }
  // The builder may wrap the painted view in a widget that takes the pointer. With no builder, or
  // when it returns null, the painted view stands in for the wrapper.
  QWidget* wrapped = listenerBuilder_ ? listenerBuilder_(painted) : painted;
  if (wrapped == nullptr) wrapped = painted;
  wrapped_ = wrapped;
  wrapped->installEventFilter(this);
  if (g.form == FrameForm::scrollbar) {
    scrollbars_ = new CrossScrollbars(ffi_, wrapped, this);
    content_ = scrollbars_;
  } else {
    wrapped->setParent(this);
    content_ = wrapped;
  }
  // Placed before it is shown, so the content does not appear at a default size first.
  place(g);
  content_->show();
  // Changing a widget's parent hides it, so a view put inside a wrapper needs its own show.
  if (wrapped != painted) painted->show();
}

void ImagePaint::place(const Frame& g) {
  const bool empty = g.view.width() <= 0 || g.view.height() <= 0 || g.noDisplay;
  // The two forms keep the offset in different places: here the content fills the view and the
  // painter carries the offset, while below the content has the image's size, the painter starts
  // at 0 and the scroll bars move the widget.
  if (g.form == FrameForm::autoScroll) {
    if (content_) content_->setGeometry(remotePaintRectOf(QPointF(), g.view));
    if (content_ && content_ != imageView_ && content_ != textureView_) {
      // The painted child fills the pointer region.
      QWidget* painted = imageView_ ? static_cast<QWidget*>(imageView_) : textureView_;
      if (painted) painted->setGeometry(QRect(QPoint(), content_->size()));
    }
    if (empty) {
      painter_.reset();
      if (textureView_) textureView_->setPlacements({});
    } else if (textureView_) {
      textureView_->setPlacements(g.placements);
    } else {
      // The painter multiplies its offset by the scale, so the canvas offset is divided first: 30
      // at scale 0.75 becomes 40 and is drawn at 40 × 0.75 = 30.
      painter_.emplace(nullptr, g.canvasX / g.imageScale, g.canvasY / g.imageScale, g.imageScale);
    }
  } else {
    QWidget* painted = imageView_ ? static_cast<QWidget*>(imageView_) : textureView_;
    if (painted && wrapped_ && painted != wrapped_) painted->setGeometry(remotePaintRectOf(QPointF(), g.image));
    if (scrollbars_) {
      scrollbars_->setGeometry(remotePaintRectOf(QPointF(), g.view));
      scrollbars_->setSizes(g.view, g.image);
    }
    if (textureView_) {
      textureView_->setPlacements(g.placements);
    } else if (empty) {
      painter_.reset();
    } else {
      painter_.emplace(nullptr, 0, 0, g.imageScale);
    }
  }
  // Needed even when no geometry changed, as a new offset or scale in painter_ does not repaint by
  // itself.
  if (imageView_) imageView_->update();
}

void ImagePaint::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

bool ImagePaint::eventFilter(QObject* watched, QEvent* event) {
  // Only the texture layout has per-display rectangles to test the pointer against. Positions
  // arrive in the wrapper's coordinates and are mapped to the layout's.
  if (watched == wrapped_ && textureView_) {
    switch (event->type()) {
      case QEvent::MouseMove:
        hoverAt(textureView_->mapFrom(wrapped_, static_cast<QMouseEvent*>(event)->position()));
        break;
      case QEvent::Enter:
        hoverAt(textureView_->mapFrom(wrapped_, static_cast<QEnterEvent*>(event)->position()));
        break;
      case QEvent::HoverMove:
      case QEvent::HoverEnter:
        hoverAt(textureView_->mapFrom(wrapped_, static_cast<QHoverEvent*>(event)->position()));
        break;
      default:
        break;
    }
  }
  // The event is passed on in every case, so watching the hover does not take input from the
  // wrapper.
  return QWidget::eventFilter(watched, event);
}

void ImagePaint::hoverAt(QPointF layoutPosition) {
  auto f = ffi_.lock();
  if (!f || !textureView_) return;
  const PeerInfo& pi = f->ffiModel->pi;
  // The hovered display's scale matters for a Linux peer with all displays shown, where -1 stands
  // for all of them.
  if (pi.platform != u"Linux" || pi.currentDisplay != -1) return;
  const std::vector<Display> shown = pi.getCurDisplays();
  // The first rectangle that holds the point wins. Between or beside the displays none does, and
  // the last scale stays in force.
  for (const TexturePlacement& p : textureView_->placements()) {
    // The placements may stem from an earlier display list, so the index is checked against the
    // current one.
    if (p.rect.contains(layoutPosition) && p.displayIndex < static_cast<int>(shown.size())) {
      displayScale_.set(effectiveDisplayScale(shown[static_cast<std::size_t>(p.displayIndex)]));
      return;
    }
  }
}

void ImagePaint::updatePointerShape() {
  auto f = ffi_.lock();
  if (!f) return;
  const PeerInfo& pi = f->ffiModel->pi;
  PointerShapeInput in;
  in.cursorOverImage = cursorOverImage_.get();
  in.cursorEmbedded = f->canvasModel->cursorEmbedded();
  in.relativeMouseMode = f->inputModel->relativeMouseMode.get();
  in.keyboardEnabled = keyboardEnabled_.get();
  in.qorImlecIsareti = _qorImlecIsaretiVar(pi.platformAdditions);
  in.remoteCursorMoved = remoteCursorMoved_.get();
  const PointerShape shape = pointerShapeFor(in);
  std::optional<QString> key;
  // These two shapes are built from cursor pixels at a scale; the others need no key.
  if (shape == PointerShape::forbidden || shape == PointerShape::cursor) {
    CursorScaleInput s;
    s.zoomCursor = zoomCursor_.get();
    s.platform = pi.platform;
    s.viewStyle = f->canvasModel->lastViewStyle().style;
    s.canvasScale = f->canvasModel->scale();
    s.devicePixelRatio = f->canvasModel->devicePixelRatio();
    s.allDisplays = pi.currentDisplay == -1;
    s.hoveredDisplayScale = displayScale_.get();
    s.shown = pi.getCurDisplays();
    const double scale = desktopCursorScale(s);
    CursorData* cursorData = nullptr;
    if (shape == PointerShape::forbidden) {
      cursorData = preForbiddenCursor().cache().get();
    } else {
      // Until the peer has sent a cursor, the default one is shown.
      cursorData = f->cursorModel->currentData() ? f->cursorModel->currentData().get() : preDefaultCursor().cache().get();
    }
    key = buildCursorOfCache(f->ctx(), *f->cursorModel, cursorData, scale).key;
    // Pixels being fetched again: keep the pointer shown until they come.
    if (!key && shapeApplied_ && shape_ == shape) return;
  }
  // shapeApplied_ lets the first call through even if its result equals the initial values, as
  // nothing has been set on the widget by then. Later calls with the same shape and key would only
  // set the same cursor again.
  if (shapeApplied_ && shape == shape_ && key == shapeKey_) return;
  shape_ = shape;
  shapeKey_ = key;
  shapeApplied_ = true;
  switch (shape) {
    case PointerShape::deferred:
      // Unsetting hands the choice to the parent widget's cursor.
      unsetCursor();
      return;
    case PointerShape::none:
      ++cursorsBuilt_;
      setCursor(QCursor(Qt::BlankCursor));
      return;
    case PointerShape::forbidden:
    case PointerShape::cursor: {
      // The cursor store may have nothing for the key; the parent's cursor then shows instead of
      // an outdated one.
      std::optional<QCursor> cursor = key ? f->ctx().cursors().cursor(*key) : std::nullopt;
      if (!cursor) {
        ZLOG_DEBUG(kRemotePaintViewsLog, "No host pointer for cursor key {}",
                   key ? key->toStdString() : std::string("(none)"));
        unsetCursor();
        return;
      }
      ++cursorsBuilt_;
      setCursor(*cursor);
      return;
    }
  }
}

// ------------------------------------------------------------- CursorPaint

CursorPaint::CursorPaint(std::weak_ptr<FFI> ffi, Observable<bool>& zoomCursor, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), zoomCursor_(zoomCursor) {
  setObjectName(QStringLiteral("cursorPaint"));
  // This layer lies over the picture and has to let the pointer through to it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto f = ffi_.lock();
  if (!f) return;
  subscriptions_.push_back(f->cursorModel->listen([this] { moved(); }));
  subscriptions_.push_back(f->canvasModel->listen([this] { moved(); }));
  subscriptions_.push_back(f->ffiModel->changed.listen([this] { moved(); }));
  subscriptions_.push_back(zoomCursor_.listen([this] { moved(); }));
  moved();
}

std::optional<CursorPaint::Drawn> CursorPaint::current() {
  auto f = ffi_.lock();
  if (!f) return std::nullopt;
  CursorModel& cursor = *f->cursorModel;
  const CanvasModel& canvas = *f->canvasModel;
  CursorPaintInput in;
  const QImage* image = cursor.image();
  if (image != nullptr && !image->isNull()) {
    in.hotX = cursor.hotx();
    in.hotY = cursor.hoty();
  } else {
    // Without a remote cursor image the default one is centred on the position, so an image 33
    // wide has its hot spot at 16.5.
    image = &preDefaultCursor().image();
    in.hotX = image->width() / 2.0;
    in.hotY = image->height() / 2.0;
  }
  in.x = cursor.x();
  in.y = cursor.y();
  in.originX = cursor.displayOriginX();
  in.originY = cursor.displayOriginY();
  in.canvasX = canvas.x();
  in.canvasY = canvas.y();
  in.scale = canvas.scale();
  in.viewStyle = canvas.lastViewStyle().style;
  in.scrollStyle = canvas.scrollStyle();
  in.rect = f->ffiModel->rect;
  in.scrollPercentX = canvas.scrollX();
  in.scrollPercentY = canvas.scrollY();
  in.zoomCursor = zoomCursor_.get();
  const std::optional<ImagePlacement> at = cursorPaintPlacement(in);
  // cursorPaintPlacement gives nothing when a scrolled original view has no display rectangle, and
  // the cursor is then not drawn.
  if (!at) return std::nullopt;
  return Drawn{image, *at};
}

// Compares the covered rectangle with the last one and repaints just the old and the new place, so
// a moving cursor does not redraw the whole layer.
void CursorPaint::moved() {
  const std::optional<Drawn> drawn = current();
  std::optional<QRect> now;
  if (drawn && drawn->image != nullptr) now = remotePaintCoveredRect(*drawn->image, drawn->placement);
  if (now == lastRect_) return;
  // The old place has to be repainted as well, or the cursor would leave a copy of itself behind.
  if (lastRect_) update(*lastRect_);
  if (now) update(*now);
  lastRect_ = now;
}

void CursorPaint::paintEvent(QPaintEvent*) {
  ++paints_;
  // Worked out again instead of kept from moved, so the paint shows the models' state at this
  // moment and holds no image pointer between events.
  const std::optional<Drawn> drawn = current();
  if (!drawn) return;
  QPainter p(this);
  ImagePainter(drawn->image, drawn->placement.x, drawn->placement.y, drawn->placement.scale)
      .paint(p, QSizeF(size()));
}

// -------------------------------------------------------- ViewStyleUpdater

ViewStyleUpdater::ViewStyleUpdater(std::weak_ptr<FFI> ffi, QWidget* child, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), child_(child) {
  if (child_) {
    // Setting the parent hides the child, hence the show that follows.
    child_->setParent(this);
    child_->show();
  }
}

ViewStyleUpdater::~ViewStyleUpdater() {
  *alive_ = false;
  if (screenConnection_) disconnect(screenConnection_);
}

void ViewStyleUpdater::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (child_) child_->setGeometry(rect());
  measure();
}

void ViewStyleUpdater::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt has no event for a new pixel ratio: a move to another screen is the
  // change that brings one.
  if (!screenConnection_) {
    // The native window does not exist before the widget is first shown, so the connection is made
    // here and not in the constructor; if there is still none, the next show tries again.
    if (QWindow* handle = window()->windowHandle()) {
      screenConnection_ = connect(handle, &QWindow::screenChanged, this, [this] { measure(); });
    }
  }
  measure();
}

void ViewStyleUpdater::measure() {
  const QSizeF size(QWidget::size());
  const double ratio = devicePixelRatioF();
  // Both values must be unchanged to stop here: a move to another screen can change the ratio at
  // the same size. The first call has no last size and goes on.
  if ((lastSize_ && *lastSize_ == size) && ratio == lastRatio_) return;
  lastSize_ = size;
  lastRatio_ = ratio;
  schedule();
}

void ViewStyleUpdater::schedule() {
  // Many resizes before the timer fires end in one update, which uses the last size measured.
  if (scheduled_) return;
  auto f = ffi_.lock();
  if (!f) return;
  scheduled_ = true;
  // A zero delay moves the update out of the resize event, so the models do not notify the other
  // widgets in the middle of a layout pass.
  f->ctx().timers().singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    // The view may be destroyed before the timer fires, so this is checked before anything of it
    // is touched.
    if (alive.expired()) return;
    runUpdate();
  });
}

void ViewStyleUpdater::runUpdate() {
  // Cleared before the models are told, so that a size change caused by the update can schedule
  // another one.
  scheduled_ = false;
  auto f = ffi_.lock();
  if (!f || !lastSize_) return;
  static_cast<void>(f->canvasModel->updateViewStyle());
  f->inputModel->updateImageWidgetSize(*lastSize_);
}

}  // namespace ui
