#pragma once
// The current frame image of a session (RGBA path) and whether the session
// shows host textures instead.
//
// One image buffer per model: each frame is checked and copied into it
// (reallocated only when the size changes), so taking a frame allocates
// nothing. Views paint `image()` during their paint and keep no copy (a copy
// would be detached by the next frame's write).
//
// The first frame (and the first after the image was dropped) applies the
// canvas's view and scroll styles and places the cursor at the display
// origin before the image is shown; frames arriving meanwhile only refresh
// the pixels that step will show.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/outcome.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class OverlayDialogManager;
class WindowContext;

class ImageModel {
 public:
  using FirstImageCallback = std::function<bridge::Future<void>(const QString& peerId)>;

  ImageModel(WindowContext& ctx, std::weak_ptr<FFI> parent);
  ~ImageModel();
  ImageModel(const ImageModel&) = delete;
  ImageModel& operator=(const ImageModel&) = delete;

  // The image shown now, none before the first frame and after it was
  // dropped. Valid until the next frame or drop.
  const QImage* image() const { return hasImage_ ? &buffer_ : nullptr; }
  bool hasImage() const { return hasImage_; }
  const bridge::SessionId sessionId;
  bool useTextureRender() const { return useTextureRender_; }
  // Run by the session object at the first frame; emptied when it closes.
  std::vector<FirstImageCallback> callbacksOnFirstImage;

  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

  // The frame handshake's consumer: `frame` is read before it returns. Fails
  // only when the frame could not be taken (the handshake logs nothing for
  // it; the next frame is asked for either way).
  bridge::Outcome<void> onRgba(int32_t display, std::span<const uint8_t> frame);
  // Drops the image without notifying; the memory is kept for the next one.
  bridge::Future<void> update(std::nullopt_t);
  void updateUserTextureRender();
  void setUseTextureRender(bool value);
  void disposeImage();
  // Frames taken so far that changed the shown image (for tests and views).
  uint64_t framesShown() const { return framesShown_; }

 private:
  static Task<void> showFirstImage(std::weak_ptr<FFI> weak, QString peerId, uint64_t epoch);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  QImage buffer_;
  bool hasImage_ = false;
  bool useTextureRender_ = false;
  bool firstImagePending_ = false;
  uint64_t epoch_ = 0;  // counts drops: a first-image step of an older one shows nothing
  uint64_t framesShown_ = 0;
  Notifier changed_;
};

// Dismisses the session's "Connected, waiting for image..." dialog.
void clearWaitingForImage(OverlayDialogManager& dialogManager, const bridge::SessionId& sessionId);

// Places the cursor at the origin of the shown displays (0 for a side of
// which nothing is known) and centres the canvas.
bridge::Future<void> initializeCursorAndCanvas(std::weak_ptr<FFI> weak);

}  // namespace ui
