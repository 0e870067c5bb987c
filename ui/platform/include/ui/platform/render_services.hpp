#pragma once
// The host's renderers of a session's pictures: textures the core draws into
// (pixel-buffer and GPU) and custom mouse pointers made from cursor images.
// Each window's WindowContext holds one of each; the host gives its Qt
// forms, tests the recording fakes of ui/platform/test.

#include <QByteArray>
#include <QCursor>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ui {

// Answers arrive on the window's thread, possibly before the call returns.
class TextureRegistry {
 public:
  using Created = std::function<void(int64_t textureId)>;
  using Registered = std::function<void(std::optional<int64_t> textureId)>;

  virtual ~TextureRegistry() = default;

  // Pixel-buffer textures, by the key the core handed out: create answers
  // the texture's id, -1 when none could be made.
  virtual void createPixelbuffer(int64_t key, Created done) = 0;
  // The address the core draws into; 0 when the key has no texture.
  virtual uintptr_t pixelbufferAddress(int64_t key) = 0;
  virtual void closePixelbuffer(int64_t key) = 0;

  // GPU textures: register answers an id, none without a GPU renderer.
  virtual void registerGpu(Registered done) = 0;
  virtual std::optional<uintptr_t> gpuOutputAddress(int64_t textureId) = 0;
  virtual void unregisterGpu(int64_t textureId) = 0;

  // The picture a texture shows now, for the views that paint it; null when
  // the id has none. Valid until the registry changes.
  virtual const QImage* textureImage(int64_t textureId) const {
    static_cast<void>(textureId);
    return nullptr;
  }
};

// Custom pointers, registered once per key.
class CursorRegistry {
 public:
  virtual ~CursorRegistry() = default;
  // `png` is the picture at width × height; the hot spot in its pixels.
  virtual void registerCursor(const QString& key, const QByteArray& png, int width, int height, double hotX,
                              double hotY) = 0;
  // The pointer registered under `key`; none when there is none.
  virtual std::optional<QCursor> cursor(const QString& key) const = 0;
  virtual void deleteCursor(const QString& key) = 0;
};

}  // namespace ui
