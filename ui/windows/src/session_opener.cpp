/*
 * Turns a session request into calls on the multi-window manager, or into messages to the main
 * window, and gives callers futures that carry success or an error but no value. Callers get the
 * implementation from makeManagerOpener and work through the SessionOpener interface. The mapping
 * from request to options sits in sessionOptionsOf, which both the opener and sessionArgument use,
 * so a window opened directly and one described by an argument string get the same settings.
 */
#include "ui/windows/session_opener.hpp"

#include <nlohmann/json.hpp>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

// The promise is captured by copy because the reply may come after this function has returned;
// settling the copy completes the future handed out here. An error is passed on unchanged.
bridge::Future<void> voidOf(bridge::Future<Json> reply) {
  bridge::Promise<void> done;
  auto future = done.future();
  reply.then([done](bridge::Outcome<Json> r) {
    if (!r) {
      done.settle(r.error());
      return;
    }
    done.settle(bridge::Outcome<void>());
  });
  return future;
}

bridge::Future<void> voidOf(bridge::Future<MultiWindowCallResult> reply) {
  bridge::Promise<void> done;
  auto future = done.future();
  reply.then([done](bridge::Outcome<MultiWindowCallResult> r) {
    if (!r) {
      done.settle(r.error());
      return;
    }
    done.settle(bridge::Outcome<void>());
  });
  return future;
}

// Keeps the window context by reference, so the context must outlive the opener even though the
// opener itself is shared.
class ManagerOpener final : public SessionOpener {
 public:
  explicit ManagerOpener(WindowContext& ctx) : ctx_(ctx) {}

  bridge::Future<void> newRemoteDesktop(const SessionRequest& r) override {
    return voidOf(manager().newRemoteDesktop(r.id, sessionOptionsOf(app::WindowType::RemoteDesktop, r)));
  }
  bridge::Future<void> newFileTransfer(const SessionRequest& r) override {
    return voidOf(manager().newFileTransfer(r.id, sessionOptionsOf(app::WindowType::FileTransfer, r)));
  }
  bridge::Future<void> newViewCamera(const SessionRequest& r) override {
    return voidOf(manager().newViewCamera(r.id, sessionOptionsOf(app::WindowType::ViewCamera, r)));
  }
  bridge::Future<void> newPortForward(const SessionRequest& r) override {
    return voidOf(manager().newPortForward(r.id, sessionOptionsOf(app::WindowType::PortForward, r)));
  }
  // Not wrapped in voidOf, because the manager's call for terminals already gives a future without
  // a value.
  bridge::Future<void> newTerminal(const SessionRequest& r) override {
    // With "--terminal-admin", `setEnvTerminalAdmin` armed the manager just
    // before.
    return manager().newTerminal(r.id, sessionOptionsOf(app::WindowType::Terminal, r));
  }
  bridge::Future<void> mainWindowOnTop() override {
    // Id 0 is the main window. Another window has to ask it through the hub, while the main window
    // raises itself directly.
    if (ownWindowId(ctx_) != 0) {
      return voidOf(windowHub(ctx_).invokeMethod(ownWindowId(ctx_), 0, "main_window_on_top", Json("")));
    }
    return windowOnTop(ctx_, std::nullopt);
  }
  bridge::Future<void> callMainConnect(const Json& arguments) override {
    return voidOf(windowHub(ctx_).invokeMethod(ownWindowId(ctx_), 0, "connect", arguments));
  }

 private:
  PallorinMultiWindowManager& manager() { return pallorinWinManager(ctx_); }
  WindowContext& ctx_;
};

}  // namespace

SessionOptions sessionOptionsOf(app::WindowType type, const SessionRequest& request) {
  SessionOptions options;
  options.password = request.password;
  options.forceRelay = request.forceRelay;
  options.switchUuid = request.switchUuid;
  // For the other window types isRDP keeps its default, even when the request has it set.
  if (type == app::WindowType::PortForward) options.isRDP = request.isRDP;
  options.isSharedPassword = request.isSharedPassword;
  options.connToken = request.connToken;
  return options;
}

std::string sessionArgument(app::WindowType type, const SessionRequest& request) {
  // Terminals have their own argument builder, which needs no type.
  if (type == app::WindowType::Terminal) {
    return PallorinMultiWindowManager::newTerminalArgument(request.id, sessionOptionsOf(type, request));
  }
  return PallorinMultiWindowManager::newSessionArgument(type, request.id, sessionOptionsOf(type, request));
}

std::shared_ptr<SessionOpener> makeManagerOpener(WindowContext& ctx) {
  return std::make_shared<ManagerOpener>(ctx);
}

}  // namespace ui
