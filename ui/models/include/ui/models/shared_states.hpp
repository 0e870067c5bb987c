#pragma once
// Observable facts that many views of one window watch: per peer, in the
// window's registry under a prefix and the peer ID; per window, in one
// StateGlobal.
//
// Two pages of one peer share its states. Each state counts the `init`s of
// its peer and `remove` takes it away only when the last page went, so that
// disposing one page leaves the other's states in place. Views and event
// handlers, which may run after a page went, use `tryFind`.

#include <QString>

#include <map>
#include <memory>
#include <optional>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/window_context.hpp"
#include "ui/stubs/connection_type.hpp"

namespace ui {

// One per-peer state: Traits gives the value type, the tag prefix, the
// start value, and whether a second `init` resets the value.
template <class Traits>
class PeerState {
 public:
  using Value = typename Traits::Value;
  struct Entry {
    Observable<Value> value{Traits::initial()};
    int inits = 0;
  };

  static QString tag(const QString& id) { return QString::fromLatin1(Traits::prefix) + id; }

  static void init(WindowContext& ctx, const QString& id) {
    Entry* e = ctx.registry().tryFind<Entry>(tag(id));
    if (e == nullptr) {
      e = &ctx.registry().put(tag(id), std::make_shared<Entry>());
    } else if (Traits::resetOnInit) {
      e->value.set(Traits::initial());
    }
    ++e->inits;
  }
  // Throws RegistryError when not registered.
  static Observable<Value>& find(WindowContext& ctx, const QString& id) {
    return ctx.registry().find<Entry>(tag(id)).value;
  }
  static Observable<Value>* tryFind(WindowContext& ctx, const QString& id) {
    Entry* e = ctx.registry().tryFind<Entry>(tag(id));
    return e == nullptr ? nullptr : &e->value;
  }
  // The `delete` of the state: removes it once every `init` has been
  // matched; not registered: nothing.
  static void remove(WindowContext& ctx, const QString& id) {
    Entry* e = ctx.registry().tryFind<Entry>(tag(id));
    if (e == nullptr) return;
    if (--e->inits <= 0) ctx.registry().remove<Entry>(tag(id));
  }
};

namespace states {
#define UI_PEER_STATE_TRAITS(Name, Type, Prefix, Start, Reset) \
  struct Name {                                                \
    using Value = Type;                                        \
    static constexpr const char* prefix = Prefix;              \
    static constexpr bool resetOnInit = Reset;                 \
    static Type initial() { return Start; }                    \
  };
UI_PEER_STATE_TRAITS(PrivacyMode, QString, "privacy_mode_", QString(), false)
UI_PEER_STATE_TRAITS(BlockInput, bool, "block_input_", false, true)
UI_PEER_STATE_TRAITS(CurrentDisplay, int, "current_display_", 0, true)
UI_PEER_STATE_TRAITS(KeyboardEnabled, bool, "keyboard_enabled_", true, true)
UI_PEER_STATE_TRAITS(ShowRemoteCursor, bool, "show_remote_cursor_", false, true)
UI_PEER_STATE_TRAITS(ShowRemoteCursorLock, bool, "show_remote_cursor_lock_", false, true)
UI_PEER_STATE_TRAITS(RemoteCursorMoved, bool, "remote_cursor_moved_", false, true)
UI_PEER_STATE_TRAITS(Fingerprint, QString, "fingerprint_", QString(), true)
UI_PEER_STATE_TRAITS(ZoomCursor, bool, "peer_{zoom-cursor}_", false, true)
UI_PEER_STATE_TRAITS(UnreadChatCount, int, "unread_chat_count_", 0, true)
UI_PEER_STATE_TRAITS(RemoteCount, int, "remote_count_", 1, true)
#undef UI_PEER_STATE_TRAITS
}  // namespace states

using PrivacyModeState = PeerState<states::PrivacyMode>;
using BlockInputState = PeerState<states::BlockInput>;
using CurrentDisplayState = PeerState<states::CurrentDisplay>;
using KeyboardEnabledState = PeerState<states::KeyboardEnabled>;
using ShowRemoteCursorState = PeerState<states::ShowRemoteCursor>;
using ShowRemoteCursorLockState = PeerState<states::ShowRemoteCursorLock>;
using RemoteCursorMovedState = PeerState<states::RemoteCursorMoved>;
using FingerprintState = PeerState<states::Fingerprint>;
using PeerBoolOption = PeerState<states::ZoomCursor>;
using UnreadChatCountState = PeerState<states::UnreadChatCount>;

// One tag for every peer: its operations ignore the id.
struct RemoteCountState {
  static QString tag() { return PeerState<states::RemoteCount>::tag(QString()); }
  static void init(WindowContext& ctx) { PeerState<states::RemoteCount>::init(ctx, QString()); }
  static Observable<int>& find(WindowContext& ctx) {
    return PeerState<states::RemoteCount>::find(ctx, QString());
  }
  static void remove(WindowContext& ctx) { PeerState<states::RemoteCount>::remove(ctx, QString()); }
};

// A record made once per peer; a second `init` leaves it.
struct ConnectionTypeState {
  struct Entry {
    ConnectionType value;
    int inits = 0;
  };
  static QString tag(const QString& id) { return QStringLiteral("connection_type_") + id; }
  static void init(WindowContext& ctx, const QString& id);
  static ConnectionType& find(WindowContext& ctx, const QString& id);
  static ConnectionType* tryFind(WindowContext& ctx, const QString& id);
  static void remove(WindowContext& ctx, const QString& id);
};

void initSharedStates(WindowContext& ctx, const QString& id);
void removeSharedStates(WindowContext& ctx, const QString& id);

enum class SvcStatus { notReady, connecting, ready };
// "SvcStatus.ready"
QString toString(SvcStatus status);

inline constexpr double kWindowBorderWidth = 1;

class StateGlobal {
 public:
  explicit StateGlobal(WindowContext& ctx) : ctx_(ctx) {}

  int windowId = -1;
  Observable<bool> fullscreen{false};
  Observable<bool> maximize{false};
  Observable<bool> showTabBar{true};
  Observable<double> resizeEdgeSize{5};
  Observable<double> windowBorderWidth{kWindowBorderWidth};
  Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  Observable<int> videoConnCount{0};
  Observable<bool> isFocused{false};
  Observable<bool> isPortrait{false};
  Observable<QString> updateUrl;
  ObservableMap<QString, bool> relativeMouseModes;

  double tabBarHeight() const { return fullscreen.get() ? 0 : 28; }
  void setFullscreen(bool value, bool procWnd = true);
  void procFullscreenNative(bool procWnd);
  void setMaximized(bool value);
  double refreshResizeEdgeSize();

  // The core's input source, asked once unless forced.
  QString getInputSource(bool force = false);
  bridge::Future<void> setInputSource(const bridge::SessionId& sessionId, const QString& name);

  void resetLastResolutionGroupValues(const QString& peerId);
  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;

 private:
  WindowContext& ctx_;
  QString inputSource_;
  std::map<QString, std::map<int, std::optional<QString>>> resolutions_;
};

// The window's StateGlobal, made at first use.
StateGlobal& stateGlobal(WindowContext& ctx);

}  // namespace ui
