/*
 * Builds the entries of a remote session's toolbar menus: radio choices, on/off rows and virtual
 * display controls, with their current state and, where a change is allowed, the action to run.
 * The asynchronous builders are coroutines that hold the session only weakly while they wait for
 * the core, and return an empty list if they find it gone. Some actions spawn a task that stops at
 * the first failed call; others start a bridge call and merely log its failure. The cursor rows
 * also share state objects looked up by peer id, which their actions refresh from the core after a
 * flip.
 */
#include "ui/models/remote_toolbar/toggle_lists.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/session_window_ops.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kListsLog{"ui::models::remote_toolbar"};

// The core's answers are small; anything larger is not a codec list.
constexpr std::size_t kMaxCodecText = 64 * 1024;

std::string listsErrorText(const bridge::BridgeError& e) { return e.toString().toStdString(); }

QString listsTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }
QString listsLatin(const char* text) { return QString::fromLatin1(text); }

// A permission that is missing from the map counts as granted; only an entry stored as false
// denies. With just audio=false in the map, the "Mute" row is hidden while the file and clipboard
// rows still depend on their other conditions.
bool listsGranted(const FfiModel& model, const char* key) {
  auto it = model.permissions->find(QString::fromLatin1(key));
  return it == model.permissions->end() || it->second;
}

// A comparison that fails counts as too old, so rows guarded by a version stay hidden when the
// peer's version can't be compared. A result of 0 passes as well as a positive one.
bool listsVersionAtLeast(WindowContext& ctx, const QString& version, const char* least) {
  const auto cmp = versionCmp(ctx, version, listsLatin(least));
  return cmp && cmp.value() >= 0;
}

// A failed read gives false, so callers can't tell it from an option that is off. The call is
// synchronous, which lets the callbacks reread the core's value straight after a flip.
bool listsToggleValue(WindowContext& ctx, const bridge::SessionId& sessionId, const char* name) {
  const auto r = ctx.bridge().sessionGetToggleOptionSync(sessionId, listsLatin(name));
  return r && r.value();
}

// Logs a failed call that nobody waits for.
void listsLogIfFailed(bridge::Future<void> future, std::string what) {
  // The label is moved into the callback because the future may complete after this function has
  // returned.
  future.then([what = std::move(what)](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kListsLog, "{}: {}", what, listsErrorText(r.error()));
  });
}

// Throws the core's error so that the running action stops and is logged.
void listsCheck(const bridge::Outcome<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + listsErrorText(r.error()));
}

// Flips a toggle option, waits, then runs `after` while the session lives.
Task<void> listsFlipThen(WindowContext& ctx, std::weak_ptr<FFI> weak, QString name,
                         std::function<void(FFI&)> after) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const bridge::SessionId sessionId = ffi->sessionId;
  // The strong reference is dropped before the wait so that a pending call does not keep a closed
  // session alive. The call itself needs only the copied id.
  ffi.reset();
  // A failure throws here, so `after` runs only when the flip succeeded and can read the new value
  // back from the core.
  listsCheck(co_await ctx.bridge().sessionToggleOption(sessionId, name), "session_toggle_option");
  ffi = weak.lock();
  if (ffi && after) after(*ffi);
}

// Wraps listsFlipThen as a menu action. The incoming value is only tested for presence and is
// never sent: the option is flipped from whatever the core holds, so the action has to run exactly
// once per user change. Entries that must set a definite state send "Y" or "N" themselves instead
// of using this helper.
std::function<void(std::optional<bool>)> listsFlipAction(WindowContext& ctx, std::weak_ptr<FFI> weak,
                                                         const char* name,
                                                         std::function<void(FFI&)> after = {}) {
  // The context is captured as a pointer because the action is called long after this function
  // returns; the context must outlive every entry that carries the action.
  WindowContext* c = &ctx;
  QString option = listsLatin(name);
  return [c, weak, option, after](std::optional<bool> value) {
    if (!value) return;
    spawn(*c, "toggle " + option.toStdString(), listsFlipThen(*c, weak, option, after));
  };
}

Task<std::vector<TRadioMenu>> viewStyleTask(WindowContext& ctx, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::vector<TRadioMenu>{};
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  auto current = co_await ctx.bridge().sessionGetViewStyle(sessionId);
  // A failed read and an unset style both leave the group empty, which equals none of the three
  // values offered below.
  const QString group = current ? current.value().value_or(QString()) : QString();
  WindowContext* c = &ctx;
  auto onChanged = [c, weak, sessionId](std::optional<QString> value) {
    if (!value) return;
    // The session, id and style are passed as parameters, not captured. A coroutine copies its
    // parameters into its own frame, but captures live in the lambda object, which is a temporary
    // here and is gone once this statement ends, while the task may still be suspended.
    spawn(*c, "view style",
          [](WindowContext& cx, std::weak_ptr<FFI> w, bridge::SessionId id, QString style) -> Task<void> {
            listsCheck(co_await cx.bridge().sessionSetViewStyle(id, style), "session_set_view_style");
            auto f = w.lock();
            if (!f) co_return;
            // The update is started while the session is locked, then the lock is released before
            // the wait. It comes after the style was stored; if storing fails, the throw above
            // skips the canvas update.
            auto updated = f->canvasModel->updateViewStyle();
            f.reset();
            listsCheck(co_await std::move(updated), "updateViewStyle");
          }(*c, weak, sessionId, *value));
  };
  std::vector<TRadioMenu> entries;
  for (const auto& [label, value] :
       {std::pair{"Scale original", "original"}, std::pair{"Scale adaptive", "adaptive"},
        std::pair{"Scale custom", "custom"}}) {
    entries.push_back(TRadioMenu{listsTr(ctx, label), listsLatin(value), group, onChanged});
  }
  co_return entries;
}

Task<std::vector<TRadioMenu>> imageQualityTask(WindowContext& ctx, QString id, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::vector<TRadioMenu>{};
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  auto current = co_await ctx.bridge().sessionGetImageQuality(sessionId);
  const QString group = current ? current.value().value_or(QString()) : QString();
  WindowContext* c = &ctx;
  // Picking "custom" both sends that value and opens the dialog; the other three values are only
  // sent. Unlike the view style action, no task is spawned, so a failed call is logged and stops
  // nothing.
  auto onChanged = [c, weak, sessionId, id](std::optional<QString> value) {
    if (!value) return;
    listsLogIfFailed(c->bridge().sessionSetImageQuality(sessionId, *value), "session_set_image_quality");
    if (*value == QStringLiteral("custom")) {
      // At once: the dialog does not wait for the quality to be set.
      if (auto f = weak.lock()) f->settingsDialogs().customImageQualityDialog(sessionId, id, *f);
    }
  };
  std::vector<TRadioMenu> entries;
  for (const auto& [label, value] :
       {std::pair{"Good image quality", "best"}, std::pair{"Balanced", "balanced"},
        std::pair{"Optimize reaction time", "low"}, std::pair{"Custom", "custom"}}) {
    entries.push_back(TRadioMenu{listsTr(ctx, label), listsLatin(value), group, onChanged});
  }
  co_return entries;
}

Task<std::vector<TRadioMenu>> codecTask(WindowContext& ctx, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::vector<TRadioMenu>{};
  const bridge::SessionId sessionId = ffi->sessionId;
  ffi.reset();
  auto alternatives = co_await ctx.bridge().sessionAlternativeCodecs(sessionId);
  auto preference = co_await ctx.bridge().sessionGetOption(sessionId, listsLatin("codec-preference"));
  // The session is checked before either answer is looked at, so one that closed during the two
  // waits gives an empty list without logging an error. From here on there are no more waits, so
  // the lock can be kept to the end.
  ffi = weak.lock();
  if (!ffi) co_return std::vector<TRadioMenu>{};
  if (!alternatives) {
    ZLOG_DEBUG(kListsLog, "Show Codec Preference err={}", listsErrorText(alternatives.error()));
    co_return std::vector<TRadioMenu>{};
  }
  const CodecDecode decoded = decodeAlternativeCodecs(alternatives.value());
  if (!decoded.codecs) {
    ZLOG_DEBUG(kListsLog, "Show Codec Preference err={}", decoded.error.toStdString());
    co_return std::vector<TRadioMenu>{};
  }
  const CodecAvailability& a = *decoded.codecs;
  // With none of the four optional codecs there is no real choice, so the list is empty: not even
  // "Auto" and "VP9" are offered.
  if (!(a.vp8 || a.av1 || a.h264 || a.h265)) co_return std::vector<TRadioMenu>{};
  // A failed read of the preference does not drop the list; it only leaves the group empty, so
  // that no entry matches it.
  const QString group = preference ? preference.value().value_or(QString()) : QString();

  WindowContext* c = &ctx;
  auto onChanged = [c, weak, sessionId](std::optional<QString> value) {
    if (!value) return;
    spawn(*c, "codec preference", [](WindowContext& cx, bridge::SessionId id, QString codec) -> Task<void> {
      // The preference has to be stored before the session is told to change codec. If storing
      // fails, the throw prevents the second call.
      listsCheck(co_await cx.bridge().sessionPeerOption(id, QStringLiteral("codec-preference"), codec),
                 "session_peer_option");
      listsCheck(co_await cx.bridge().sessionChangePreferCodec(id), "session_change_prefer_codec");
    }(*c, sessionId, *value));
  };
  QString autoLabel = listsTr(ctx, "Auto");
  const auto format = ffi->qualityMonitorModel->data.get().codecFormat;
  // The codec in use is shown only while "auto" is the stored preference. With group "auto" and
  // format "VP9" the label becomes the translated "Auto" followed by " (VP9)"; with group "vp8",
  // or before a format is known, it stays plain.
  if (group == QStringLiteral("auto") && format && !format->isEmpty()) {
    autoLabel += QStringLiteral(" (") + *format + QStringLiteral(")");
  }
  std::vector<TRadioMenu> entries;
  entries.push_back(TRadioMenu{autoLabel, listsLatin("auto"), group, onChanged});
  // Codec names are used as labels untranslated, unlike "Auto". The lambda captures locals by
  // reference, so it may only be called inside this function.
  auto add = [&](bool offered, const char* label, const char* value) {
    if (offered) entries.push_back(TRadioMenu{listsLatin(label), listsLatin(value), group, onChanged});
  };
  add(a.vp8, "VP8", "vp8");
  // VP9 has no flag in CodecAvailability and is added whenever the list exists. For vp8 and h264
  // set, the entries are Auto, VP8, VP9, H264.
  add(true, "VP9", "vp9");
  add(a.av1, "AV1", "av1");
  add(a.h264, "H264", "h264");
  add(a.h265, "H265", "h265");
  co_return entries;
}

Task<std::vector<TToggleMenu>> cursorTask(WindowContext& ctx, QString id, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::vector<TToggleMenu>{};
  std::vector<TToggleMenu> entries;
  const bridge::SessionId sessionId = ffi->sessionId;
  // A reference into the session's model, valid only while `ffi` is locked. What is needed after
  // the waits further down is copied into plain values here.
  const PeerInfo& pi = ffi->ffiModel->pi;
  const bool android = pi.platform == QStringLiteral("Android");
  const bool embedded = ffi->canvasModel->cursorEmbedded();
  const bool viewOnly = ffi->ffiModel->viewOnly;
  const auto multi = ctx.bridge().sessionIsMultiUiSession(sessionId);
  const bool multiUi = multi && multi.value();
  auto* lock = ShowRemoteCursorLockState::tryFind(ctx, id);
  auto* shown = ShowRemoteCursorState::tryFind(ctx, id);
  WindowContext* c = &ctx;

  if (!pi.hidesRemoteCursor() && !android && !embedded && !pi.isWayland()) {
    // In these two cases the follow row below is not offered, so a lock left over from following
    // would block this row with nothing in the menu to release it. Clearing it must come before
    // the lock is read.
    if (lock != nullptr && (pi.currentDisplay == -1 || multiUi)) lock->set(false);
    const bool locked = lock != nullptr && lock->get();
    TToggleMenu entry{listsTr(ctx, "Show remote cursor"), shown != nullptr && shown->get()};
    // When viewing only, or while following holds the lock, the row still shows its state but has
    // no action.
    if (!viewOnly && !locked) {
      entry.onChanged = listsFlipAction(ctx, weak, "show-remote-cursor", [c, id, sessionId](FFI&) {
        // The state object is looked up again by id when the action runs, since the pointer found
        // while building may no longer be valid by then. It is set from the core's value, not from
        // the assumed result of the flip.
        if (auto* s = ShowRemoteCursorState::tryFind(*c, id))
          s->set(listsToggleValue(*c, sessionId, "show-remote-cursor"));
      });
    }
    entries.push_back(std::move(entry));
  }

  // Following is offered only for a peer with several displays of which one is selected: two
  // displays with currentDisplay 0 qualify, while currentDisplay -1 does not. The test on multiUi
  // excludes sessions that use several windows.
  const bool followOffered = !android && !embedded && !pi.isWayland() &&
                             listsVersionAtLeast(ctx, pi.version, "1.2.4") && pi.displays.get().size() > 1 &&
                             pi.currentDisplay != -1 && !multiUi;
  if (followOffered) {
    const bool following = listsToggleValue(ctx, sessionId, "follow-remote-cursor");
    // Brings the shared lock in line with the core each time the list is built, so that it also
    // reflects a follow option that was already on when the menu opened.
    if (lock != nullptr) lock->set(following);
    // Read before the correction below, and the old value is kept on purpose: the follow action
    // uses it to decide whether the cursor's visibility has to change along with following.
    const bool showBefore = listsToggleValue(ctx, sessionId, "show-remote-cursor");
    if (following && !showBefore) {
      // A followed cursor is always shown.
      ffi.reset();
      // A failure here throws out of the whole task, so the caller gets an error and not a partial
      // list.
      listsCheck(co_await ctx.bridge().sessionToggleOption(sessionId, listsLatin("show-remote-cursor")),
                 "session_toggle_option");
      // After this wait `pi` must not be used any more, as the session may have been released in
      // between; the code below works with the copied values.
      ffi = weak.lock();
      if (!ffi) co_return std::vector<TToggleMenu>{};
      if (auto* s = ShowRemoteCursorState::tryFind(ctx, id))
        s->set(listsToggleValue(ctx, sessionId, "show-remote-cursor"));
    }
    entries.push_back(TToggleMenu{
        listsTr(ctx, "Follow remote cursor"), following,
        listsFlipAction(ctx, weak, "follow-remote-cursor", [c, id, sessionId, showBefore](FFI& f) {
          if (auto* l = ShowRemoteCursorLockState::tryFind(*c, id)) {
            l->set(listsToggleValue(*c, sessionId, "follow-remote-cursor"));
          }
          // If the remote cursor was already shown when the list was built, following leaves it
          // alone. If it was hidden, each flip of following flips the cursor too: turning
          // following on shows it, and turning it off through the same entry hides it again.
          if (showBefore) return;
          spawn(*c, "toggle show-remote-cursor",
                listsFlipThen(*c, f.weak(), listsLatin("show-remote-cursor"), [c, id, sessionId](FFI&) {
                  if (auto* s = ShowRemoteCursorState::tryFind(*c, id)) {
                    s->set(listsToggleValue(*c, sessionId, "show-remote-cursor"));
                  }
                }));
        })});
    entries.push_back(TToggleMenu{listsTr(ctx, "Follow remote window focus"),
                                  listsToggleValue(ctx, sessionId, "follow-remote-window"),
                                  listsFlipAction(ctx, weak, "follow-remote-window")});
  }

  if (!android) {
    ffi.reset();
    auto style = co_await ctx.bridge().sessionGetViewStyle(sessionId);
    ffi = weak.lock();
    if (!ffi) co_return std::vector<TToggleMenu>{};
    const QString viewStyle = style ? style.value().value_or(QString()) : QString();
    // Zooming the cursor is left out for the unscaled view. A failed read gives an empty style,
    // which is not "original", so the row is still offered then.
    if (viewStyle != QStringLiteral("original")) {
      auto* zoom = PeerBoolOption::tryFind(ctx, id);
      entries.push_back(TToggleMenu{listsTr(ctx, "Zoom cursor"), zoom != nullptr && zoom->get(),
                                    listsFlipAction(ctx, weak, "zoom-cursor", [c, id, sessionId](FFI&) {
                                      if (auto* z = PeerBoolOption::tryFind(*c, id)) {
                                        z->set(listsToggleValue(*c, sessionId, "zoom-cursor"));
                                      }
                                    })});
    }
  }
  co_return entries;
}

Task<std::vector<TToggleMenu>> displayToggleTask(WindowContext& ctx, QString id, std::weak_ptr<FFI> weak) {
  auto ffi = weak.lock();
  if (!ffi) co_return std::vector<TToggleMenu>{};
  const bridge::SessionId sessionId = ffi->sessionId;
  std::vector<QRectF> screens;
  if (auto* ops = ctx.registry().tryFind<SessionWindowOps>(QString())) {
    ffi.reset();
    auto rects = co_await ops->screenRects();
    ffi = weak.lock();
    if (!ffi) co_return std::vector<TToggleMenu>{};
    // If the query fails, the vector stays empty and the row that needs more than one local screen
    // is simply not added.
    if (rects) screens = rects.value();
  }
  std::vector<TToggleMenu> entries;
  // These references are taken after the last wait in this function, and `ffi` stays locked until
  // the end, so they remain valid throughout.
  FfiModel& model = *ffi->ffiModel;
  const PeerInfo& pi = model.pi;
  const bool remoteControl = ffi->connType == bridge::ConnType::defaultConn;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  WindowContext* c = &ctx;
  // Gives an empty action when the session is view only, which leaves the row in the list without
  // a way to change it. The quality monitor, mute and true color rows bypass this helper and keep
  // their action in that mode.
  auto unlessViewOnly = [&](std::function<void(std::optional<bool>)> action) {
    return viewOnly ? std::function<void(std::optional<bool>)>() : action;
  };

  entries.push_back(TToggleMenu{
      listsTr(ctx, "Show quality monitor"), listsToggleValue(ctx, sessionId, "show-quality-monitor"),
      listsFlipAction(ctx, weak, "show-quality-monitor", [c, sessionId](FFI& f) {
        // The monitor model is told to check the option again after the flip, because flipping it
        // in the core alone does not go through the model.
        listsLogIfFailed(f.qualityMonitorModel->checkShowQualityMonitor(*c, sessionId),
                         "checkShowQualityMonitor");
      })});
  if (remoteControl && listsGranted(model, "audio")) {
    entries.push_back(TToggleMenu{listsTr(ctx, "Mute"), listsToggleValue(ctx, sessionId, "disable-audio"),
                                  listsFlipAction(ctx, weak, "disable-audio")});
  }
  if (remoteControl && keyboard && listsGranted(model, "file") &&
      listsVersionAtLeast(ctx, pi.version, "1.2.4")) {
    const auto local = ctx.bridge().mainHasFileClipboard();
    // Both ends must support it: the local core has to report a file clipboard, and the peer has
    // to list the key among its additions. Only the key's presence is tested, not its value.
    if (local && local.value() && pi.platformAdditions.count("has_file_clipboard") != 0) {
      entries.push_back(TToggleMenu{listsTr(ctx, "Enable file copy and paste"),
                                    listsToggleValue(ctx, sessionId, "enable-file-copy-paste"),
                                    unlessViewOnly(listsFlipAction(ctx, weak, "enable-file-copy-paste"))});
    }
  }
  if (remoteControl && keyboard && listsGranted(model, "clipboard")) {
    entries.push_back(TToggleMenu{listsTr(ctx, "Disable clipboard"),
                                  viewOnly || listsToggleValue(ctx, sessionId, "disable-clipboard"),
                                  unlessViewOnly(listsFlipAction(ctx, weak, "disable-clipboard"))});
  }
  if (remoteControl && keyboard && pi.platform != QStringLiteral("Android")) {
    entries.push_back(TToggleMenu{listsTr(ctx, "Lock after session end"),
                                  listsToggleValue(ctx, sessionId, "lock-after-session-end"),
                                  unlessViewOnly(listsFlipAction(ctx, weak, "lock-after-session-end"))});
  }
  if (pi.isSupportMultiUiSession) {
    auto* privacy = PrivacyModeState::tryFind(ctx, id);
    const QString privacyKey = privacy != nullptr ? privacy->get() : QString();
    const auto monitors = ctx.bridge().mainGetUserDefaultOption(listsLatin("show_monitors_toolbar"));
    // An empty key means that privacy mode is not on, so the platform and version check is needed
    // only while it is active. The row also requires more than one remote display and a user
    // default of exactly "Y"; a failed read of that default hides it.
    if ((privacyKey.isEmpty() || allowDisplaySwitchInPrivacyMode(ctx, pi, privacyKey)) &&
        pi.displays.get().size() > 1 && monitors && monitors.value() == QStringLiteral("Y")) {
      const auto value = ctx.bridge().sessionGetDisplaysAsIndividualWindows(sessionId);
      entries.push_back(TToggleMenu{listsTr(ctx, "Show displays as individual windows"),
                                    value && value.value() == std::optional<QString>(QStringLiteral("Y")),
                                    [c, sessionId](std::optional<bool> on) {
                                      if (!on) return;
                                      // Sends the wanted state outright, so repeating the same
                                      // choice does no harm, unlike the flip actions.
                                      listsLogIfFailed(c->bridge().sessionSetDisplaysAsIndividualWindows(
                                                           sessionId, listsLatin(*on ? "Y" : "N")),
                                                       "session_set_displays_as_individual_windows");
                                    }});
    }
    // This counts the local screens gathered at the top, whereas the row above depends on the
    // number of remote displays.
    if (screens.size() > 1) {
      const auto value = ctx.bridge().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId);
      entries.push_back(TToggleMenu{listsTr(ctx, "Use all my displays for the remote session"),
                                    value && value.value() == std::optional<QString>(QStringLiteral("Y")),
                                    [c, sessionId](std::optional<bool> on) {
                                      if (!on) return;
                                      listsLogIfFailed(
                                          c->bridge().sessionSetUseAllMyDisplaysForTheRemoteSession(
                                              sessionId, listsLatin(*on ? "Y" : "N")),
                                          "session_set_use_all_my_displays_for_the_remote_session");
                                    }});
    }
  }
  const auto format = ffi->qualityMonitorModel->data.get().codecFormat;
  // Offered only while the monitor model reports AV1 or VP9 as the current format. Before a format
  // is known the row is absent, and it can come and go between builds as the codec changes.
  if (listsVersionAtLeast(ctx, pi.version, "1.2.4") && format &&
      (*format == QStringLiteral("AV1") || *format == QStringLiteral("VP9"))) {
    entries.push_back(TToggleMenu{
        listsTr(ctx, "True color (4:4:4)"), listsToggleValue(ctx, sessionId, "i444"),
        listsFlipAction(ctx, weak, "i444", [c, sessionId](FFI&) {
          // Flipping the option is followed by a request to choose the codec again; it runs only
          // after the flip has succeeded.
          listsLogIfFailed(c->bridge().sessionChangePreferCodec(sessionId), "session_change_prefer_codec");
        })});
  }
  co_return entries;
}

}  // namespace

// Turns the core's JSON answer into codec flags, or an error text with no flags.
// {"vp8":true,"h264":false} gives vp8 true and the rest false, while {"vp8":1} is refused because
// 1 is not a boolean. Unknown members are ignored. Text that can't be parsed or is not an object
// is refused as well.
CodecDecode decodeAlternativeCodecs(const QString& text) {
  auto parsed = readJson(text.toStdString(), kMaxCodecText);
  if (!parsed) return {std::nullopt, QString::fromStdString(parsed.error().text)};
  const Json& json = parsed.value();
  if (!json.is_object()) return {std::nullopt, QStringLiteral("not an object")};
  CodecAvailability out;
  // Pairs each member name with the address of its flag in `out`, so one loop checks and fills
  // them. If a later member is bad, the flags set so far are discarded with `out`.
  const std::pair<const char*, bool*> members[] = {
      {"vp8", &out.vp8}, {"av1", &out.av1}, {"h264", &out.h264}, {"h265", &out.h265}};
  for (const auto& [name, field] : members) {
    auto it = json.find(name);
    if (it == json.end()) continue;  // a missing member reads as false
    if (!it->is_boolean())
      return {std::nullopt, QStringLiteral("\"%1\" is not a boolean").arg(listsLatin(name))};
    *field = it->get<bool>();
  }
  return {out, QString()};
}

// This and the four functions after it hand a weak pointer to their coroutine and return its
// result as a future. The session may therefore close while the future is pending, but the context
// is passed by reference and must live until the task ends.
bridge::Future<std::vector<TRadioMenu>> toolbarViewStyle(WindowContext& ctx, FFI& ffi) {
  return toFuture(ctx, viewStyleTask(ctx, ffi.weak()));
}

bridge::Future<std::vector<TRadioMenu>> toolbarImageQuality(WindowContext& ctx, const QString& id, FFI& ffi) {
  return toFuture(ctx, imageQualityTask(ctx, id, ffi.weak()));
}

bridge::Future<std::vector<TRadioMenu>> toolbarCodec(WindowContext& ctx, FFI& ffi) {
  return toFuture(ctx, codecTask(ctx, ffi.weak()));
}

bridge::Future<std::vector<TToggleMenu>> toolbarCursor(WindowContext& ctx, const QString& id, FFI& ffi) {
  return toFuture(ctx, cursorTask(ctx, id, ffi.weak()));
}

bridge::Future<std::vector<TToggleMenu>> toolbarDisplayToggle(WindowContext& ctx, const QString& id,
                                                              FFI& ffi) {
  return toFuture(ctx, displayToggleTask(ctx, id, ffi.weak()));
}

std::vector<TToggleMenu> toolbarPrivacyMode(const QString&, FFI&) { return {}; }

// Runs without waiting, reading its values through synchronous calls, so the session reference
// stays valid while the list is built. Without keyboard permission the list is empty, mouse rows
// included. In a view-only session the rows keep their state but lose their action, except
// relative mouse mode, which is left out.
std::vector<TToggleMenu> toolbarKeyboardToggles(WindowContext& ctx, FFI& ffi) {
  std::vector<TToggleMenu> entries;
  FfiModel& model = *ffi.ffiModel;
  const PeerInfo& pi = model.pi;
  const bool keyboard = model.keyboard();
  const bool viewOnly = model.viewOnly;
  const bridge::SessionId sessionId = ffi.sessionId;
  const std::weak_ptr<FFI> weak = ffi.weak();
  WindowContext* c = &ctx;
  if (!keyboard) return entries;

  if (pi.platform != QStringLiteral("Mac OS")) {
    entries.push_back(TToggleMenu{listsTr(ctx, "Swap control-command key"),
                                  listsToggleValue(ctx, sessionId, "allow_swap_key"),
                                  viewOnly ? nullptr : listsFlipAction(ctx, weak, "allow_swap_key")});
  }
  if (ffi.connType == bridge::ConnType::defaultConn && !viewOnly &&
      ffi.inputModel->relativeMouse().isSupported()) {
    entries.push_back(TToggleMenu{listsTr(ctx, "Relative mouse mode"),
                                  ffi.inputModel->relativeMouseMode.get(), [weak](std::optional<bool> on) {
                                    auto f = weak.lock();
                                    if (!on || !f) return;
                                    InputModel& input = *f->inputModel;
                                    const bool before = input.relativeMouseMode.get();
                                    // If the mode can't be set, the observable goes back to its
                                    // earlier value, so the toolbar does not show a mode that was
                                    // refused.
                                    if (!input.setRelativeMouseMode(*on)) input.relativeMouseMode.set(before);
                                  }});
  }
  {
    const auto sessionValue = ctx.bridge().sessionGetReverseMouseWheelSync(sessionId);
    QString value = sessionValue ? sessionValue.value().value_or(QString()) : QString();
    // The session's own value wins; the user's default is asked only when that value is unset,
    // empty or unreadable. A session value of "N" therefore stays off even if the default is "Y".
    if (value.isEmpty()) {
      const auto fallback = ctx.bridge().mainGetUserDefaultOption(listsLatin("reverse_mouse_wheel"));
      value = fallback ? fallback.value() : QString();
    }
    entries.push_back(TToggleMenu{
        listsTr(ctx, "Reverse mouse wheel"), value == QStringLiteral("Y"),
        viewOnly ? nullptr : std::function<void(std::optional<bool>)>([c, sessionId](std::optional<bool> on) {
          if (!on) return;
          listsLogIfFailed(c->bridge().sessionSetReverseMouseWheel(sessionId, listsLatin(*on ? "Y" : "N")),
                           "session_set_reverse_mouse_wheel");
        })});
  }
  entries.push_back(TToggleMenu{listsTr(ctx, "swap-left-right-mouse"),
                                listsToggleValue(ctx, sessionId, "swap-left-right-mouse"),
                                viewOnly ? nullptr : listsFlipAction(ctx, weak, "swap-left-right-mouse")});
  return entries;
}

// Tells whether displays may be switched while the given privacy mode is active. A "Mac OS" peer
// always may, and platforms other than "Windows" never. On Windows it takes one of the two named
// modes and a new enough peer: with privacy_mode_impl_mag, 1.4.8 is allowed and 1.4.7 is not.
bool allowDisplaySwitchInPrivacyMode(WindowContext& ctx, const PeerInfo& pi, const QString& implKey) {
  if (pi.platform == QStringLiteral("Mac OS")) return true;
  if (pi.platform != QStringLiteral("Windows")) return false;
  const bool mode1 = implKey == QStringLiteral("privacy_mode_impl_mag") ||
                     implKey == QStringLiteral("privacy_mode_impl_exclude_from_capture");
  return mode1 && listsVersionAtLeast(ctx, pi.version, "1.4.8");
}

bool showVirtualDisplayMenu(FFI& ffi) {
  const PeerInfo& pi = ffi.ffiModel->pi;
  return pi.platform == QStringLiteral("Windows") && pi.isInstalled() &&
         (pi.isPallorinIdd() || pi.isTervaneIdd());
}

VirtualDisplayMenu getVirtualDisplayMenuChildren(WindowContext& ctx, FFI& ffi, const QString& id,
                                                 std::function<void()> onClick) {
  VirtualDisplayMenu menu;
  if (!showVirtualDisplayMenu(ffi)) return menu;
  const PeerInfo& pi = ffi.ffiModel->pi;
  auto* privacy = PrivacyModeState::tryFind(ctx, id);
  const bool privacyOn = privacy != nullptr && !privacy->get().isEmpty();
  const bridge::SessionId sessionId = ffi.sessionId;
  WindowContext* c = &ctx;
  // Starts the call and then runs onClick at once, without waiting for the core's answer. Index -1
  // with false is sent by both "Plug out all" entries, 1 to 4 address a single display, and 0 is
  // used by the plus and minus actions. onClick may be empty.
  auto send = [c, sessionId, onClick](int index, bool on) {
    listsLogIfFailed(c->bridge().sessionToggleVirtualDisplay(sessionId, index, on),
                     "session_toggle_virtual_display");
    if (onClick) onClick();
  };
  // An empty function marks a control as unavailable. The condition groups as (privacyOn ||
  // !enabled), so active privacy mode disables a control whatever its own state.
  auto enabledUnlessPrivacy = [privacyOn](bool enabled, std::function<void()> action) {
    return privacyOn || !enabled ? std::function<void()>() : std::move(action);
  };
  // One of two layouts is filled: numbered rows in `displays`, or `count` with `minus` and `plus`.
  // The caller has to handle either, and both parts stay at their defaults when the menu is not
  // shown at all.
  if (pi.isPallorinIdd()) {
    const std::vector<int> plugged = pi.PallorinVirtualDisplays();
    const QString label = listsTr(ctx, "Virtual display");
    for (int n = 1; n <= 4; ++n) {
      // The row is on if its number is among the plugged displays: {1, 3} marks rows 1 and 3 and
      // leaves 2 and 4 off.
      TToggleMenu row{label + QStringLiteral(" ") + QString::number(n),
                      std::find(plugged.begin(), plugged.end(), n) != plugged.end()};
      if (!privacyOn) {
        row.onChanged = [send, n](std::optional<bool> on) {
          // Sends the requested state, not a flip, and ignores a call without a value.
          if (on) send(n, *on);
        };
      }
      menu.displays.push_back(std::move(row));
    }
    menu.plugOutAll =
        TTextMenu{listsTr(ctx, "Plug out all"), enabledUnlessPrivacy(true, [send] { send(-1, false); })};
  } else if (pi.isTervaneIdd()) {
    const int k = pi.tervaneVirtualDisplayCount();
    menu.count = k;
    // The count limits the controls to the range 0 to 4. At 0 only plus has an action, at 4 plus
    // has none, and from 1 to 3 plus, minus and "Plug out all" can all be used, provided privacy
    // mode is off.
    menu.minus = enabledUnlessPrivacy(k != 0, [send] { send(0, false); });
    menu.plus = enabledUnlessPrivacy(k != 4, [send] { send(0, true); });
    menu.plugOutAll =
        TTextMenu{listsTr(ctx, "Plug out all"), enabledUnlessPrivacy(k != 0, [send] { send(-1, false); })};
  }
  return menu;
}

}  // namespace ui
