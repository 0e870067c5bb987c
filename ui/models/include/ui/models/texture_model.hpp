#pragma once
// The textures of a session (texture path): per display, one pixel-buffer
// texture and one GPU texture made through the host's renderers, and a
// control telling the views which texture id to show.
//
// Creation and destruction run as independent chains; a texture being
// destroyed is not destroyed twice at once. Destroyed textures stay in their
// tables without a key; a later destroy of them does nothing.

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class WindowContext;

struct TextureControl {
  Observable<int64_t> textureId{-1};
  int64_t rgbaTextureId = -1;
  int64_t gpuTextureId = -1;
  bool isGpuTexture = false;

  // textureId follows the type: the GPU id or the pixel-buffer id.
  void select() { textureId.set(isGpuTexture ? gpuTextureId : rgbaTextureId); }
};

class PixelbufferTexture : public std::enable_shared_from_this<PixelbufferTexture> {
 public:
  int64_t textureKey = -1;
  int display = 0;
  std::optional<bridge::SessionId> sessionId;
  bool destroying = false;
  int64_t textureId = -1;

  void create(int display, const bridge::SessionId& sessionId, std::weak_ptr<FFI> parent);
  bridge::Future<void> destroy(bool unregister, std::weak_ptr<FFI> parent);

 private:
  static Task<void> destroyTask(std::shared_ptr<PixelbufferTexture> self, bool unregister, std::weak_ptr<FFI> parent);
  WindowContext* ctx_ = nullptr;  // set by create
};

class GpuTexture : public std::enable_shared_from_this<GpuTexture> {
 public:
  explicit GpuTexture(bool gpuRendering) : supported(gpuRendering) {}
  int64_t textureId = -1;
  std::optional<bridge::SessionId> sessionId;
  const bool supported;
  bool destroying = false;
  int display = 0;
  std::optional<int64_t> registeredId;
  std::optional<uintptr_t> output;

  void create(int display, const bridge::SessionId& sessionId, std::weak_ptr<FFI> parent);
  bridge::Future<void> destroy(bool unregister, std::weak_ptr<FFI> parent);

 private:
  static Task<void> destroyTask(std::shared_ptr<GpuTexture> self, bool unregister, std::weak_ptr<FFI> parent);
  WindowContext* ctx_ = nullptr;  // set by create
};

class TextureModel {
 public:
  // How long the core is given to stop drawing into a texture before it goes.
  static constexpr int64_t kUnregisterWaitMs = 100;

  TextureModel(WindowContext& ctx, std::weak_ptr<FFI> parent);
  ~TextureModel();
  TextureModel(const TextureModel&) = delete;
  TextureModel& operator=(const TextureModel&) = delete;

  // Entries are never moved: views may keep a reference to a control's id
  // while it is in the table.
  std::map<int, std::unique_ptr<TextureControl>> controls;
  std::map<int, std::shared_ptr<PixelbufferTexture>> pixelbufferTextures;
  std::map<int, std::shared_ptr<GpuTexture>> gpuTextures;

  void updateCurrentDisplay(int display);
  // How many times updateCurrentDisplay ran: pages call it when their image
  // area is built and when the display changes, never per layout pass.
  uint64_t currentDisplayUpdates() const { return currentDisplayUpdates_; }
  void setTextureType(int display, bool isGpuTexture);
  TextureControl& ensureControl(int display);
  void setRgbaTextureId(int display, int64_t id);
  void setGpuTextureId(int display, int64_t id);
  bridge::Future<void> onRemotePageDispose(bool unregister);
  bridge::Future<void> onViewCameraPageDispose(bool unregister) { return onRemotePageDispose(unregister); }

 private:
  void createTextures(int display, FFI& session);
  void removeTextures(int display);
  static Task<void> destroyAll(std::weak_ptr<FFI> weak, bool unregister);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  uint64_t currentDisplayUpdates_ = 0;
};

}  // namespace ui
