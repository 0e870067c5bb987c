#pragma once
// The host's Qt renderers: pixel-buffer textures are QImage buffers the core
// may draw into (no GPU renderer here, so GPU registration answers none),
// and custom pointers are QCursors made from the registered PNG pictures.

#include <QCursor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "ui/platform/render_services.hpp"

namespace host {

class QtTextureRegistry final : public ui::TextureRegistry {
 public:
  // What a pixel-buffer texture's address points at: the buffer the core
  // fills (sized by the core's first frame) and the texture's id.
  struct PixelBuffer {
    int64_t textureId = -1;
    QImage image;
  };

  void createPixelbuffer(int64_t key, Created done) override;
  uintptr_t pixelbufferAddress(int64_t key) override;
  void closePixelbuffer(int64_t key) override;
  void registerGpu(Registered done) override;
  std::optional<uintptr_t> gpuOutputAddress(int64_t textureId) override;
  void unregisterGpu(int64_t textureId) override;
  const QImage* textureImage(int64_t textureId) const override;

  std::size_t liveCount() const { return buffers_.size(); }

 private:
  int64_t nextId_ = 1;
  std::map<int64_t, std::unique_ptr<PixelBuffer>> buffers_;
};

class QtCursorRegistry final : public ui::CursorRegistry {
 public:
  // A PNG that does not decode registers nothing (with a debug line).
  void registerCursor(const QString& key, const QByteArray& png, int width, int height, double hotX,
                      double hotY) override;
  std::optional<QCursor> cursor(const QString& key) const override;
  void deleteCursor(const QString& key) override;

 private:
  std::map<QString, QCursor> cursors_;
};

}  // namespace host
