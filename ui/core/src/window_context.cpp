#include "ui/core/window_context.hpp"

#include <zyk_common/log.hpp>

#include <result/check.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/redact.hpp"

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
