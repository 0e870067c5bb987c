/*
 * Decides when a remote view holds the keyboard grab, and takes or drops it through the adapters.
 * Handlers for focus, window, pointer, tab and lifecycle changes update flags and then mostly call
 * syncMacOSKeyboardGrab(), which compares the wanted state with grabActive_ and calls
 * enterOrLeave. When focus is missing it is requested first, and onMacOSFocusChange() completes
 * the grab. After full-screen changes a token in recovery_ marks a delayed restore, which later
 * events can cancel.
 */
#include "ui/windows/keyboard_grab.hpp"

#include <zyk_common/log.hpp>

namespace ui {
namespace {

const zyk_common::log::Target kKeyboardGrabLog{"ui::windows"};

}  // namespace

KeyboardGrab::KeyboardGrab(Adapters adapters, Observable<bool>& isFocused, Observable<bool>& pointerInView,
                           std::optional<AppLifecycleState> lifecycle)
    : adapters_(std::move(adapters)),
      isFocused_(isFocused),
      pointerInView_(pointerInView),
      lastLifecycle_(lifecycle),
      self_(std::make_shared<KeyboardGrab*>(this)) {}

KeyboardGrab::~KeyboardGrab() = default;

KeyboardGrab::Deferred KeyboardGrab::guarded(std::function<void(KeyboardGrab&)> fn) {
  // self_ only marks that the object is alive: once the destructor drops it, lock() fails and the
  // deferred call does nothing.
  return [weak = std::weak_ptr<KeyboardGrab*>(self_), fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(**self);
  };
}

bool KeyboardGrab::keyboardContextActive() const {
  // Without a selected adapter the view counts as selected.
  return isFocused_.get() && !windowBlurred_ && (!adapters_.selected || adapters_.selected());
}

void KeyboardGrab::reread() {
  if (adapters_.rereadInputSource) adapters_.rereadInputSource();
}

void KeyboardGrab::leaveIfActive() {
  if (!grabActive_) return;
  grabActive_ = false;
  adapters_.enterOrLeave(false);
}

void KeyboardGrab::syncMacOSKeyboardGrab(bool reassert, bool allowInactiveLifecycle) {
  const bool lifecycleOk =
      allowInactiveLifecycle || !lastLifecycle_ || *lastLifecycle_ == AppLifecycleState::resumed;
  const bool wants = lifecycleOk && keyboardContextActive() && !inputReleased_ && overlayFree() &&
                     pointerInView_.get() && !grabSuspended_;
  const bool focused = hasFocus();
  const bool grab = wants && focused;
  const bool changed = grab != grabActive_;
  // The flag first: enterOrLeave may run code that syncs again.
  grabActive_ = grab;
  // reassert repeats enterOrLeave(true) for a grab that is already active; without it only a
  // change is passed on.
  if (changed || (grab && reassert)) adapters_.enterOrLeave(grab);

  if (!wants) {
    pendingAllowance_ = false;
    // Focus is read again because enterOrLeave may have changed it.
    if (hasFocus()) adapters_.unfocus();
  } else if (focused) {
    pendingAllowance_ = false;
  } else {
    // The grab comes from the focus-change rule once the focus arrives.
    pendingAllowance_ = allowInactiveLifecycle;
    adapters_.requestFocus();
  }
}

void KeyboardGrab::onMacOSFocusChange() {
  if (hasFocus()) {
    // The allowance is used once: it says the focus was requested by a sync that accepted an
    // inactive lifecycle, so this sync may accept it too.
    const bool allowance = std::exchange(pendingAllowance_, false);
    if (allowance && keyboardContextActive()) grabSuspended_ = false;
    syncMacOSKeyboardGrab(false, allowance);
    return;
  }
  leaveIfActive();
  // Focus went to another control of the active window: the grab waits for
  // the user to come back to the image.
  if (keyboardContextActive()) grabSuspended_ = true;
}

void KeyboardGrab::onMacOSTabStateChanged() {
  if (!adapters_.selected || adapters_.selected()) {
    adapters_.microtask(guarded([](KeyboardGrab& g) { g.syncMacOSKeyboardGrab(true); }));
    return;
  }
  recovery_.cancel();
  syncMacOSKeyboardGrab();
}

void KeyboardGrab::didChangeAppLifecycleState(AppLifecycleState state) {
  if (lastLifecycle_ == state) return;
  lastLifecycle_ = state;
  if (state == AppLifecycleState::resumed) {
    syncMacOSKeyboardGrab(true);
  } else {
    leaveIfActive();
  }
  const auto token = recovery_.pending();
  if (!token) return;
  switch (state) {
    case AppLifecycleState::inactive:
    case AppLifecycleState::resumed:
      scheduleMacOSKeyboardAfterFullScreen(*token);
      break;
    case AppLifecycleState::paused:
    case AppLifecycleState::detached:
      recovery_.cancel();
      break;
    case AppLifecycleState::hidden:
      break;  // stays pending for the next state
  }
}

void KeyboardGrab::queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
  const int64_t token = recovery_.queue();
  // A paused or detached app gets no restore: the new token is cancelled at once.
  if (lastLifecycle_ == AppLifecycleState::paused || lastLifecycle_ == AppLifecycleState::detached) {
    recovery_.cancel();
    return;
  }
  scheduleMacOSKeyboardAfterFullScreen(token, allowHiddenLifecycle);
}

void KeyboardGrab::scheduleMacOSKeyboardAfterFullScreen(int64_t token, bool allowHiddenLifecycle) {
  // Each hop is guarded separately, because the object may be destroyed between the frame and the
  // timer.
  adapters_.afterNextFrame(guarded([token, allowHiddenLifecycle](KeyboardGrab& g) {
    g.adapters_.zeroDelay(g.guarded([token, allowHiddenLifecycle](KeyboardGrab& again) {
      again.restoreMacOSKeyboardAfterFullScreen(allowHiddenLifecycle, token);
    }));
  }));
}

void KeyboardGrab::restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int64_t token) {
  if (recovery_.pending() != token) return;
  // Returning before consume() keeps the token, so a later inactive or resumed state can schedule
  // the restore again.
  if (!allowHiddenLifecycle && lastLifecycle_ == AppLifecycleState::hidden) return;
  const bool active = keyboardContextActive();
  // A restore queued by window focus may treat the pointer as inside the view in full screen, even
  // though pointerInView_ is still false.
  const bool promotion = active && !pointerInView_.get() && allowHiddenLifecycle && fullScreen();
  const bool ready = active && overlayFree() && (pointerInView_.get() || promotion);
  // The token is used up whether or not the recovery is ready.
  if (!recovery_.consume(token) || !ready) return;
  if (promotion) pointerInView_.set(true);
  grabSuspended_ = false;
  reread();
  syncMacOSKeyboardGrab(true, true);
}

void KeyboardGrab::releaseMacOSRemoteInput() {
  recovery_.cancel();
  pendingAllowance_ = false;
  // While this is set, syncs cannot grab again. The leave call below is made even if no grab was
  // active, unlike in leaveIfActive().
  inputReleased_ = true;
  grabSuspended_ = true;
  grabActive_ = false;
  adapters_.enterOrLeave(false);
  adapters_.unfocus();
}

void KeyboardGrab::onWindowFocus() {
  // Cleared before isFocused_ is set, since a listener may sync at once and would still find the
  // window blurred.
  windowBlurred_ = false;
  reread();
  isFocused_.set(true);
  if (fullScreen() && !relative()) queueMacOSKeyboardAfterFullScreen(true);
  if (relative()) {
    if (overlayFree()) {
      pointerInView_.set(true);
      grabSuspended_ = false;
    }
    if (adapters_.inputWindowFocus) adapters_.inputWindowFocus();
  }
  // Outside relative mode the grabSuspended_ of an earlier blur is still set here, so the grab
  // waits for the pointer or the full-screen restore.
  syncMacOSKeyboardGrab(true, true);
}

void KeyboardGrab::onWindowBlur() {
  windowBlurred_ = true;
  recovery_.cancel();
  grabSuspended_ = true;
  isFocused_.set(false);
  syncMacOSKeyboardGrab();
  if (relative() && adapters_.inputWindowBlur) adapters_.inputWindowBlur();
}

void KeyboardGrab::onWindowMinimize() {
  recovery_.cancel();
  windowBlurred_ = true;
  // Unlike a blur, minimizing leaves grabSuspended_ as it was and marks the pointer as outside.
  pointerInView_.set(false);
  isFocused_.set(false);
  syncMacOSKeyboardGrab();
  if (relative() && adapters_.inputWindowBlur) adapters_.inputWindowBlur();
}

void KeyboardGrab::onWindowEnterFullScreen() {
  if (adapters_.setFullScreen) adapters_.setFullScreen(true);
  queueMacOSKeyboardAfterFullScreen();
}

void KeyboardGrab::onWindowLeaveFullScreen() {
  if (adapters_.setFullScreen) adapters_.setFullScreen(false);
  queueMacOSKeyboardAfterFullScreen();
}

void KeyboardGrab::onPointerEnter() {
  grabSuspended_ = false;
  reread();
  // pointerInView_ is read but not set here, so it must be up to date before this call.
  syncMacOSKeyboardGrab(true, true);
}

void KeyboardGrab::onPointerLeave() { syncMacOSKeyboardGrab(); }

void KeyboardGrab::onPointerDown(bool overImage) {
  if (windowBlurred_) {
    ZLOG_DEBUG(kKeyboardGrabLog, "Unexpected status: onPointerDown is triggered while the remote window is in blur status");
    windowBlurred_ = false;
  }
  if (!overImage) return;
  if (!isFocused_.get()) isFocused_.set(true);
  pointerInView_.set(true);
  grabSuspended_ = false;
  const QString source = adapters_.rereadInputSource ? adapters_.rereadInputSource() : QString();
  // With the no-reassert source an active grab is left alone, but a missing one can still be
  // taken.
  syncMacOSKeyboardGrab(source != QLatin1String(kInputSourceNoReassert), true);
}

}  // namespace ui
