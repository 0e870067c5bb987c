/*
 * Lists the remote displays as buttons, acts on a pressed one, offers the switch for individual
 * windows and lays out the small map of the displays. Index -1 stands for all displays throughout.
 * A press goes either to a new tab or window or to the same tab, depending on peer support and on
 * the option that the switch writes. The map is pure arithmetic on the displays and their union
 * rectangle and needs no session.
 */
#include "ui/models/remote_toolbar/monitor_menu.hpp"

#include <algorithm>
#include <cmath>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/resolutions_menu.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kMonitorLog{"ui::models::remote_toolbar"};

int currentOf(WindowContext& ctx, const QString& peerId) {
  auto* state = CurrentDisplayState::tryFind(ctx, peerId);
  return state != nullptr ? state->get() : 0;
}

bool individualWindowsOn(WindowContext& ctx, const FFI& ffi) {
  const auto r = ctx.bridge().sessionGetDisplaysAsIndividualWindows(ffi.sessionId);
  // A failed read or a missing value counts as off.
  return r && r.value() == std::optional<QString>(QStringLiteral("Y"));
}

}  // namespace

bool showMonitorsToolbar(WindowContext& ctx) {
  const auto r = ctx.bridge().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar"));
  return r && r.value() == QStringLiteral("Y");
}

bool supportIndividualWindows(const FFI& ffi) { return ffi.ffiModel->pi.isSupportMultiUiSession; }

std::vector<MonitorButton> buildMonitorList(WindowContext& ctx, const QString& peerId, const FFI& ffi,
                                            bool toolbarRow) {
  std::vector<MonitorButton> out;
  const PeerInfo& pi = ffi.ffiModel->pi;
  const int n = static_cast<int>(pi.displays.get().size());
  const int current = currentOf(ctx, peerId);
  for (int i = 0; i < n; ++i) {
    MonitorButton b;
    b.display = i;
    b.selected = i == current;
    if (!toolbarRow)
      b.tooltip = translate(ctx, QStringLiteral("#{") + QString::number(i + 1) + QStringLiteral("} monitor"));
    out.push_back(b);
  }
  // With a single display an "all" entry would repeat the only button, so it needs at least two as
  // well as peer support.
  if (supportIndividualWindows(ffi) && n > 1) {
    MonitorButton b;
    b.display = -1;
    b.selected = current == -1;
    if (!toolbarRow) b.tooltip = translate(ctx, QStringLiteral("All monitors"));
    out.push_back(b);
  }
  return out;
}

void onMonitorPressed(WindowContext& ctx, const QString& peerId, FFI& ffi, int display, bool toolbarRow,
                      const std::function<void()>& dismiss) {
  // Comes before the check for the current display, so pressing the display already shown still
  // closes the drop-down.
  if (!toolbarRow && dismiss) dismiss();
  if (display == currentOf(ctx, peerId)) return;
  auto* ops = ctx.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) {
    ZLOG_DEBUG(kMonitorLog, "Select monitor {}: no window operations", display);
    return;
  }
  FfiModel& model = *ffi.ffiModel;
  const PeerDisplays displays = model.peerDisplays();
  if (supportIndividualWindows(ffi) && individualWindowsOn(ctx, ffi)) {
    ops->openMonitorInNewTabOrWindow(display, peerId, displays, std::nullopt);
    return;
  }
  SameTabOptions options;
  options.updateCursorPos = !toolbarRow;
  ops->openMonitorInTheSameTab(display, ffi.sessionId, peerId, displays, model, options)
      .then([display](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kMonitorLog, "Select monitor {}: {}", display, r.error().toString().toStdString());
      });
}

TToggleMenu chooseDisplayBehavior(WindowContext& ctx, FFI& ffi) {
  // The callback can run long after this call returns, so it keeps a pointer to the context and
  // its own copy of the session id instead of the reference to the session. The context must
  // outlive the entry.
  WindowContext* c = &ctx;
  const bridge::SessionId id = ffi.sessionId;
  return TToggleMenu{translate(ctx, QStringLiteral("Show displays as individual windows")),
                     individualWindowsOn(ctx, ffi), [c, id](std::optional<bool> value) {
                       if (!value) return;
                       c->bridge()
                           .sessionSetDisplaysAsIndividualWindows(id, *value ? QStringLiteral("Y")
                                                                             : QStringLiteral("N"))
                           .then([](bridge::Outcome<void> r) {
                             if (!r)
                               ZLOG_DEBUG(kMonitorLog, "session_set_displays_as_individual_windows: {}",
                                          r.error().toString().toStdString());
                           });
                     }};
}

MonitorMap monitorMapGeometry(const std::vector<Display>& displays, const std::optional<DisplayRect>& global,
                              int currentDisplay) {
  MonitorMap map;
  if (!global) return map;
  const DisplayRect& g = *global;
  const double gw = g.width();
  const double gh = g.height();
  // Rejecting these here keeps the division by gh below valid and the map free of infinite or NaN
  // sizes.
  if (!std::isfinite(g.left) || !std::isfinite(g.top) || !std::isfinite(gw) || !std::isfinite(gh) || gw <= 0 ||
      gh <= 0)
    return map;
  // The union's height fills three quarters of the map and c is the border left on each side. With
  // a map height of 32 and a union 1080 high, the scaled height is 24 and c is (32 - 24) / 2 = 4.
  const double k = kMonitorMapHeight / gh * 0.75;
  const double c = (kMonitorMapHeight - gh * k) / 2;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const Display& d = displays[i];
    const double s = std::isfinite(d.scale) && d.scale > 1 ? d.scale : 1;
    const auto w = truncatedSize(d.width / s);
    const auto h = truncatedSize(d.height / s);
    // A skipped display doesn't renumber the later ones, because the number comes from its index
    // in the full list.
    if (!w || !h || *w <= 0 || *h <= 0 || !std::isfinite(d.x) || !std::isfinite(d.y)) continue;
    MonitorMapBox box;
    // Only the size was divided by the display's scale; the position is used as given, relative to
    // the union's corner.
    box.box = QRectF((d.x - g.left) * k + c, (d.y - g.top) * k + c, *w * k, *h * k);
    box.number = static_cast<int>(i) + 1;
    box.fontSize = 0.65 * std::min(*w * k, *h * k);
    box.current = static_cast<int>(i) == currentDisplay;
    map.boxes.push_back(box);
  }
  map.width = gw * k + 2 * c;
  map.height = gh * k + 2 * c;
  return map;
}

}  // namespace ui
