#pragma once
// The frame view of a camera-view page (`ViewCameraImagePaint`): the
// session's decoded image drawn by `ImagePainter`, or the host textures of
// the shown cameras (one per camera when all are shown, whatever the
// texture flag), placed for the scroll style: filling the view (auto form)
// or inside `CrossScrollbars` when the image overflows. No remote cursor,
// no pointer shape of its own and no per-display scale correction: the
// camera view only shows.
//
// Frames only repaint the painted view; its widgets are made again only
// when the form or the kind of rendering changes.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/views/remote_paint_rules.hpp"
#include "ui/views/remote_paint_views.hpp"

namespace ui {

class FFI;

class ViewCameraImagePaint final : public QWidget {
 public:
  // Wraps the painted child in the page's pointer region; answers the
  // widget to place.
  using ListenerBuilder = std::function<QWidget*(QWidget* child)>;

  ViewCameraImagePaint(std::weak_ptr<FFI> ffi, ListenerBuilder listenerBuilder, QWidget* parent = nullptr);
  ~ViewCameraImagePaint() override;

  // Re-reads the models.
  void refresh();

  bool usesTextures() const { return textures_; }
  std::optional<FrameForm> form() const { return form_; }
  ImagePainterView* imageView() const { return imageView_; }
  TextureLayoutView* textureView() const { return textureView_; }
  CrossScrollbars* scrollbars() const { return scrollbars_; }
  // The painter of the next paint; none while nothing is drawn.
  const std::optional<ImagePainter>& painter() const { return painter_; }
  // Widgets this view made so far (frames make none).
  uint64_t widgetsBuilt() const { return widgetsBuilt_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Frame;
  Frame measure(FFI& ffi) const;
  void rebuild(const Frame& frame);
  void place(const Frame& frame);

  std::weak_ptr<FFI> ffi_;
  ListenerBuilder listenerBuilder_;
  std::optional<FrameForm> form_;
  bool textures_ = false;
  QPointer<QWidget> content_;
  QPointer<ImagePainterView> imageView_;
  QPointer<TextureLayoutView> textureView_;
  QPointer<CrossScrollbars> scrollbars_;
  QPointer<QWidget> wrapped_;
  std::optional<ImagePainter> painter_;
  uint64_t widgetsBuilt_ = 0;
  std::vector<Subscription> subscriptions_;
};

}  // namespace ui
