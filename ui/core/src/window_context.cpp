#include "ui/core/window_context.hpp"

#include <zyk_common/log.hpp>

#include <result/check.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/redact.hpp"
#include "ui/platform/app_lifecycle.hpp"
#include "ui/platform/input_services.hpp"
#include "ui/platform/render_services.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kWindowContextLog{"ui::core"};

class NoClipboard final : public Clipboard {
 public:
  QString text() const override { return text_; }
  void setText(const QString& text) override { text_ = text; }

 private:
  QString text_;
};

class NoWakeLock final : public WakeLock {
 public:
  void setEnabled(bool on) override { ZLOG_DEBUG(kWindowContextLog, "wake lock {}", on ? "on" : "off"); }
};

class LightAppearance final : public SystemAppearance {
 public:
  Appearance current() const override { return Appearance::light; }
  void onChanged(std::function<void(Appearance)>) override {}
};

// Until the toast view lands, a notice is a debug line.
class DebugToasts final : public ToastSink {
 public:
  void showToast(const QString& text) override {
    ZLOG_DEBUG(kWindowContextLog, "toast: {}", redactForLog(text).toStdString());
  }
};

// Without a host renderer no texture is made: the frames take the pixel path.
class NoTextures final : public TextureRegistry {
 public:
  void createPixelbuffer(int64_t key, Created done) override {
    ZLOG_DEBUG(kWindowContextLog, "no texture renderer for key {}", key);
    done(-1);
  }
  uintptr_t pixelbufferAddress(int64_t) override { return 0; }
  void closePixelbuffer(int64_t) override {}
  void registerGpu(Registered done) override { done(std::nullopt); }
  std::optional<uintptr_t> gpuOutputAddress(int64_t) override { return std::nullopt; }
  void unregisterGpu(int64_t) override {}
};

class NoCursors final : public CursorRegistry {
 public:
  void registerCursor(const QString& key, const QByteArray&, int, int, double, double) override {
    ZLOG_DEBUG(kWindowContextLog, "no cursor facility for key {}", key.toStdString());
  }
  std::optional<QCursor> cursor(const QString&) const override { return std::nullopt; }
  void deleteCursor(const QString&) override {}
};

// Elsewhere than X11 the lock keys read as off.
class NoLockKeys final : public LockKeyState {
 public:
  LockKeys current() override { return {}; }
};

// Without a host lifecycle the application counts as resumed throughout.
class AlwaysResumed final : public AppLifecycle {
 public:
  std::optional<AppLifecycleState> current() const override { return AppLifecycleState::resumed; }
  ObserverId addObserver(Observer) override { return ++lastId_; }
  void removeObserver(ObserverId) override {}

 private:
  ObserverId lastId_ = 0;
};

template <class T, class Default>
std::shared_ptr<T> orDefault(std::shared_ptr<T> given) {
  if (given) return given;
  return std::make_shared<Default>();
}

}  // namespace

WindowContext::WindowContext(bridge::WindowContext::Options options, Services services)
    : bridge::WindowContext(std::move(options)),
      clock_(orDefault<Clock, QtClock>(std::move(services.clock))),
      timers_(orDefault<Timers, QtTimers>(std::move(services.timers))),
      clipboard_(orDefault<Clipboard, NoClipboard>(std::move(services.clipboard))),
      wakeLock_(orDefault<WakeLock, NoWakeLock>(std::move(services.wakeLock))),
      appearance_(orDefault<SystemAppearance, LightAppearance>(std::move(services.appearance))),
      toasts_(orDefault<ToastSink, DebugToasts>(std::move(services.toasts))),
      textures_(orDefault<TextureRegistry, NoTextures>(std::move(services.textures))),
      cursors_(orDefault<CursorRegistry, NoCursors>(std::move(services.cursors))),
      lockKeys_(orDefault<LockKeyState, NoLockKeys>(std::move(services.lockKeys))),
      appLifecycle_(orDefault<AppLifecycle, AlwaysResumed>(std::move(services.appLifecycle))),
      tasks_(std::make_unique<TaskScope>(*timers_)) {}

WindowContext::~WindowContext() { tasks_.reset(); }

bridge::Bridge& WindowContext::bridge() {
  if (auto* b = platformFFI().ffiBind()) return *b;
  bridge::Bridge* injected = injectedBridge();
  ZYK_CHECK(injected != nullptr, "the window's bridge is used before init made it");
  return *injected;
}

bool WindowContext::isCustomClient() {
  if (!isCustomClient_) {
    auto r = bridge().isCustomClient();
    if (!r) {
      ZLOG_DEBUG(kWindowContextLog, "is_custom_client: {}", r.error().toString().toStdString());
      return false;  // asked again next time
    }
    isCustomClient_ = r.value();
  }
  return *isCustomClient_;
}

QString WindowContext::appName() {
  if (appName_.isEmpty()) {
    auto r = bridge().mainGetAppNameSync();
    if (r) appName_ = r.value();
  }
  return appName_;
}

}  // namespace ui
