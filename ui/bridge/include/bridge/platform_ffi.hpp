#pragma once
// PlatformFFI: the one object through which a window's interface code
// reaches the native core. It initialises the core for the window's role,
// owns the window's bridge object, runs the global event stream with its
// handler registry, and reads frame pixels in place.

#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bridge/event_map.hpp"
#include "bridge/future.hpp"
#include "bridge/pallorin_impl.hpp"
#include "bridge/stream.hpp"
#include "bridge/types.hpp"

namespace bridge {

class WindowContext;

class PlatformFFI {
 public:
  // A handler gets the event map by reference; the map lives until the
  // handler's future settles.
  using EventHandler = std::function<Future<void>(const EventMap&)>;

  explicit PlatformFFI(WindowContext& context) : context_(context) {}
  ~PlatformFFI();
  PlatformFFI(const PlatformFFI&) = delete;
  PlatformFFI& operator=(const PlatformFFI&) = delete;

  // Once per window, before any other use. A failing step is logged
  // ("initialize failed: …") and skips the rest; the version is set anyway.
  Future<void> init(QString appType);
  bool isMain() const { return appType_ == QStringLiteral("main"); }
  const QString& appType() const { return appType_; }
  const QString& documentsDir() const { return documentsDir_; }
  // The window's bridge object (`_ffiBind`): the injected one, else the
  // PallorinImpl that `init` made; null until `init` set it.
  Bridge* ffiBind() const { return bind_; }
  // The bridge object over the core; null with an injected bridge.
  PallorinImpl* pallorinImpl() const { return ffiBind_.get(); }

  bool registerEventHandler(const QString& eventName, const QString& tag, EventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const QString& eventName, const QString& tag);
  // Runs the handlers of the event's "name" one after another; false when
  // there is no name or no handler. A failing handler (one that throws, or
  // whose future fails) fails the future; the handlers after it do not run.
  Future<bool> tryHandle(EventMap event);
  Future<void> setEventCallback(EventHandler callback);

  // One item of the global event stream: decoded (bounded), given to the
  // handlers, else to the callback. A failure (bad text, a failing handler
  // or callback) is logged as "json.decode fail(): " with the error and the
  // item dropped.
  Future<void> handleEventText(QString text);

  Outcome<QString> translate(const QString& name, const QString& locale);
  // The display's frame, read in place: a view of `byteCount` bytes over the
  // core's memory, valid until `nextRgba` for that display. Empty (null
  // data) without a frame-pixel function or a frame. Allocates nothing.
  std::span<const uint8_t> getRgba(const SessionId& sessionId, int32_t display, std::size_t byteCount);
  Outcome<uint64_t> getRgbaSize(const SessionId& sessionId, int32_t display);
  Outcome<void> nextRgba(const SessionId& sessionId, int32_t display);
  Outcome<void> registerGpuTexture(const SessionId& sessionId, int32_t display, uintptr_t texture);
  Outcome<void> registerPixelbufferTexture(const SessionId& sessionId, int32_t display, uintptr_t texture);
  Future<QString> getVersion();
  // Serves only the mobile interface: always false here.
  Future<bool> invokeMethod(const QString& method, const QVariant& arguments = {});

 private:
  Future<void> initSteps();
  // Calls a handler or the callback behind the barrier: a throw or a missing
  // future becomes a failed future.
  static Future<void> runHandler(const EventHandler& handler, const EventMap& event);
  Outcome<void> startGlobalEventStream();
  static BridgeError notInitialised();

  WindowContext& context_;
  QString appType_;
  QString documentsDir_;
  std::unique_ptr<PallorinImpl> ffiBind_;
  Bridge* bind_ = nullptr;
  session_get_rgba_t rgba_ = nullptr;
  std::map<QString, std::vector<std::pair<QString, EventHandler>>> handlers_;
  EventHandler callback_;
  StreamSubscription globalEvents_;
};

}  // namespace bridge
