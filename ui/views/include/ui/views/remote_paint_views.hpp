#pragma once
// The widgets that draw a session's remote screen inside its page:
// - ImagePainter: one decoded image at an offset and scale (also used by the
//   camera view), drawn straight from the image it points at;
// - ImagePaint: the frame view. Host textures or the decoded image, placed
//   for the scroll style (auto form, or inside CrossScrollbars), wrapped by
//   the page's pointer region, and the local pointer's shape over it;
// - CursorPaint: the remote cursor, for peers that do not draw it into their
//   frames; it repaints only the cursor's old and new rectangles;
// - ViewStyleUpdater: shows its child unchanged and tells the canvas and
//   input models, at most once per turn, that the view's size or pixel ratio
//   changed;
// - TextureControlView: one host texture by its control's current id.
//
// The widgets reach the session through a weak reference and draw nothing
// once it is gone. The observables handed to them outlive them (the page
// owns both).

#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/views/remote_paint_rules.hpp"

class QPainter;

namespace ui {

class FFI;
class CanvasModel;

class ImagePainter {
 public:
  // `image` is borrowed: it must stay valid while this painter paints.
  ImagePainter(const QImage* image, double x, double y, double scale)
      : image_(image), x_(x), y_(y), scale_(scale) {}

  // Scales by `scale` and draws the image at (x, y) truncated toward zero;
  // nothing without an image or with an offset or scale that is not a
  // usable number. `size` is the area the painter fills.
  void paint(QPainter& painter, QSizeF size) const;
  // True unless `old` is this very painter.
  bool shouldRepaint(const ImagePainter* old) const { return old != this; }
  PaintFilter filter() const { return paintFilterFor(scale_); }
  const QImage* image() const { return image_; }
  double x() const { return x_; }
  double y() const { return y_; }
  double scale() const { return scale_; }

 private:
  const QImage* image_;
  double x_;
  double y_;
  double scale_;
};

// A layer that paints the painter its source answers at each paint.
class ImagePainterView final : public QWidget {
 public:
  using Source = std::function<std::optional<ImagePainter>()>;
  explicit ImagePainterView(Source source, QWidget* parent = nullptr);
  uint64_t paints() const { return paints_; }
  // Makes the view opaque: it fills what the image leaves uncovered with
  // `colour` itself, so a repaint paints nothing beneath it.
  void setBackground(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Source source_;
  std::optional<QColor> background_;
  uint64_t paints_ = 0;
};

// One texture of the host's registry, stretched over the widget.
class TextureControlView final : public QWidget {
 public:
  TextureControlView(std::weak_ptr<FFI> ffi, int textureIndex, bool filtered, QWidget* parent = nullptr);
  int textureIndex() const { return textureIndex_; }
  bool filtered() const { return filtered_; }
  void setFiltered(bool filtered);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::weak_ptr<FFI> ffi_;
  int textureIndex_;
  bool filtered_;
  Subscription idChanged_;
};

// The textures of the shown displays, at the places textureLayout gives.
class TextureLayoutView final : public QWidget {
 public:
  explicit TextureLayoutView(std::weak_ptr<FFI> ffi, QWidget* parent = nullptr);
  void setPlacements(const std::vector<TexturePlacement>& placements);
  const std::vector<TexturePlacement>& placements() const { return placements_; }
  std::vector<TextureControlView*> controls() const;

 private:
  std::weak_ptr<FFI> ffi_;
  std::vector<TexturePlacement> placements_;
  std::vector<QPointer<TextureControlView>> views_;
};

// A child larger than the view in one or both directions: it scrolls on the
// canvas model's scroll controllers, with a thin thumb (12 px, grey, no
// track) per overflowing direction; a direction that fits is centred with a
// blank before it. Every scroll updates the canvas's scroll percentages.
// No drag scrolling. A bar is only its thumb (the widget is masked to it),
// so the content shows beside the thumb and a frame repainted through
// updateContent leaves the bars alone.
class CrossScrollbars final : public QWidget {
 public:
  static constexpr int kThickness = 12;
  CrossScrollbars(std::weak_ptr<FFI> ffi, QWidget* child, QWidget* parent = nullptr);
  ~CrossScrollbars() override;

  // Gives the canvas's controllers up (they then belong to no scroll view)
  // before this view goes; a later view may take them meanwhile.
  void release();

  // `view` is this widget's size, `image` the child's.
  void setSizes(QSizeF view, QSizeF image);
  // Repaints `painted` (the child or a view inside it, for a new frame)
  // where it shows beside the thumbs, which are opaque: the bars
  // themselves are not repainted.
  void updateContent(QWidget* painted);
  QScrollBar* horizontalBar() const { return horizontal_; }
  QScrollBar* verticalBar() const { return vertical_; }
  QWidget* child() const { return child_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void scrolled();
  void updateContentRegion();
  CanvasModel* canvas() const;

  std::weak_ptr<FFI> ffi_;
  bool released_ = false;
  QPointer<QWidget> child_;
  QScrollBar* horizontal_;
  QScrollBar* vertical_;
  QSizeF view_;
  QSizeF image_;
  QRegion contentRegion_;  // the child's shown area beside the thumbs, in its coordinates
};

class ImagePaint final : public QWidget {
 public:
  // Wraps a painted child in the page's pointer region; answers the widget
  // to place (the child itself when there is no region).
  using ListenerBuilder = std::function<QWidget*(QWidget* child)>;

  ImagePaint(std::weak_ptr<FFI> ffi, Observable<bool>& zoomCursor, Observable<bool>& cursorOverImage,
             Observable<bool>& keyboardEnabled, Observable<bool>& remoteCursorMoved, ListenerBuilder listenerBuilder,
             QWidget* parent = nullptr);
  ~ImagePaint() override;

  // Re-reads the models: rebuilds the content when the form or the kind of
  // rendering changed, else places it again.
  void refresh();

  // The scale of the display under the pointer (Linux peers showing all
  // displays), 1.0 at start.
  Observable<double>& displayScale() { return displayScale_; }
  bool usesTextures() const { return textures_; }
  std::optional<FrameForm> form() const { return form_; }
  PointerShape pointerShape() const { return shape_; }
  // The pointers this view has made so far.
  uint64_t cursorsBuilt() const { return cursorsBuilt_; }
  // The current content, for the page and tests.
  ImagePainterView* imageView() const { return imageView_; }
  TextureLayoutView* textureView() const { return textureView_; }
  CrossScrollbars* scrollbars() const { return scrollbars_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Frame;
  Frame measure(FFI& ffi) const;
  void rebuild(const Frame& frame);
  void place(const Frame& frame);
  void updatePointerShape();
  void hoverAt(QPointF layoutPosition);

  std::weak_ptr<FFI> ffi_;
  Observable<bool>& zoomCursor_;
  Observable<bool>& cursorOverImage_;
  Observable<bool>& keyboardEnabled_;
  Observable<bool>& remoteCursorMoved_;
  ListenerBuilder listenerBuilder_;
  Observable<double> displayScale_{1.0};

  std::optional<FrameForm> form_;
  bool textures_ = false;
  QPointer<QWidget> content_;  // the outermost child
  QPointer<ImagePainterView> imageView_;
  QPointer<TextureLayoutView> textureView_;
  QPointer<CrossScrollbars> scrollbars_;
  QPointer<QWidget> wrapped_;  // what the listener builder answered
  std::optional<ImagePainter> painter_;

  PointerShape shape_ = PointerShape::deferred;
  std::optional<QString> shapeKey_;
  bool shapeApplied_ = false;
  uint64_t cursorsBuilt_ = 0;
  std::vector<Subscription> subscriptions_;
};

class CursorPaint final : public QWidget {
 public:
  CursorPaint(std::weak_ptr<FFI> ffi, Observable<bool>& zoomCursor, QWidget* parent = nullptr);

  // Where the cursor is drawn now (device-independent pixels of this
  // widget), none when nothing is drawn.
  std::optional<QRect> cursorRect() const { return lastRect_; }
  uint64_t paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Drawn {
    const QImage* image = nullptr;
    ImagePlacement placement;
  };
  std::optional<Drawn> current();
  void moved();

  std::weak_ptr<FFI> ffi_;
  Observable<bool>& zoomCursor_;
  std::optional<QRect> lastRect_;
  uint64_t paints_ = 0;
  std::vector<Subscription> subscriptions_;
};

// Shows `child` over its whole area. A resize or a change of screen marks
// the view changed; a zero-delay timer of the window then runs
// CanvasModel::updateViewStyle and InputModel::updateImageWidgetSize once
// for all the changes of that turn.
class ViewStyleUpdater final : public QWidget {
 public:
  ViewStyleUpdater(std::weak_ptr<FFI> ffi, QWidget* child, QWidget* parent = nullptr);
  ~ViewStyleUpdater() override;
  QWidget* child() const { return child_; }
  bool updateScheduled() const { return scheduled_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void measure();
  void schedule();
  void runUpdate();

  std::weak_ptr<FFI> ffi_;
  QPointer<QWidget> child_;
  std::optional<QSizeF> lastSize_;
  double lastRatio_ = 0;
  bool scheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QMetaObject::Connection screenConnection_;
};

}  // namespace ui
