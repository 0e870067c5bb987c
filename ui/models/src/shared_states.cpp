/*
 * Keeps the state that the pages and models of one window share, stored in the window's registry.
 * States of a peer are found by its id and counted: each page calls init when it starts and remove
 * when it ends, and the last remove drops the entry. The window-wide StateGlobal is created on
 * first use and holds the full-screen and maximised flags, with the border, edge and tab bar
 * values that follow from them. It also caches the core's input source and the last resolution
 * chosen for each peer and display.
 */
#include "ui/models/shared_states.hpp"

#include <zyk_common/log.hpp>

namespace ui {
namespace {
const zyk_common::log::Target kSharedStatesLog{"ui::models"};
}  // namespace

// Creates the entry on the first call and then just counts, so a second page of the same peer
// keeps the values already set.
void ConnectionTypeState::init(WindowContext& ctx, const QString& id) {
  Entry* e = ctx.registry().tryFind<Entry>(tag(id));
  if (e == nullptr) e = &ctx.registry().put(tag(id), std::make_shared<Entry>());
  ++e->inits;
}

// Needs an earlier init and throws without an entry; tryFind is for callers that may come before
// init or after the last remove.
ConnectionType& ConnectionTypeState::find(WindowContext& ctx, const QString& id) {
  return ctx.registry().find<Entry>(tag(id)).value;
}

ConnectionType* ConnectionTypeState::tryFind(WindowContext& ctx, const QString& id) {
  Entry* e = ctx.registry().tryFind<Entry>(tag(id));
  return e == nullptr ? nullptr : &e->value;
}

// After two inits the first call leaves a count of 1 and the second removes the entry. An unknown
// id is ignored.
void ConnectionTypeState::remove(WindowContext& ctx, const QString& id) {
  Entry* e = ctx.registry().tryFind<Entry>(tag(id));
  if (e == nullptr) return;
  if (--e->inits <= 0) ctx.registry().remove<Entry>(tag(id));
}

// A state added here must be added to removeSharedStates too, or its entry outlives the pages.
// ConnectionTypeState is not part of either list and needs its own init and remove.
void initSharedStates(WindowContext& ctx, const QString& id) {
  PrivacyModeState::init(ctx, id);
  BlockInputState::init(ctx, id);
  CurrentDisplayState::init(ctx, id);
  KeyboardEnabledState::init(ctx, id);
  ShowRemoteCursorState::init(ctx, id);
  ShowRemoteCursorLockState::init(ctx, id);
  RemoteCursorMovedState::init(ctx, id);
  FingerprintState::init(ctx, id);
  PeerBoolOption::init(ctx, id);
  UnreadChatCountState::init(ctx, id);
}

void removeSharedStates(WindowContext& ctx, const QString& id) {
  PrivacyModeState::remove(ctx, id);
  BlockInputState::remove(ctx, id);
  CurrentDisplayState::remove(ctx, id);
  ShowRemoteCursorState::remove(ctx, id);
  ShowRemoteCursorLockState::remove(ctx, id);
  KeyboardEnabledState::remove(ctx, id);
  RemoteCursorMovedState::remove(ctx, id);
  FingerprintState::remove(ctx, id);
  PeerBoolOption::remove(ctx, id);
  UnreadChatCountState::remove(ctx, id);
}

QString toString(SvcStatus status) {
  switch (status) {
    case SvcStatus::notReady:
      return QStringLiteral("SvcStatus.notReady");
    case SvcStatus::connecting:
      return QStringLiteral("SvcStatus.connecting");
    case SvcStatus::ready:
      return QStringLiteral("SvcStatus.ready");
  }
  // Reached just for a value outside the enumerators above.
  return QString();
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen.get()) return;
  // The flag has to be set first, because procFullscreenNative and the edge size are worked out
  // from it.
  fullscreen.set(value);
  showTabBar.set(!value);
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  refreshResizeEdgeSize();
  ZLOG_DEBUG(kSharedStatesLog, "fullscreen: {}, resizeEdgeSize: {}", fullscreen.get(), resizeEdgeSize.get());
  windowBorderWidth.set(fullscreen.get() ? 0 : kWindowBorderWidth);
  // With procWnd false the shared values change but the native window is not asked.
  if (procWnd && ctx_.procFullscreenNative) ctx_.procFullscreenNative(fullscreen.get());
}

void StateGlobal::setMaximized(bool value) {
  // In full screen the flag keeps its earlier value, so leaving full screen brings back the edge
  // size that fits it.
  if (fullscreen.get()) return;
  if (value == maximize.get()) return;
  maximize.set(value);
  refreshResizeEdgeSize();
}

double StateGlobal::refreshResizeEdgeSize() {
  resizeEdgeSize.set(fullscreen.get() || maximize.get() ? 0 : 5);
  return resizeEdgeSize.get();
}

QString StateGlobal::getInputSource(bool force) {
  // An empty string stands for not asked yet, so an empty answer from the core is asked for again
  // next time.
  if (!inputSource_.isEmpty() && !force) return inputSource_;
  auto r = ctx_.bridge().mainGetInputSource();
  if (!r) {
    ZLOG_DEBUG(kSharedStatesLog, "main_get_input_source: {}", r.error().toString().toStdString());
    return inputSource_;
  }
  inputSource_ = r.value();
  return inputSource_;
}

namespace {
// The id and name are taken by value because the coroutine goes on after the caller's arguments
// may be gone. The source is read again even when setting fails, so the cache holds what the core
// reports.
Task<void> setAndReread(WindowContext& ctx, StateGlobal& state, bridge::SessionId sessionId, QString name) {
  auto r = co_await ctx.bridge().mainSetInputSource(sessionId, name);
  if (!r) ZLOG_DEBUG(kSharedStatesLog, "main_set_input_source: {}", r.error().toString().toStdString());
  state.getInputSource(true);
}
}  // namespace

bridge::Future<void> StateGlobal::setInputSource(const bridge::SessionId& sessionId, const QString& name) {
  return toFuture(ctx_, setAndReread(ctx_, *this, sessionId, name));
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) { resolutions_[peerId].clear(); }

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display,
                                              std::optional<QString> value) {
  resolutions_[peerId][display] = std::move(value);
}

// Looks up without creating entries. An unknown peer, an unknown display and a stored empty choice
// all give the same empty result.
std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto p = resolutions_.find(peerId);
  if (p == resolutions_.end()) return std::nullopt;
  auto d = p->second.find(display);
  return d == p->second.end() ? std::nullopt : d->second;
}

StateGlobal& stateGlobal(WindowContext& ctx) {
  const QString tag = QStringLiteral("stateGlobal");
  if (auto* s = ctx.registry().tryFind<StateGlobal>(tag)) return *s;
  return ctx.registry().putPermanent(tag, std::make_shared<StateGlobal>(ctx));
}

}  // namespace ui
