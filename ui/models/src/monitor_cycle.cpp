/*
 * Steps a remote session through the peer's displays and decides whether switching is allowed
 * while privacy mode is on. The session is held weakly and locked again at each use, so a closed
 * session reads as zero displays and a step does nothing. A step works out the next index, asks
 * the bridge whether displays open as individual windows, and then hands the switch to the
 * registered window operations.
 */
#include "ui/models/monitor_cycle.hpp"

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kCycleLog{"ui::models"};
}  // namespace

bool displaySwitchAllowedInPrivacyMode(WindowContext& ctx, const PeerInfo& pi, const QString& key) {
  if (pi.platform == QStringLiteral("Mac OS")) return true;
  if (pi.platform != QStringLiteral("Windows")) return false;
  if (key != QStringLiteral("privacy_mode_impl_mag") &&
      key != QStringLiteral("privacy_mode_impl_exclude_from_capture"))
    return false;
  // A version that cannot be compared counts as too old, so switching is refused.
  auto cmp = versionCmp(ctx, pi.version, QStringLiteral("1.4.8"));
  return cmp && *cmp >= 0;
}

bool displaySwitchPasses(WindowContext& ctx, const QString& peerId, const FFI& session) {
  auto* privacy = PrivacyModeState::tryFind(ctx, peerId);
  // No privacy state, or an empty key, means privacy mode is off and nothing restricts switching.
  if (privacy == nullptr || privacy->get().isEmpty()) return true;
  return session.ffiModel && displaySwitchAllowedInPrivacyMode(ctx, session.ffiModel->pi, privacy->get());
}

MonitorCycle::MonitorCycle(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session)
    : ctx_(ctx), peerId_(std::move(peerId)), session_(std::move(session)) {}

int MonitorCycle::total() const {
  auto f = session_.lock();
  if (!f || !f->ffiModel) return 0;
  return static_cast<int>(f->ffiModel->pi.displays.get().size());
}

int MonitorCycle::current() const {
  // The shared state wins over the model's own index, which is the fallback when no such state is
  // registered.
  if (auto* state = CurrentDisplayState::tryFind(ctx_, peerId_)) return state->get();
  auto f = session_.lock();
  return f && f->ffiModel ? f->ffiModel->pi.currentDisplay : 0;
}

QString MonitorCycle::label() const {
  // Indexes count from zero but users see them from one: index 0 gives "1". An index outside the
  // list gives "*".
  return inRange() ? QString::number(current() + 1) : QStringLiteral("*");
}

QString MonitorCycle::tooltip() const {
  return translate(ctx_, QStringLiteral("Switch display")) + QStringLiteral(" (") + label() +
         QStringLiteral("/") + QString::number(total()) + QStringLiteral(")");
}

void MonitorCycle::next() {
  const int count = total();
  if (count <= 1) return;
  auto f = session_.lock();
  if (!f || !f->ffiModel) return;
  // Wraps at the end: with 3 displays, index 2 gives (2 + 1) % 3 = 0. From an index out of range
  // the cycle restarts at the first display.
  const int n = inRange() ? (current() + 1) % count : 0;
  SessionWindowOps* ops = ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) {
    ZLOG_DEBUG(kCycleLog, "no window to switch display {} in", n);
    return;
  }
  const PeerDisplays peer = f->ffiModel->peerDisplays();
  bool individual = false;
  if (f->ffiModel->pi.isSupportMultiUiSession) {
    auto r = ctx_.bridge().sessionGetDisplaysAsIndividualWindows(f->sessionId);
    // A failed call or a missing value counts as "not individual", so the switch stays in the same
    // tab.
    individual = r && r->value_or(QString()) == QStringLiteral("Y");
  }
  if (individual) {
    ops->openMonitorInNewTabOrWindow(n, peerId_, peer, std::nullopt);
  } else {
    SameTabOptions options;
    options.updateCursorPos = false;
    ops->openMonitorInTheSameTab(n, f->sessionId, peerId_, peer, *f->ffiModel, options)
        .then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kCycleLog, "switching display: {}", r.error().toString().toStdString());
        });
  }
}

}  // namespace ui
