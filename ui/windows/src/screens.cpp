/*
 * Switches a session between the peer's displays and collects the local screens' rectangles. The
 * public functions wrap private coroutines with toFuture or send JSON through the window hub to
 * window 0. Rectangles are kept as edges, while the bridge's display list gives origin and size,
 * so displayRects adds the two. A list that does not parse is logged at debug level and yields the
 * rectangles read before the fault.
 */
#include "ui/windows/screens.hpp"

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include "ui/core/json.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kScreensLog{"ui::windows"};
constexpr std::size_t kMaxScreenJson = 1 << 20;
using Json = nlohmann::ordered_json;

Json rectJson(const QRectF& r) {
  // ScreenRect holds edges and no size: x 1920 with width 1280 gives r 3200.
  return toJson(ScreenRect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()});
}

// A display of -1 stands for all of them: with count 3 it gives 0, 1, 2, while display 2 gives
// just 2 whatever the count is.
std::vector<int32_t> shownDisplays(int display, int count) {
  std::vector<int32_t> out;
  if (display == -1) {
    for (int i = 0; i < count; ++i) out.push_back(i);
  } else {
    out.push_back(display);
  }
  return out;
}

// ctx and hooks are references and must outlive the coroutine; the session, peer id and the rest
// are taken by value because the caller's references may end before the switch returns.
Task<void> sameTab(WindowContext& ctx, int display, bridge::SessionId sessionId, QString peerId,
                   PeerDisplays peer, SessionDisplayHooks& hooks, SameTabOptions options) {
  if (options.recordSelection) {
    hooks.recordDisplaySelection(display);
    hooks.cancelPendingMonitorRestore();
  }
  const std::vector<int32_t> displays = shownDisplays(display, peer.displayCount);
  // Only going from all displays to a single one drops the image: -1 to 1 does, 0 to 1 does not.
  if (display != -1 && peer.currentDisplay == -1) hooks.dropCurrentImage();
  auto switched = co_await ctx.bridge().sessionSwitchDisplay(true, sessionId, displays);
  // A failed switch is only logged; the hook below still runs.
  if (!switched) ZLOG_DEBUG(kScreensLog, "session_switch_display: {}", switched.error().toString().toStdString());
  hooks.switchToNewDisplay(display, sessionId, peerId, options.updateCursorPos);
}

// The display form: [{"x", "y", "w", "h"}, ...] of numbers.
std::vector<ScreenRect> displayRects(const QString& text) {
  std::vector<ScreenRect> out;
  if (text.isEmpty()) return out;
  auto parsed = readJson(text.toStdString(), kMaxScreenJson);
  if (!parsed) {
    ZLOG_DEBUG(kScreensLog, "Failed to parse displays: {}", parsed.error().text);
    return out;
  }
  if (!parsed.value().is_array()) {
    ZLOG_DEBUG(kScreensLog, "Failed to parse displays: not a list");
    return out;
  }
  for (const Json& d : parsed.value()) {
    double v[4];
    const char* keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      auto it = d.is_object() ? d.find(keys[i]) : d.end();
      if (!d.is_object() || it == d.end() || !it->is_number()) {
        ZLOG_DEBUG(kScreensLog, "Failed to parse displays: \"{}\" is not a number", keys[i]);
        // One bad entry ends the reading, but the entries before it are kept: a list of three with
        // a bad second one gives one rectangle.
        return out;
      }
      v[i] = it->get<double>();
    }
    out.push_back({v[0], v[1], v[0] + v[2], v[1] + v[3]});
  }
  return out;
}

// The main window's list: [{"frame": {"l", "t", "r", "b"}, ...}, ...].
std::vector<ScreenRect> screenListRects(const Json& reply) {
  std::vector<ScreenRect> out;
  Json list;
  // The reply may hold the list as JSON text or as a value already parsed; only the text goes
  // through readJson.
  if (reply.is_string()) {
    auto parsed = readJson(reply.get<std::string>(), kMaxScreenJson);
    if (!parsed) {
      ZLOG_DEBUG(kScreensLog, "Failed to parse screenList: {}", parsed.error().text);
      return out;
    }
    list = std::move(parsed).value();
  } else {
    list = reply;
  }
  if (!list.is_array()) {
    ZLOG_DEBUG(kScreensLog, "Failed to parse screenList: not a list");
    return out;
  }
  for (const Json& screen : list) {
    auto frame =
        screen.is_object() && screen.contains("frame") ? screenRectFromJson(screen["frame"]) : std::nullopt;
    if (!frame) {
      ZLOG_DEBUG(kScreensLog, "Failed to parse screenList: \"frame\" is not a rectangle of reals");
      return out;
    }
    out.push_back(*frame);
  }
  return out;
}

Task<std::vector<ScreenRect>> screenRects(WindowContext& ctx) {
  auto wayland = ctx.bridge().mainCurrentIsWayland();
  // A failed Wayland query counts as not Wayland, and a failed display query becomes an empty
  // text, which displayRects turns into an empty list without a log line.
  if (!(wayland && wayland.value())) {
    auto displays = ctx.bridge().mainGetDisplays();
    co_return displayRects(displays ? displays.value() : QString());
  }
  if (ctx.desktopType() == bridge::DesktopType::main || ctx.desktopType() == bridge::DesktopType::cm) {
    std::vector<ScreenRect> out;
    for (const auto& s : screens(ctx).screens()) {
      out.push_back(
          {s.frame.x(), s.frame.y(), s.frame.x() + s.frame.width(), s.frame.y() + s.frame.height()});
    }
    co_return out;
  }
  // The other windows ask window 0 for the list, in the form screenListText writes.
  auto reply = co_await windowHub(ctx).invokeMethod(ownWindowId(ctx), 0, "get_screen_list", "");
  if (!reply) {
    ZLOG_DEBUG(kScreensLog, "Failed to parse screenList: {}", reply.error().toString().toStdString());
    co_return std::vector<ScreenRect>{};
  }
  co_return screenListRects(reply.value());
}

Task<void> refresh(WindowContext& ctx, bridge::SessionId sessionId, PeerDisplays peer) {
  const std::vector<int32_t> displays = shownDisplays(peer.currentDisplay, peer.displayCount);
  for (int32_t d : displays) {
    // Each refresh is awaited before the next one starts, and a failure does not stop the others.
    auto r = co_await ctx.bridge().sessionRefresh(sessionId, static_cast<uintptr_t>(d));
    if (!r) ZLOG_DEBUG(kScreensLog, "session_refresh {}: {}", d, r.error().toString().toStdString());
  }
}

}  // namespace

bridge::Future<void> openMonitorInTheSameTab(WindowContext& ctx, int display,
                                             const bridge::SessionId& sessionId, const QString& peerId,
                                             const PeerDisplays& peer, SessionDisplayHooks& hooks,
                                             SameTabOptions options) {
  return toFuture(ctx, sameTab(ctx, display, sessionId, peerId, peer, hooks, options));
}

void openMonitorInNewTabOrWindow(WindowContext& ctx, int display, const QString& peerId,
                                 const PeerDisplays& peer, std::optional<ScreenRect> screenRect) {
  const auto type = windowType(ctx).value_or(app::WindowType::RemoteDesktop);
  Json arg = Json::object();
  arg["window_id"] = ownWindowId(ctx);
  arg["peer_id"] = peerId.toStdString();
  arg["display"] = display;
  arg["display_count"] = peer.displayCount;
  arg["window_type"] = app::windowTypeIndex(type);
  // Without a rectangle the key is left out, which parseParamScreenRect reads as nullopt.
  if (screenRect) arg["screen_rect"] = toJson(*screenRect);
  static_cast<void>(windowHub(ctx).invokeMethod(ownWindowId(ctx), 0, "open_monitor_session", writeJson(arg)));
}

bridge::Future<std::vector<ScreenRect>> getScreenRectList(WindowContext& ctx) {
  return toFuture(ctx, screenRects(ctx));
}

bridge::Future<void> sessionRefreshVideo(WindowContext& ctx, const bridge::SessionId& sessionId,
                                         const PeerDisplays& peer) {
  return toFuture(ctx, refresh(ctx, sessionId, peer));
}

// Writes the list that screenListRects reads; of each entry that reader uses just the frame.
std::string screenListText(const std::vector<app::ScreenInfo>& screens) {
  Json list = Json::array();
  for (const auto& s : screens) {
    list.push_back(Json{{"frame", rectJson(s.frame)},
                        {"visibleFrame", rectJson(s.visibleFrame)},
                        {"scaleFactor", s.scaleFactor}});
  }
  return writeJson(list);
}

}  // namespace ui
