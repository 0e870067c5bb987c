/*
 * Starts the bridge of one window and routes the core's global events to their handlers. Start-up
 * resolves the frame function, takes the injected bridge or builds one, opens the event stream and
 * then makes the initial core calls; the first failing step ends it, but the window still gets its
 * version. Each event text is decoded and offered to the handlers registered under its name, and
 * goes to the fallback callback when there are none. Calls that forward to the bridge answer
 * NOT_INITIALISED until start-up has set `bind_`.
 */
#include "bridge/platform_ffi.hpp"

#include <QStandardPaths>
#include <QSysInfo>

#include <zyk_common/log.hpp>

#include "bridge/barrier.hpp"
#include "bridge/window_context.hpp"

namespace bridge {
namespace {

const zyk_common::log::Target kPlatformFfiLog{"bridge"};

std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

PlatformFFI::~PlatformFFI() = default;

BridgeError PlatformFFI::notInitialised() {
  return BridgeError::bridge(QStringLiteral("NOT_INITIALISED"),
                             QStringLiteral("the bridge of this window is not initialised"));
}

// Answers success even when a start-up step failed: the failure is logged and the version is set
// regardless. A caller can't tell from the result whether the bridge works.
Future<void> PlatformFFI::init(QString appType) {
  appType_ = std::move(appType);
  ZLOG_INFO(kPlatformFfiLog, "initializing FFI {}", str(appType_));
  Outcome<void> r = co_await initSteps();
  if (!r) ZLOG_ERROR(kPlatformFfiLog, "initialize failed: {}", str(r.error().toString()));
  Outcome<QString> version = co_await getVersion();
  if (version) context_.setVersion(version.value());
  co_return {};
}

// Runs the steps in a fixed order and leaves at the first failure, skipping the rest. What earlier
// steps set stays set: after a failed mainDeviceId, for instance, `bind_` is in place and the
// forwarding calls go through.
Future<void> PlatformFFI::initSteps() {
  const SymbolLookup& lookup = context_.symbolLookup();
  Bridge* injected = context_.injectedBridge();
  void* rgba = lookup ? lookup("session_get_rgba") : nullptr;
  // An injected bridge (tests) may come without a frame function.
  if (rgba == nullptr && injected == nullptr)
    co_return BridgeError::lookup(QString::fromLatin1("Failed to lookup symbol 'session_get_rgba'"));
  // May be null here when the bridge was injected; getRgba checks for that and answers an empty
  // span.
  rgba_ = reinterpret_cast<session_get_rgba_t>(rgba);

  documentsDir_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Not a reason to stop: the empty path is handed on to mainInit as it is.
  if (documentsDir_.isEmpty()) {
    ZLOG_WARN(kPlatformFfiLog, "Failed to get documents directory: {}", "the platform reports no documents folder");
  }

  // An injected bridge stays owned elsewhere, so `bind_` is a plain pointer. One built here is
  // owned by `ffiBind_`, and `bind_` points into it.
  if (injected != nullptr) {
    bind_ = injected;
  } else {
    auto platform = PallorinPlatform::create(context_.runtime(), lookup);
    if (!platform) co_return platform.error();
    ffiBind_ = std::make_unique<PallorinImpl>(std::move(platform).value());
    bind_ = ffiBind_.get();
  }

  if (isMain()) {
    // Not waited for; only a failure at the call itself stops the start-up.
    Future<void> started = bind_->mainStartIpcUrlServer();
    // A call that has already settled, such as one whose symbol was not found, can be judged at
    // once. One still running is left to the callback below, so a slow server start does not hold
    // up the window.
    if (started.isReady()) {
      Outcome<void> s = co_await started;
      if (!s) co_return s.error();
    } else {
      // Captures nothing, so a late reply does not depend on this object still being there.
      started.then([](Outcome<void> s) {
        if (!s) ZLOG_DEBUG(kPlatformFfiLog, "main_start_ipc_url_server: {}", str(s.error().toString()));
      });
    }
  }

  // Opened before the calls below, so that a listener is in place while the core is being
  // initialised.
  if (auto s = startGlobalEventStream(); !s) co_return s.error();

  // Read from disk once per process: it does not change while it runs.
  static const QString id = QString::fromUtf8(QSysInfo::machineUniqueId());
  const QString name = QSysInfo::machineHostName();
  ZLOG_INFO(kPlatformFfiLog, "_appType:{},info1-id:{},info2-name:{},dir:{}", str(appType_), str(id), str(name),
            str(documentsDir_));

  Bridge& bind = *bind_;
  // The reply of cmInit is awaited before the device calls, so cm_init has finished when
  // main_device_id is sent.
  if (context_.desktopType() == DesktopType::cm) {
    if (Outcome<void> s = co_await bind.cmInit(); !s) co_return s.error();
  }
  if (Outcome<void> s = co_await bind.mainDeviceId(id); !s) co_return s.error();
  if (Outcome<void> s = co_await bind.mainDeviceName(name); !s) co_return s.error();
  if (Outcome<void> s = co_await bind.mainSetHomeDir(QString()); !s) co_return s.error();
  if (Outcome<void> s = co_await bind.mainInit(documentsDir_, QString()); !s) co_return s.error();
  co_return {};
}

// Window 3 of type "remote" listens as "remote,3"; without a window id the argument is "remote,".
// Other types are passed unchanged, even when the window has an id.
Outcome<void> PlatformFFI::startGlobalEventStream() {
  QString argument = appType_;
  if (appType_ == QStringLiteral("remote")) {
    argument = QStringLiteral("remote,");
    if (auto id = context_.windowId()) argument += QString::number(*id);
  }
  // An error reported while listen runs is a failure of the start-up; a
  // later one ends the stream and is logged.
  struct Listen {
    bool starting = true;
    std::optional<BridgeError> failed;
  };
  // Shared with the error callback, which stays in use after this function has returned; a local
  // would be gone by then.
  auto state = std::make_shared<Listen>();
  // The future of handleEventText is dropped on purpose: the next event need not wait for the
  // handlers of this one. Nothing is lost by that, since handleEventText logs its own failures.
  globalEvents_ = bind_->startGlobalEventStream(argument).listen(
      [this](QString text) { static_cast<void>(handleEventText(std::move(text))); },
      [state](const BridgeError& e) {
        if (state->starting) {
          state->failed = e;
        } else {
          ZLOG_ERROR(kPlatformFfiLog, "global event stream ended: {}", str(e.toString()));
        }
      },
      [] { ZLOG_WARN(kPlatformFfiLog, "global event stream ended"); });
  state->starting = false;
  if (state->failed) return *state->failed;
  return {};
}

// Text that can't be decoded, a failing handler and a failing callback all end in a warning with
// the same prefix and a normal completion, so one bad event does not end the stream.
Future<void> PlatformFFI::handleEventText(QString text) {
  Outcome<EventMap> decoded = decodeEventMap(text.toStdString());
  if (!decoded) {
    ZLOG_WARN(kPlatformFfiLog, "json.decode fail(): {}", str(decoded.error().message));
    co_return {};
  }
  const EventMap event = std::move(decoded).value();
  Outcome<bool> handled = co_await tryHandle(event);
  if (!handled) {
    ZLOG_WARN(kPlatformFfiLog, "json.decode fail(): {}", str(handled.error().toString()));
    co_return {};
  }
  if (!handled.value() && callback_) {
    // Copied because setEventCallback may replace `callback_` while the old one is still waiting;
    // runHandler only borrows it.
    EventHandler callback = callback_;
    Outcome<void> r = co_await runHandler(callback, event);
    if (!r) ZLOG_WARN(kPlatformFfiLog, "json.decode fail(): {}", str(r.error().toString()));
  }
  co_return {};
}

// Turns a handler that throws at the call, or answers an invalid future, into a failed future, so
// callers check one result. The handler and the event are borrowed and must live until the future
// settles; both callers keep them in their coroutine frames.
Future<void> PlatformFFI::runHandler(const EventHandler& handler, const EventMap& event) {
  Future<void> running;
  if (auto failed = guarded([&] { running = handler(event); })) return Future<void>::failed(*failed);
  if (!running.valid())
    return Future<void>::failed(BridgeError::exception(QStringLiteral("the handler answered no future")));
  return running;
}

// Tags are unique within one event name, and their order is the order in which handlers run.
// Answers false only when the tag is taken and `replace` is not set; the handler passed in is then
// discarded.
bool PlatformFFI::registerEventHandler(const QString& eventName, const QString& tag, EventHandler handler,
                                       bool replace) {
  ZLOG_INFO(kPlatformFfiLog, "registerEventHandler {} {}", str(eventName), str(tag));
  auto& tags = handlers_[eventName];
  for (auto& [t, h] : tags) {
    if (t != tag) continue;
    if (!replace) return false;
    h = std::move(handler);  // keeps its place
    return true;
  }
  tags.emplace_back(tag, std::move(handler));
  return true;
}

void PlatformFFI::unregisterEventHandler(const QString& eventName, const QString& tag) {
  ZLOG_INFO(kPlatformFfiLog, "unregisterEventHandler {} {}", str(eventName), str(tag));
  auto it = handlers_.find(eventName);
  if (it == handlers_.end()) return;
  auto& tags = it->second;
  // An event name left without tags stays in the map; tryHandle treats its empty list like an
  // unknown name.
  std::erase_if(tags, [&](const auto& entry) { return entry.first == tag; });
}

// False means that no handler was found and the event may go to the callback; true means that
// every handler finished without error.
Future<bool> PlatformFFI::tryHandle(EventMap event) {
  auto name = event.find("name");
  if (name == event.end() || !name->is_string()) co_return false;
  auto it = handlers_.find(QString::fromStdString(name->get<std::string>()));
  if (it == handlers_.end() || it->second.empty()) co_return false;
  // The handlers as registered now; one finishes before the next starts.
  const auto handlers = it->second;
  for (const auto& entry : handlers) {
    Outcome<void> r = co_await runHandler(entry.second, event);
    // The remaining handlers are skipped, and the caller, seeing an error instead of false, does
    // not try the callback either.
    if (!r) co_return r.error();
  }
  co_return true;
}

Future<void> PlatformFFI::setEventCallback(EventHandler callback) {
  callback_ = std::move(callback);
  return Future<void>::ready({});
}

Outcome<QString> PlatformFFI::translate(const QString& name, const QString& locale) {
  if (!bind_) return notInitialised();
  return bind_->translate(name, locale);
}

// The span borrows the core's frame without copying it, and its length is the caller's
// `byteCount`, taken as given: pass the size that getRgbaSize reported for the same display. The
// result is empty before start-up and when the core has no frame.
std::span<const uint8_t> PlatformFFI::getRgba(const SessionId& sessionId, int32_t display,
                                              std::size_t byteCount) {
  if (rgba_ == nullptr) return {};
  char text[SessionId::kTextSize + 1];  // on the stack: gone on every path
  sessionId.writeText(text);
  const uint8_t* frame = rgba_(text, display);
  if (frame == nullptr) return {};
  return {frame, byteCount};
}

Outcome<uint64_t> PlatformFFI::getRgbaSize(const SessionId& sessionId, int32_t display) {
  if (!bind_) return notInitialised();
  // Displays count from zero: the cast to an unsigned type would turn -1 into the largest value.
  return bind_->sessionGetRgbaSize(sessionId, static_cast<uintptr_t>(display));
}

Outcome<void> PlatformFFI::nextRgba(const SessionId& sessionId, int32_t display) {
  if (!bind_) return notInitialised();
  return bind_->sessionNextRgba(sessionId, static_cast<uintptr_t>(display));
}

Outcome<void> PlatformFFI::registerGpuTexture(const SessionId& sessionId, int32_t display,
                                              uintptr_t texture) {
  if (!bind_) return notInitialised();
  return bind_->sessionRegisterGpuTexture(sessionId, static_cast<uintptr_t>(display), texture);
}

Outcome<void> PlatformFFI::registerPixelbufferTexture(const SessionId& sessionId, int32_t display,
                                                      uintptr_t texture) {
  if (!bind_) return notInitialised();
  return bind_->sessionRegisterPixelbufferTexture(sessionId, static_cast<uintptr_t>(display), texture);
}

// Fixed at build time and independent of `bind_`, which is why init can set it after a failed
// start-up.
Future<QString> PlatformFFI::getVersion() {
  return Future<QString>::ready(QStringLiteral(BRIDGE_PACKAGE_VERSION));
}

Future<bool> PlatformFFI::invokeMethod(const QString&, const QVariant&) { return Future<bool>::ready(false); }

}  // namespace bridge
