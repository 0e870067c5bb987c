/*
 * Backs a toolbar control that steps through the displays of a remote session, giving its label,
 * its tooltip and the step itself. The display count comes from the session's peer information and
 * the current index from state shared per peer; both are read on each call, so nothing here can go
 * stale. The session is held weakly: once it is gone the count is 0 and a step does nothing.
 */
#include "ui/models/remote_toolbar/monitor_cycle.hpp"

#include <utility>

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
const zyk_common::log::Target kCycleLog{"ui::models::remote_toolbar"};
}  // namespace

MonitorCycle::MonitorCycle(WindowContext& ctx, QString peerId, FFI& ffi)
    : ctx_(ctx), peerId_(std::move(peerId)), ffi_(ffi.weak()) {}

int MonitorCycle::total() const {
  auto ffi = ffi_.lock();
  return ffi ? static_cast<int>(ffi->ffiModel->pi.displays.get().size()) : 0;
}

int MonitorCycle::current() const {
  auto* state = CurrentDisplayState::tryFind(ctx_, peerId_);
  return state != nullptr ? state->get() : 0;
}

bool MonitorCycle::inRange() const {
  const int c = current();
  return c >= 0 && c < total();
}

QString MonitorCycle::label() const {
  // Shown one-based, so index 0 reads "1"; an index out of range, such as -1, reads "*".
  return inRange() ? QString::number(current() + 1) : QStringLiteral("*");
}

QString MonitorCycle::tooltip() const {
  return translate(ctx_, QStringLiteral("Switch display")) + QStringLiteral(" (") + label() +
         QStringLiteral("/") + QString::number(total()) + QStringLiteral(")");
}

void MonitorCycle::next() {
  const int count = total();
  if (count <= 1) return;
  auto ffi = ffi_.lock();
  if (!ffi) return;
  // Wraps at the end: with 3 displays, index 2 goes to (2 + 1) % 3 = 0. From an index out of range
  // the cycle restarts at 0.
  const int n = inRange() ? (current() + 1) % count : 0;
  auto* ops = ctx_.registry().tryFind<SessionWindowOps>(QString());
  if (ops == nullptr) {
    ZLOG_DEBUG(kCycleLog, "Switch display {}: no window operations", n);
    return;
  }
  FfiModel& model = *ffi->ffiModel;
  const PeerDisplays displays = model.peerDisplays();
  const auto individual = ctx_.bridge().sessionGetDisplaysAsIndividualWindows(ffi->sessionId);
  // A failed read of the option falls through to the same tab.
  if (model.pi.isSupportMultiUiSession && individual &&
      individual.value() == std::optional<QString>(QStringLiteral("Y"))) {
    ops->openMonitorInNewTabOrWindow(n, peerId_, displays, std::nullopt);
    return;
  }
  SameTabOptions options;
  options.updateCursorPos = false;
  ops->openMonitorInTheSameTab(n, ffi->sessionId, peerId_, displays, model, options)
      .then([n](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kCycleLog, "Switch display {}: {}", n, r.error().toString().toStdString());
      });
}

}  // namespace ui
