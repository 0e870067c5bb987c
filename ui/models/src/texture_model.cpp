/*
 * Gives each shown display of a remote session a pixel buffer texture and a GPU texture, the
 * latter staying idle without GPU rendering support, and tracks which id the display shows.
 * updateCurrentDisplay decides which displays have textures. Creation is answered in a callback
 * that stores the id in the display's TextureControl, reached through the owning FFI, and
 * registers the texture's address with the core. Teardown goes the other way: register address 0,
 * wait, then release. Creation callbacks hold the texture and the FFI weakly, so an answer that
 * arrives after either is gone registers nothing.
 */
#include "ui/models/texture_model.hpp"

#include <zyk_common/log.hpp>

#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/render_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kTextureModelLog{"ui::models"};

const char* textureBoolText(bool v) { return v ? "true" : "false"; }

std::string texturePeerIdOf(const std::weak_ptr<FFI>& parent) {
  auto p = parent.lock();
  return p ? p->id.toStdString() : std::string();
}

}  // namespace

// Takes a key from the core, then asks the window's texture registry for a texture under that key.
// textureId and the address registration come from the callback, so callers must not rely on
// either just because this has returned. If the core gives no key, the texture is never requested.
void PixelbufferTexture::create(int displayIndex, const bridge::SessionId& session, std::weak_ptr<FFI> parent) {
  auto p = parent.lock();
  if (!p) return;
  ctx_ = &p->ctx();
  display = displayIndex;
  auto key = ctx_->bridge().getNextTextureKey();
  if (!key) {
    ZLOG_DEBUG(kTextureModelLog, "get_next_texture_key: {}", key.error().toString().toStdString());
    return;
  }
  textureKey = key.value();
  sessionId = session;
  // A weak reference keeps a pending creation from prolonging the life of a texture that
  // removeTextures has already dropped.
  std::weak_ptr<PixelbufferTexture> weakSelf = weak_from_this();
  ctx_->textures().createPixelbuffer(textureKey, [weakSelf, parent](int64_t id) {
    auto self = weakSelf.lock();
    if (!self) return;
    self->textureId = id;
    // An id of -1 means the creation failed. It is stored all the same, and destroy then sees it
    // and finds nothing to close.
    if (id == -1) return;
    auto owner = parent.lock();
    if (!owner) return;
    owner->textureModel->setRgbaTextureId(self->display, id);
    const uintptr_t address = self->ctx_->textures().pixelbufferAddress(self->textureKey);
    auto r = self->ctx_->bridge().sessionRegisterPixelbufferTexture(*self->sessionId,
                                                                     static_cast<uintptr_t>(self->display), address);
    if (!r) ZLOG_DEBUG(kTextureModelLog, "session_register_pixelbuffer_texture: {}", r.error().toString().toStdString());
    ZLOG_DEBUG(kTextureModelLog, "create pixelbuffer texture: peerId: {} display:{}, textureId:{}, texturePtr:{}",
               owner->id.toStdString(), self->display, id, address);
  });
}

bridge::Future<void> PixelbufferTexture::destroy(bool unregister, std::weak_ptr<FFI> parent) {
  if (ctx_ == nullptr || destroying || !sessionId || textureKey == -1 || textureId == -1) {
    return bridge::Future<void>::ready({});
  }
  // shared_from_this keeps the texture alive through the wait in destroyTask, even when
  // removeTextures has already erased the map's pointer to it.
  return toFuture(*ctx_, destroyTask(shared_from_this(), unregister, std::move(parent)));
}

Task<void> PixelbufferTexture::destroyTask(std::shared_ptr<PixelbufferTexture> self, bool unregister,
                                           std::weak_ptr<FFI> parent) {
  // Tested again because the state may have changed between the check in destroy and the first
  // step of this task.
  if (self->destroying || !self->sessionId || self->textureKey == -1 || self->textureId == -1) co_return;
  self->destroying = true;
  WindowContext& ctx = *self->ctx_;
  if (unregister) {
    // Address 0 replaces the registered one before the close, and the pause leaves the core time
    // to let go of the old address. Closing first would leave the core holding the address of a
    // closed texture.
    auto r = ctx.bridge().sessionRegisterPixelbufferTexture(*self->sessionId, static_cast<uintptr_t>(self->display), 0);
    if (!r) ZLOG_DEBUG(kTextureModelLog, "session_register_pixelbuffer_texture: {}", r.error().toString().toStdString());
    co_await sleepFor(ctx, TextureModel::kUnregisterWaitMs);
  }
  ctx.textures().closePixelbuffer(self->textureKey);
  // Without a key, a later destroy returns at once. textureId keeps its value for the log line
  // below.
  self->textureKey = -1;
  self->destroying = false;
  ZLOG_DEBUG(kTextureModelLog, "destroy pixelbuffer texture: peerId: {} display:{}, textureId:{}",
             texturePeerIdOf(parent), self->display, self->textureId);
}

void GpuTexture::create(int displayIndex, const bridge::SessionId& session, std::weak_ptr<FFI> parent) {
  if (!supported) return;
  auto p = parent.lock();
  if (!p) return;
  ctx_ = &p->ctx();
  sessionId = session;
  display = displayIndex;
  std::weak_ptr<GpuTexture> weakSelf = weak_from_this();
  ctx_->textures().registerGpu([weakSelf, parent](std::optional<int64_t> id) {
    auto self = weakSelf.lock();
    if (!self) return;
    // Keeps the answer as it came, because destroyTask resets textureId to -1 and its log line
    // still has to name the texture.
    self->registeredId = id;
    if (!id) return;
    self->textureId = *id;
    auto owner = parent.lock();
    if (!owner) return;
    owner->textureModel->setGpuTextureId(self->display, *id);
    self->output = self->ctx_->textures().gpuOutputAddress(*id);
    // There may be no output address. The control then still has the texture id, but the core is
    // given nothing to draw to.
    if (self->output) {
      auto r = self->ctx_->bridge().sessionRegisterGpuTexture(*self->sessionId,
                                                              static_cast<uintptr_t>(self->display), *self->output);
      if (!r) ZLOG_DEBUG(kTextureModelLog, "Failed to register gpu texture:{}", r.error().toString().toStdString());
    }
    ZLOG_DEBUG(kTextureModelLog, "create gpu texture: peerId: {} display:{}, textureId:{}, output:{}",
               owner->id.toStdString(), self->display, *id,
               self->output ? std::to_string(*self->output) : std::string("null"));
  });
}

bridge::Future<void> GpuTexture::destroy(bool unregister, std::weak_ptr<FFI> parent) {
  if (ctx_ == nullptr || !supported || destroying || !sessionId || textureId == -1) {
    return bridge::Future<void>::ready({});
  }
  return toFuture(*ctx_, destroyTask(shared_from_this(), unregister, std::move(parent)));
}

Task<void> GpuTexture::destroyTask(std::shared_ptr<GpuTexture> self, bool unregister, std::weak_ptr<FFI> parent) {
  if (self->destroying || !self->sessionId || self->textureId == -1) co_return;
  self->destroying = true;
  WindowContext& ctx = *self->ctx_;
  if (unregister) {
    auto r = ctx.bridge().sessionRegisterGpuTexture(*self->sessionId, static_cast<uintptr_t>(self->display), 0);
    if (!r) ZLOG_DEBUG(kTextureModelLog, "Failed to register gpu texture:{}", r.error().toString().toStdString());
    co_await sleepFor(ctx, TextureModel::kUnregisterWaitMs);
  }
  ctx.textures().unregisterGpu(self->textureId);
  // This is the mark of a destroyed GPU texture, which has no key: both destroy and destroyTask
  // return early on -1.
  self->textureId = -1;
  self->destroying = false;
  ZLOG_DEBUG(kTextureModelLog, "destroy gpu texture: peerId: {} display:{}, textureId:{}, output:{}",
             texturePeerIdOf(parent), self->display, self->registeredId ? std::to_string(*self->registeredId) : "null",
             self->output ? std::to_string(*self->output) : std::string("null"));
}

TextureModel::TextureModel(WindowContext& ctx, std::weak_ptr<FFI> parent) : ctx_(ctx), parent_(std::move(parent)) {}

TextureModel::~TextureModel() = default;

// Creates the control on first use, so ids and types may arrive in any order. The control lives
// behind a unique_ptr, so the returned reference survives changes to other displays but not
// removeTextures for this one.
TextureControl& TextureModel::ensureControl(int display) {
  auto& slot = controls[display];
  if (!slot) slot = std::make_unique<TextureControl>();
  return *slot;
}

// Stores the id whichever type is in use and lets select() update the shown one. With pixel buffer
// id 4 and GPU id 9, the display shows 9 while isGpuTexture is true and 4 once it is false.
void TextureModel::setRgbaTextureId(int display, int64_t id) {
  TextureControl& c = ensureControl(display);
  c.rgbaTextureId = id;
  c.select();
}

void TextureModel::setGpuTextureId(int display, int64_t id) {
  TextureControl& c = ensureControl(display);
  c.gpuTextureId = id;
  c.select();
}

void TextureModel::setTextureType(int display, bool isGpuTexture) {
  ZLOG_DEBUG(kTextureModelLog, "setTextureType: display={}, isGpuTexture={}", display,
             textureBoolText(isGpuTexture));
  TextureControl& c = ensureControl(display);
  c.isGpuTexture = isGpuTexture;
  c.select();
  auto p = parent_.lock();
  // Without support for several UI sessions, the peer's current display has to follow the type
  // reported for another display. If display 0 turns to GPU while display 1 is current, both
  // controls switch.
  if (!p || !p->ffiModel || p->ffiModel->pi.isSupportMultiUiSession) return;
  auto* current = CurrentDisplayState::tryFind(ctx_, p->id);
  if (current == nullptr || current->get() == display) return;
  ZLOG_DEBUG(kTextureModelLog, "setTextureType: currentDisplay={}, isGpuTexture={}", current->get(),
             textureBoolText(isGpuTexture));
  TextureControl& other = ensureControl(current->get());
  other.isGpuTexture = isGpuTexture;
  other.select();
}

void TextureModel::createTextures(int display, FFI& session) {
  // Existing entries are left alone, so a display that stays visible keeps its texture and its
  // registered address.
  if (pixelbufferTextures.count(display) == 0) {
    auto t = std::make_shared<PixelbufferTexture>();
    pixelbufferTextures.emplace(display, t);
    t->create(display, session.sessionId, parent_);
  }
  if (gpuTextures.count(display) == 0) {
    // A failed query counts as no GPU support. The GpuTexture is still put in the map, but its
    // create and destroy then do nothing.
    auto supported = ctx_.bridge().mainHasGpuTextureRender();
    auto t = std::make_shared<GpuTexture>(supported && supported.value());
    gpuTextures.emplace(display, t);
    t->create(display, session.sessionId, parent_);
  }
}

void TextureModel::removeTextures(int display) {
  controls.erase(display);
  if (auto it = pixelbufferTextures.find(display); it != pixelbufferTextures.end()) {
    auto t = it->second;
    // Erased before the slow teardown starts, so createTextures can make a fresh texture for this
    // display while the old one is still waiting to close.
    pixelbufferTextures.erase(it);
    static_cast<void>(t->destroy(true, parent_));
  }
  if (auto it = gpuTextures.find(display); it != gpuTextures.end()) {
    auto t = it->second;
    gpuTextures.erase(it);
    static_cast<void>(t->destroy(true, parent_));
  }
}

void TextureModel::updateCurrentDisplay(int display) {
  ++currentDisplayUpdates_;
  auto p = parent_.lock();
  if (!p || !p->ffiModel) return;
  const PeerInfo& pi = p->ffiModel->pi;
  // -1 asks for all current displays: textures are created for indexes 0 up to their count, and
  // nothing is removed.
  if (display == -1) {
    const int shown = static_cast<int>(pi.getCurDisplays().size());
    for (int i = 0; i < shown; ++i) createTextures(i, *p);
    return;
  }
  createTextures(display, *p);
  const int count = static_cast<int>(pi.displays.get().size());
  // With two displays and display 1 chosen, 1 is created if missing and 0 loses its textures and
  // its control.
  for (int i = 0; i < count; ++i) {
    if (i != display) removeTextures(i);
  }
}

bridge::Future<void> TextureModel::onRemotePageDispose(bool unregister) {
  if (parent_.expired()) return bridge::Future<void>::ready({});
  return toFuture(ctx_, destroyAll(parent_, unregister));
}

Task<void> TextureModel::destroyAll(std::weak_ptr<FFI> weak, bool unregister) {
  std::vector<std::shared_ptr<PixelbufferTexture>> pixelbuffers;
  std::vector<std::shared_ptr<GpuTexture>> gpus;
  {
    // The strong reference ends with this block, so the waits below do not keep the session alive.
    // The copied pointers also keep the loops valid if the maps change meanwhile.
    auto p = weak.lock();
    if (!p) co_return;
    for (auto& [display, t] : p->textureModel->pixelbufferTextures) pixelbuffers.push_back(t);
    for (auto& [display, t] : p->textureModel->gpuTextures) gpus.push_back(t);
  }
  // Strictly one after another: when unregistering, each live texture adds its own
  // kUnregisterWaitMs to the total.
  for (auto& t : pixelbuffers) co_await t->destroy(unregister, weak);
  for (auto& t : gpus) co_await t->destroy(unregister, weak);
}

}  // namespace ui
