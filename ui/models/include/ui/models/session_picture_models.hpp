#pragma once
// The picture side of a session (frame image, textures, canvas, cursor) as
// the session object and its model hub call it. This header only gathers
// them; each model has its own header once it lands.
//
// Until then the classes below are placeholders with exactly the members
// FFI and FfiModel use, constructed as FFI constructs them:
// `X(WindowContext&, std::weak_ptr<FFI>)`.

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
#include "ui/core/json.hpp"

namespace ui {

class FFI;
class FfiModel;
class WindowContext;

// --- placeholders: replaced by includes of the picture models' headers ---
class ImageModel {
 public:
  ImageModel(WindowContext&, std::weak_ptr<FFI>) {}
  // The handshake's consumer of one frame; the view lives until it returns.
  bridge::Outcome<void> onRgba(int32_t display, std::span<const uint8_t> frame) {
    static_cast<void>(display);
    static_cast<void>(frame);
    return {};
  }
  // update(none): drops the image without notifying.
  bridge::Future<void> update(std::nullopt_t) { return bridge::Future<void>::ready({}); }
  bool hasImage() const { return false; }
  void updateUserTextureRender() {}
  void setUseTextureRender(bool) {}
  void disposeImage() {}
  std::vector<std::function<bridge::Future<void>(const QString& peerId)>> callbacksOnFirstImage;
};

class TextureModel {
 public:
  TextureModel(WindowContext&, std::weak_ptr<FFI>) {}
  void updateCurrentDisplay(int) {}
  void setTextureType(int, bool) {}
};

class CanvasModel {
 public:
  CanvasModel(WindowContext&, std::weak_ptr<FFI>) {}
  QString id;
  double x() const { return 0; }
  double y() const { return 0; }
  double scale() const { return 1; }
  bridge::Future<void> updateViewStyle(bool refreshMousePos = true) {
    static_cast<void>(refreshMousePos);
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> updateScrollStyle() { return bridge::Future<void>::ready({}); }
  bridge::Future<void> initializeEdgeScrollEdgeThickness() { return bridge::Future<void>::ready({}); }
  void tryUpdateScrollStyle(int64_t delayMs) { static_cast<void>(delayMs); }
  void clear() {}
};

class CursorModel {
 public:
  CursorModel(WindowContext&, std::weak_ptr<FFI>) {}
  QString peerId;
  QString id;  // the current cursor id
  double x() const { return 0; }
  double y() const { return 0; }
  double displayOriginX() const { return 0; }
  double displayOriginY() const { return 0; }
  void updateCursorId() {}
  bridge::Future<void> updateCursorData(const QString& cursorId, int32_t hotx, int32_t hoty, int32_t width,
                                        int32_t height, std::span<const uint8_t> colors) {
    static_cast<void>(cursorId);
    static_cast<void>(hotx);
    static_cast<void>(hoty);
    static_cast<void>(width);
    static_cast<void>(height);
    static_cast<void>(colors);
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> updateCursorPosition(const Json& evt, const QString& peer) {
    static_cast<void>(evt);
    static_cast<void>(peer);
    return bridge::Future<void>::ready({});
  }
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = false) {
    static_cast<void>(x);
    static_cast<void>(y);
    static_cast<void>(updateCursorPos);
  }
  void clear() {}
};

// Stores the view of a closing session as its interface option "canvas".
inline bridge::Future<void> setCanvasConfig(WindowContext& ctx, const bridge::SessionId& sessionId,
                                            int display, double xCursor, double yCursor, double xCanvas,
                                            double yCanvas, double scale) {
  static_cast<void>(ctx);
  static_cast<void>(sessionId);
  static_cast<void>(display);
  static_cast<void>(xCursor);
  static_cast<void>(yCursor);
  static_cast<void>(xCanvas);
  static_cast<void>(yCanvas);
  static_cast<void>(scale);
  return bridge::Future<void>::ready({});
}

// The session's virtual-mouse settings, made by the model hub.
class VirtualMouseMode {
 public:
  explicit VirtualMouseMode(FfiModel&) {}
};
// --- end of placeholders ---

}  // namespace ui
