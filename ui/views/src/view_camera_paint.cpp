/*
 * Shows the remote camera picture, either as an image painted by one view or as textures laid out
 * by another, moved by the canvas offset or put inside scrollbars. Notices from the canvas,
 * session and image models lead to refresh, which measures the models into a Frame and then either
 * rebuilds the child widgets or just places them again. A new picture normally skips that path and
 * only repaints. The session is held weakly and locked at each use, so the widget does not keep it
 * alive.
 */
#include "ui/views/view_camera_paint.hpp"

#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/texture_model.hpp"

#include <cmath>

namespace ui {
namespace {

// A widget rectangle; empty for sizes that do not fit a widget's int
// geometry.
QRect cameraPaintRectOf(QPointF at, QSizeF size) {
  // Qt's largest widget size is one less than this, 16777215. Infinite or NaN values are turned
  // away as well, since converting them to int has no defined result.
  constexpr double kLimit = 1 << 24;
  const auto fits = [](double v) { return std::isfinite(v) && std::abs(v) < kLimit; };
  if (!fits(at.x()) || !fits(at.y()) || !fits(size.width()) || !fits(size.height())) return {};
  // Rounds outwards so that no part is cut off: x 10.2 with width 10.3 ends at 20.5 and becomes x
  // 10 with width 11.
  return QRectF(at, size).toAlignedRect();
}

}  // namespace

// One reading of the models, so that rebuilding and placing work from the same values even if a
// model changes later.
struct ViewCameraImagePaint::Frame {
  FrameForm form = FrameForm::autoScroll;
  bool textures = false;
  QSizeF view;
  QSizeF content;  // the scrollbar form's content size
  double scale = 1;
  double canvasX = 0;
  double canvasY = 0;
  std::vector<TexturePlacement> placements;
};

ViewCameraImagePaint::ViewCameraImagePaint(std::weak_ptr<FFI> ffi, ListenerBuilder listenerBuilder,
                                           QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), listenerBuilder_(std::move(listenerBuilder)) {
  setObjectName(QStringLiteral("viewCameraImagePaint"));
  auto f = ffi_.lock();
  // Without a session nothing is subscribed and no child is made; the widget stays empty.
  if (!f) return;
  subscriptions_.push_back(f->canvasModel->listen([this] { refresh(); }));
  subscriptions_.push_back(f->canvasModel->imageOverflow.listen([this] { refresh(); }));
  subscriptions_.push_back(f->ffiModel->changed.listen([this] { refresh(); }));
  subscriptions_.push_back(f->imageModel->listen([this] {
    auto session = ffi_.lock();
    if (!session) return;
    const bool textures =
        session->imageModel->useTextureRender() || session->ffiModel->pi.currentDisplay == -1;
    // Runs for every picture, so the widgets are touched only when the kind of drawing has
    // changed. Otherwise a repaint is enough, because the painter callback fetches the current
    // image itself.
    if (textures != textures_) {
      refresh();
    } else if (scrollbars_ && imageView_) {
      // A frame: a repaint beside the thumbs, nothing made.
      scrollbars_->updateContent(imageView_);
    } else if (imageView_) {
      // A frame: a repaint, nothing made.
      imageView_->update();
    }
  }));
  refresh();
}

// Ends the notices before the other members and the child widgets go, so none can call refresh on
// a half destroyed object.
ViewCameraImagePaint::~ViewCameraImagePaint() { subscriptions_.clear(); }

ViewCameraImagePaint::Frame ViewCameraImagePaint::measure(FFI& ffi) const {
  Frame g;
  const CanvasModel& canvas = *ffi.canvasModel;
  const PeerInfo& pi = ffi.ffiModel->pi;
  const bool allDisplays = pi.currentDisplay == -1;
  g.scale = canvas.scale();
  g.textures = ffi.imageModel->useTextureRender() || allDisplays;
  g.form = frameFormFor(canvas.imageOverflow.get(), canvas.scrollStyle());
  g.view = canvas.size();
  g.canvasX = canvas.x();
  g.canvasY = canvas.y();
  if (g.form == FrameForm::scrollbar) {
    // A display of 1920 by 1080 at scale 0.5 gives a content size of 960 by 540.
    g.content = QSizeF(canvas.getDisplayWidth() * g.scale, canvas.getDisplayHeight() * g.scale);
  }
  if (g.textures) {
    TextureLayoutInput in;
    in.shown = pi.getCurDisplays();
    in.rect = ffi.ffiModel->displaysRect();
    in.allDisplays = allDisplays;
    in.currentDisplay = pi.currentDisplay;
    // In the scrollbar form the bars move the content, so adding the canvas offset here would
    // shift it twice.
    in.offset = g.form == FrameForm::autoScroll ? QPointF(g.canvasX, g.canvasY) : QPointF();
    in.scale = g.scale;
    in.oneToOne = canvas.lastViewStyle().style == u"original";
    g.placements = textureLayout(in);
  }
  return g;
}

void ViewCameraImagePaint::refresh() {
  auto f = ffi_.lock();
  if (!f) return;
  const Frame g = measure(*f);
  // Widgets are made anew only for the first content, another form, or a change between image and
  // textures. A change of scale or offset keeps them.
  if (!content_ || form_ != g.form || textures_ != g.textures) {
    rebuild(g);
  } else {
    place(g);
  }
}

void ViewCameraImagePaint::rebuild(const Frame& g) {
  if (scrollbars_) scrollbars_->release();
  if (content_) {
    // A model notice may come from an event of the old content: let that
    // event finish before the widgets go.
    content_->hide();
    content_->deleteLater();
  }
  form_ = g.form;
  textures_ = g.textures;
  // The old widgets live on until their deferred delete, so the pointers are cleared here to keep
  // later calls from reaching them.
  imageView_ = nullptr;
  textureView_ = nullptr;
  scrollbars_ = nullptr;
  painter_.reset();
  QWidget* painted = nullptr;
  if (g.textures) {
    textureView_ = new TextureLayoutView(ffi_);
    painted = textureView_;
  } else {
    // Runs at paint time. painter_ holds only offset and scale, and the image comes from the
    // model, so a new picture needs no new painter. Nothing is drawn without a session or after
    // painter_ was reset.
    imageView_ = new ImagePainterView([this]() -> std::optional<ImagePainter> {
      auto f = ffi_.lock();
      if (!f || !painter_) return std::nullopt;
      return ImagePainter(f->imageModel->image(), painter_->x(), painter_->y(), painter_->scale());
    });
    // The page is black around the image: the view paints that itself, so
    // a frame repaints nothing beneath it.
    imageView_->setBackground(Qt::black);
    painted = imageView_;
  }
  ++widgetsBuilt_;
  QWidget* wrapped = listenerBuilder_ ? listenerBuilder_(painted) : painted;
  // A builder that returns null is treated as if there were none.
  if (wrapped == nullptr) wrapped = painted;
  wrapped_ = wrapped;
  if (g.form == FrameForm::scrollbar) {
    scrollbars_ = new CrossScrollbars(ffi_, wrapped, this);
    content_ = scrollbars_;
  } else {
    wrapped->setParent(this);
    content_ = wrapped;
  }
  place(g);
  content_->show();
  if (wrapped != painted) painted->show();
}

void ViewCameraImagePaint::place(const Frame& g) {
  auto f = ffi_.lock();
  QWidget* painted = imageView_ ? static_cast<QWidget*>(imageView_) : textureView_;
  const auto ensureControls = [&] {
    if (!f) return;
    for (const TexturePlacement& p : g.placements) f->textureModel->ensureControl(p.textureIndex);
  };
  if (g.form == FrameForm::autoScroll) {
    const bool empty = g.view.width() <= 0 || g.view.height() <= 0;
    if (content_) content_->setGeometry(cameraPaintRectOf(QPointF(), g.view));
    // The painted view is sized by hand to fill its wrapper.
    if (painted && wrapped_ && painted != wrapped_) painted->setGeometry(QRect(QPoint(), content_->size()));
    if (textureView_) {
      // Each texture gets its control before the placements that refer to it are handed over. An
      // empty view makes no controls and clears the placements.
      if (!empty) ensureControls();
      textureView_->setPlacements(empty ? std::vector<TexturePlacement>{} : g.placements);
    } else if (empty) {
      painter_.reset();
    } else {
      // The offset is passed in unscaled image units: a canvas x of 100 at scale 0.5 becomes 200.
      painter_.emplace(nullptr, g.canvasX / g.scale, g.canvasY / g.scale, g.scale);
    }
  } else {
    if (painted && wrapped_ && painted != wrapped_)
      painted->setGeometry(cameraPaintRectOf(QPointF(), g.content));
    if (scrollbars_) {
      scrollbars_->setGeometry(cameraPaintRectOf(QPointF(), g.view));
      scrollbars_->setSizes(g.view, g.content);
    }
    if (textureView_) {
      ensureControls();
      textureView_->setPlacements(g.placements);
    } else {
      // No offset here, as the scrollbars move the whole view.
      painter_.emplace(nullptr, 0, 0, g.scale);
    }
  }
  if (imageView_) imageView_->update();
}

void ViewCameraImagePaint::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The event's size is not used: measure takes the view size from the canvas model.
  refresh();
}

}  // namespace ui
