/*
 * Decodes incoming frames into one buffer and tells listeners when there is something new to
 * paint. onRgba takes each frame; while no image is shown it starts showFirstImage, which prepares
 * view style, scrolling and cursor before it sets hasImage_. Later frames just replace the pixels
 * and notify. update and disposeImage raise epoch_, so a preparation still waiting for an answer
 * finds its number outdated and shows nothing.
 */
#include "ui/models/image_model.hpp"

#include <zyk_common/log.hpp>

#include <exception>

#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/pixel_decode.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kImageModelLog{"ui::models"};

}  // namespace

ImageModel::ImageModel(WindowContext& ctx, std::weak_ptr<FFI> parent)
    : sessionId([&] {
        // The id is read from the parameter, so this has to run before parent_ takes it by move.
        // With the parent already gone a default SessionId stays.
        auto p = parent.lock();
        return p ? p->sessionId : bridge::SessionId();
      }()),
      ctx_(ctx),
      parent_(std::move(parent)) {}

ImageModel::~ImageModel() = default;

bridge::Outcome<void> ImageModel::onRgba(int32_t display, std::span<const uint8_t> frame) {
  std::shared_ptr<FFI> p = parent_.lock();
  if (!p || !p->ffiModel) return {};
  int64_t width = 0;
  int64_t height = 0;
  // A display missing from the peer information leaves both sides at 0, and the decode below then
  // fails.
  if (auto rect = p->ffiModel->pi.getDisplayRect(display)) {
    width = static_cast<int64_t>(rect->width());
    height = static_cast<int64_t>(rect->height());
  }
  if (!decodeImageFromPixels(frame, width, height, PixelFormat::bgra8888, kMaxFrameSide, buffer_)) {
    // Not decodable: the image is dropped without a word; the next frame
    // that decodes counts as a first one again.
    hasImage_ = false;
    return {};
  }
  if (hasImage_) {
    ++framesShown_;
    changed_.notify();
    return {};
  }
  // Frames that arrive while the steps run only refresh buffer_, so the steps run once and then
  // show the newest pixels.
  if (!firstImagePending_) {
    firstImagePending_ = true;
    spawn(ctx_, "onRgba", showFirstImage(parent_, p->id, epoch_));
  }
  return {};
}

Task<void> ImageModel::showFirstImage(std::weak_ptr<FFI> weak, QString peerId, uint64_t epoch) {
  // Each step runs only while the session object lives; a failure ends the
  // step with the image state as it was.
  const auto failed = [&weak](const QString& what) {
    ZLOG_DEBUG(kImageModelLog, "onRgba error: {}", what.toStdString());
    if (auto p = weak.lock()) p->imageModel->firstImagePending_ = false;
  };
  using Step = bridge::Future<void> (*)(FFI&);
  const Step steps[] = {
      [](FFI& f) { return f.canvasModel->updateViewStyle(); },
      [](FFI& f) { return f.canvasModel->updateScrollStyle(); },
      [](FFI& f) { return f.canvasModel->initializeEdgeScrollEdgeThickness(); },
      [](FFI& f) { return initializeCursorAndCanvas(f.weak()); },
  };
  for (Step step : steps) {
    std::shared_ptr<FFI> p = weak.lock();
    if (!p) co_return;
    bridge::Future<void> done = step(*p);
    // The strong reference goes before the wait, so a slow answer does not keep a closed session
    // object alive.
    p.reset();
    bridge::Outcome<void> r = co_await std::move(done);
    if (!r) {
      failed(r.error().message);
      co_return;
    }
  }
  std::shared_ptr<FFI> p = weak.lock();
  if (!p) co_return;
  ImageModel& m = *p->imageModel;
  m.firstImagePending_ = false;
  // Dropped meanwhile, or the session object now serves another peer.
  if (m.epoch_ != epoch || p->id != peerId || m.buffer_.isNull()) co_return;
  m.hasImage_ = true;
  ++m.framesShown_;
  m.changed_.notify();
}

bridge::Future<void> ImageModel::update(std::nullopt_t) {
  hasImage_ = false;
  ++epoch_;
  return bridge::Future<void>::ready({});
}

void ImageModel::updateUserTextureRender() {
  // A failed query counts as false. Listeners hear only of a change, whereas setUseTextureRender
  // notifies on each call.
  auto r = ctx_.bridge().mainGetUseTextureRender();
  const bool value = r && r.value();
  if (value == useTextureRender_) return;
  useTextureRender_ = value;
  changed_.notify();
}

void ImageModel::setUseTextureRender(bool value) {
  useTextureRender_ = value;
  changed_.notify();
}

void ImageModel::disposeImage() {
  // Frees the pixels too, where update leaves buffer_ in place.
  hasImage_ = false;
  ++epoch_;
  buffer_ = QImage();
}

void clearWaitingForImage(OverlayDialogManager& dialogManager, const bridge::SessionId& sessionId) {
  dialogManager.dismissByTag(sessionId.toText() + QStringLiteral("-waiting-for-image"));
}

bridge::Future<void> initializeCursorAndCanvas(std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> p = weak.lock();
  if (!p || !p->ffiModel) return bridge::Future<void>::ready({});
  const auto rect = p->ffiModel->rect;
  // Without a display rectangle the origin falls back to 0, 0.
  p->cursorModel->updateDisplayOrigin(rect ? rect->left : 0, rect ? rect->top : 0);
  return bridge::Future<void>::ready({});
}

}  // namespace ui
