/*
 * Keeps a remote window's state in its WindowContext: registry entries are created on first use
 * and found again by type, while the suppressed Wayland prompts live in the toolbar's window
 * state.
 */
#include "ui/models/remote_window_state.hpp"

#include <memory>

#include "ui/core/window_context.hpp"
#include "ui/models/remote_toolbar/control_actions.hpp"

namespace ui {
namespace {

struct PrivacyModeToggleTime {
  QDateTime value;
};

template <class T>
T& remoteWindowEntry(WindowContext& ctx) {
  if (T* found = ctx.registry().tryFind<T>(QString())) return *found;
  return ctx.registry().putPermanent<T>(QString(), std::make_shared<T>());
}

}  // namespace

// A peer without an entry counts as true, so only a stored false keeps its session open.
bool CloseSessionOnDispose::closes(const QString& peerId) const {
  auto it = map_.find(peerId);
  return it == map_.end() || it->second;
}

CloseSessionOnDispose& closeSessionOnDispose(WindowContext& ctx) { return remoteWindowEntry<CloseSessionOnDispose>(ctx); }

QDateTime togglePrivacyModeTime(WindowContext& ctx) {
  auto& entry = remoteWindowEntry<PrivacyModeToggleTime>(ctx);
  if (!entry.value.isValid()) {
    // The first read stores a time one hour back: at 10:00 it gives 09:00, and later reads return
    // that same value until it is set.
    entry.value = QDateTime::fromMSecsSinceEpoch(ctx.clock().wallMs()).addSecs(-3600);
  }
  return entry.value;
}

void setTogglePrivacyModeTime(WindowContext& ctx, const QDateTime& time) {
  remoteWindowEntry<PrivacyModeToggleTime>(ctx).value = time;
}

std::set<QString>& waylandKeyboardPromptSuppressed(WindowContext& ctx) {
  return toolbarWindowState(ctx).waylandPromptSuppressed;
}

void clearWaylandKeyboardPromptSuppressedForConnection(WindowContext& ctx, const QString& sessionId) {
  waylandKeyboardPromptSuppressed(ctx).erase(sessionId);
}

}  // namespace ui
