/*
 * Carries out window actions for the window whose WindowContext is passed in: raising, rebuilding,
 * locking, titling, and starting or stopping the service. Work that has to wait sits in coroutines
 * in the unnamed namespace, which the public functions turn into futures with toFuture. Other
 * windows are reached by id, through the multi-window facility or through hub messages, with 0
 * addressing the main window. The home size is kept in a record in the context's registry, so its
 * getter and setter share state per context.
 */
#include "ui/windows/window_helpers.hpp"

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include <memory>

#include "ui/core/json.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/refresh_wrapper.hpp"
#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kWindowHelpersLog{"ui::windows"};
// Size limit handed to readJson for a stored peer record: 1 << 20 is 1,048,576.
constexpr std::size_t kMaxPeerJson = 1 << 20;

struct LayoutRecord {
  QSizeF incomingOnlyHomeSize{280, 300};
};

// Creates the record with its default size on first use. The result refers to the registered
// object, so assigning through it changes what later calls read.
LayoutRecord& layoutRecord(WindowContext& ctx) {
  static const QString kTag = QStringLiteral("window_layout");
  if (auto* r = ctx.registry().tryFind<LayoutRecord>(kTag)) return *r;
  return ctx.registry().putPermanent<LayoutRecord>(kTag, std::make_shared<LayoutRecord>());
}

Task<void> ownWindowOnTop(WindowContext& ctx) {
  app::WindowManager& wm = windowManager(ctx);
  if (wm.isMinimized()) wm.restore();
  wm.show();
  wm.focus();
  // On and at once off again: raises the window above other applications.
  wm.setAlwaysOnTop(true);
  wm.setAlwaysOnTop(false);
  // Id 0 is registered because this path handles the request that named no window id.
  co_await pallorinWinManager(ctx).registerActiveWindow(0);
}

Task<void> startServiceTask(WindowContext& ctx, bool start) {
  auto installed = ctx.bridge().mainIsInstalled();
  // A failed query counts as not installed, so the permission step is skipped and the option is
  // written directly.
  if (installed && installed.value()) {
    auto granted = co_await ctx.bridge().mainCheckSuperUserPermission();
    // The main window is shown once the permission answer is in, before that answer is examined,
    // so a refusal shows it too. The callback may be unset.
    if (ctx.showMainWindow) co_await ctx.showMainWindow();
    if (!granted || !granted.value()) co_return;
  }
  // The option is the inverse of the argument: start = true writes false. A failed write is only
  // logged, and the task still ends normally.
  auto set = co_await mainSetBoolOption(ctx, QStringLiteral("stop-service"), !start);
  if (!set) ZLOG_DEBUG(kWindowHelpersLog, "stop-service: {}", set.error().toString().toStdString());
}

}  // namespace

bridge::Future<void> windowOnTop(WindowContext& ctx, std::optional<int> windowId) {
  ZLOG_DEBUG(kWindowHelpersLog, "Bring window '{}' on top", windowId ? std::to_string(*windowId) : std::string("null"));
  if (!windowId) return toFuture(ctx, ownWindowOnTop(ctx));
  app::MultiWindow& facility = multiWindow(ctx);
  facility.focus(*windowId);
  facility.show(*windowId);
  // Tells window 0 which window was shown. The reply is dropped, so the future returned below is
  // ready without waiting for delivery.
  static_cast<void>(windowHub(ctx).invokeMethod(ownWindowId(ctx), 0, "show", Json{{"id", *windowId}}));
  return bridge::Future<void>::ready(bridge::Outcome<void>());
}

void reloadCurrentWindow(WindowContext& ctx) {
  QWidget* root = rootView(ctx);
  if (root == nullptr) {
    ZLOG_DEBUG(kWindowHelpersLog, "reload current window failed, the window has no root view yet");
    return;
  }
  if (RefreshWrapper* wrapper = RefreshWrapper::of(root)) wrapper->rebuild();
}

void reloadAllWindows(WindowContext& ctx) {
  reloadCurrentWindow(ctx);
  const int self = ownWindowId(ctx);
  for (int id : multiWindow(ctx).subWindowIds()) {
    // Sub-windows are asked by message to rebuild, and the replies are not awaited, so they may
    // still be pending on return.
    static_cast<void>(windowHub(ctx).invokeMethod(self, id, "rebuild", nullptr));
  }
}

void setResizable(WindowContext& ctx, bool on) { windowManager(ctx).setResizable(on); }

void disableWindowMovable(WindowContext& ctx, std::optional<int> windowId) {
  if (windowId) {
    multiWindow(ctx).setMovable(*windowId, false);
  } else {
    windowManager(ctx).setMovable(false);
  }
}

QString getWindowName(WindowContext& ctx, std::optional<app::WindowType> overrideType) {
  const QString name = ctx.appName();
  // An override wins over the context's own type. With neither set, the title is the bare
  // application name, as it is for types without a case below.
  const auto type = overrideType ? overrideType : windowType(ctx);
  if (!type) return name;
  switch (*type) {
    case app::WindowType::FileTransfer:
      return QStringLiteral("File Transfer - ") + name;
    case app::WindowType::ViewCamera:
      return QStringLiteral("View Camera - ") + name;
    case app::WindowType::PortForward:
      return QStringLiteral("Port Forward - ") + name;
    case app::WindowType::RemoteDesktop:
      return QStringLiteral("Remote Desktop - ") + name;
    default:
      return name;
  }
}

QString getWindowNameWithId(WindowContext& ctx, const QString& peerId,
                            std::optional<app::WindowType> overrideType) {
  // A failed alias read becomes an empty alias, which makes the label start from the peer id.
  auto alias = ctx.bridge().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  const QString label = getDesktopTabLabel(ctx, peerId, alias ? alias.value() : QString());
  return label + QStringLiteral(" - ") + getWindowName(ctx, overrideType);
}

// Starts from the alias, or the peer id if that is empty, and adds the host name when the stored
// record has one. Each failure falls back to the plain label.
QString getDesktopTabLabel(WindowContext& ctx, const QString& peerId, const QString& alias) {
  QString label = alias.isEmpty() ? peerId : alias;
  auto peer = ctx.bridge().mainGetPeerSync(peerId);
  if (!peer) {
    ZLOG_DEBUG(kWindowHelpersLog, "Failed to get hostname:{}", peer.error().toString().toStdString());
    return label;
  }
  auto parsed = readJson(peer.value().toStdString(), kMaxPeerJson);
  if (!parsed) {
    ZLOG_DEBUG(kWindowHelpersLog, "Failed to get hostname:{}", parsed.error().text);
    return label;
  }
  // The conditional yields a temporary whose life the const reference extends to the end of the
  // function. A null value stands in when "info" is absent.
  const Json& info =
      parsed.value().is_object() && parsed.value().contains("info") ? parsed.value()["info"] : Json();
  const auto host = jsonText(info, "hostname");
  if (host && !host->empty()) {
    const QString hostName = QString::fromStdString(*host);
    // The comparison ignores case: "my OFFICE box" already holds "Office" and stays as it is,
    // while "Laptop" becomes "Laptop@Office".
    if (!label.toLower().contains(hostName.toLower())) label += QStringLiteral("@") + hostName;
  }
  return label;
}

QSizeF incomingOnlyHomeSize(WindowContext& ctx) { return layoutRecord(ctx).incomingOnlyHomeSize; }
void setIncomingOnlyHomeSize(WindowContext& ctx, QSizeF size) {
  layoutRecord(ctx).incomingOnlyHomeSize = size;
}
// Adds fixed margins to the stored content size, so the default 280 x 300 gives 282 x 338.
QSizeF getIncomingOnlyHomeSize(WindowContext& ctx) {
  const QSizeF content = incomingOnlyHomeSize(ctx);
  return {content.width() + 2, content.height() + 38};
}

bool isInHomePage(WindowContext& ctx) {
  // Session and connection-manager windows have tabs of their own, never the
  // home tab. The installer shares the main role but registers no tabs.
  if (ctx.desktopType() != bridge::DesktopType::main) return false;
  const TabHost* tabs = ctx.registry().tryFind<TabHost>(QString());
  // The count is checked as well, because an empty tab host may still report index 0 as selected.
  return tabs != nullptr && tabs->count() > 0 && tabs->selected() == 0;
}

bridge::Future<void> startService(WindowContext& ctx, bool start) {
  return toFuture(ctx, startServiceTask(ctx, start));
}

// Works on a copy and replaces only U+0020; tabs and line breaks stay.
QString nonBreaking(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char(' '), QChar(0x00A0));
  return out;
}

}  // namespace ui
