/*
 * Opens session windows directly on the host's multi-window facility. The `new...` calls share
 * `open`, which packs the request with `sessionArgument`, creates the window, then sizes, centres,
 * titles and shows it. Calls meant for the main window go through the hub to window 0, and
 * `voidOf` reduces their JSON replies to success or failure. The opener holds plain references to
 * the context and the host window, so both must outlive it.
 */
#include "ui/app/host_opener.hpp"

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kLog{"ui::app"};

// Unset becomes JSON null, while a text that is set but empty stays an empty string.
Json textOrNull(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(); }

class HostOpener final : public SessionOpener {
 public:
  HostOpener(WindowContext& ctx, app::HostWindow& host, int ownId) : ctx_(ctx), host_(host), ownId_(ownId) {}

  bridge::Future<void> newRemoteDesktop(const SessionRequest& r) override {
    return open(app::WindowType::RemoteDesktop, r);
  }
  bridge::Future<void> newFileTransfer(const SessionRequest& r) override {
    return open(app::WindowType::FileTransfer, r);
  }
  bridge::Future<void> newViewCamera(const SessionRequest& r) override {
    return open(app::WindowType::ViewCamera, r);
  }
  bridge::Future<void> newPortForward(const SessionRequest& r) override {
    return open(app::WindowType::PortForward, r);
  }
  bridge::Future<void> newTerminal(const SessionRequest& r) override {
    return open(app::WindowType::Terminal, r);
  }

  bridge::Future<void> mainWindowOnTop() override {
    // ID 0 is the main window, which can act on its own window manager; any other window has to
    // ask it through the hub.
    if (ownId_ != 0) {
      return voidOf(host_.hub().invokeMethod(ownId_, 0, "main_window_on_top", Json("")));
    }
    ZLOG_DEBUG(kLog, "Bring window 'null' on top");
    app::WindowManager& wm = host_.windowManager();
    if (wm.isMinimized()) wm.restore();
    wm.show();
    wm.focus();
    // Pinning the window lifts it above the others; unpinning it at once keeps it from staying
    // there.
    wm.setAlwaysOnTop(true);
    wm.setAlwaysOnTop(false);
    return bridge::Future<void>::ready({});
  }

  bridge::Future<void> callMainConnect(const Json& arguments) override {
    return voidOf(host_.hub().invokeMethod(ownId_, 0, "connect", arguments));
  }

 private:
  // Drops the reply's value and passes on its error. The callback holds its own copy of the
  // promise, since the reply may arrive after this function has returned.
  static bridge::Future<void> voidOf(bridge::Future<Json> reply) {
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

  // Creation is synchronous, so its failure comes back as an already failed future and no further
  // window call is made. The window is shown last, once its size, place and title are set.
  bridge::Future<void> open(app::WindowType type, const SessionRequest& request) {
    const Json argument = sessionArgument(type, request);
    auto id = host_.multiWindow().createWindow(writeJson(argument));
    if (!id) {
      return bridge::Future<void>::failed(
          bridge::BridgeError::exception(QString::fromStdString(id.error().text)));
    }
    const int windowId = id.value();
    // The ID staggers the sizes: window 3 gets 1340 by 780. The origin of 0, 0 is only
    // provisional, as the next call centres the window and needs the size for that.
    host_.multiWindow().setFrame(windowId, QRectF(0, 0, 1280 + 20 * windowId, 720 + 20 * windowId));
    host_.multiWindow().center(windowId);
    // A failed lookup counts as no alias, so the title falls back to the peer ID.
    const auto alias = ctx_.bridge().mainGetPeerOptionSync(request.id, QStringLiteral("alias"));
    host_.multiWindow().setTitle(windowId,
                                 getDesktopTabLabel(ctx_, request.id, alias ? alias.value() : QString()) +
                                     QStringLiteral(" - ") + getWindowName(ctx_, type));
    host_.multiWindow().show(windowId);
    return bridge::Future<void>::ready({});
  }

  WindowContext& ctx_;
  app::HostWindow& host_;
  int ownId_;
};

}  // namespace

Json sessionArgument(app::WindowType type, const SessionRequest& request) {
  Json argument = Json::object();
  argument["type"] = app::windowTypeIndex(type);
  argument["id"] = request.id.toStdString();
  argument["password"] = textOrNull(request.password);
  argument["forceRelay"] = request.forceRelay ? Json(*request.forceRelay) : Json();
  // A terminal's argument holds each of its members, null when unset, and ends here, so it never
  // carries `switch_uuid` or `isRDP`. The other types leave out an unset `isSharedPassword` or
  // `connToken` instead.
  if (type == app::WindowType::Terminal) {
    argument["isSharedPassword"] = request.isSharedPassword ? Json(*request.isSharedPassword) : Json();
    argument["connToken"] = textOrNull(request.connToken);
    return argument;
  }
  if (request.switchUuid) argument["switch_uuid"] = request.switchUuid->toStdString();
  if (type == app::WindowType::PortForward) argument["isRDP"] = request.isRDP;
  if (request.isSharedPassword) argument["isSharedPassword"] = *request.isSharedPassword;
  if (request.connToken) argument["connToken"] = request.connToken->toStdString();
  return argument;
}

// The host name is only an addition: if the peer record can't be fetched or parsed, the label is
// returned without it. An ID of 123456789 with the host name "desk" gives "123456789@desk".
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  auto peer = ctx.bridge().mainGetPeerSync(peerId);
  if (!peer) {
    ZLOG_DEBUG(kLog, "Failed to get hostname:{}", peer.error().toString().toStdString());
    return label;
  }
  auto parsed = readJson(peer.value().toStdString(), 1 << 20);
  if (!parsed) {
    if (!peer.value().isEmpty()) ZLOG_DEBUG(kLog, "Failed to get hostname:{}", parsed.error().text);
    return label;
  }
  const Json& record = parsed.value();
  // Reading a missing member of a const JSON object with `[]` is undefined, so "info" must be
  // known to exist first.
  if (record.is_object() && record.contains("info")) {
    if (auto host = jsonText(record["info"], "hostname"); host && !host->empty()) {
      const QString name = QString::fromStdString(*host);
      // Compared without regard to case: the alias "My Desk" already holds "desk" and stays as it
      // is.
      if (!label.toLower().contains(name.toLower())) label += u'@' + name;
    }
  }
  return label;
}

QString getWindowName(WindowContext& ctx, app::WindowType type) {
  const QString name = ctx.appName();
  switch (type) {
    case app::WindowType::FileTransfer:
      return QStringLiteral("File Transfer - ") + name;
    case app::WindowType::ViewCamera:
      return QStringLiteral("View Camera - ") + name;
    case app::WindowType::PortForward:
      return QStringLiteral("Port Forward - ") + name;
    case app::WindowType::RemoteDesktop:
      return QStringLiteral("Remote Desktop - ") + name;
    // Terminal windows end up here, so their title is the label followed by the bare application
    // name.
    default:
      return name;
  }
}

std::shared_ptr<SessionOpener> makeHostOpener(WindowContext& ctx, app::HostWindow& host, int ownWindowId) {
  return std::make_shared<HostOpener>(ctx, host, ownWindowId);
}

}  // namespace ui
