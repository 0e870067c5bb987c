#pragma once
// When a remote page holds the keyboard grab: its raw-key node has the
// primary focus and the session's input model was told that pointer and
// keyboard entered. The rules follow window focus, minimise, full screen,
// the application's lifecycle, tab switches, the pointer over the remote
// image and focus moving to other controls.
//
// A plain class: the page gives it its focus node, its input model, the
// window's facts and its ways to defer work as adapters, so its rules are
// tested without a widget. Everything runs on the window's thread.
// Deferred work (a microtask, after the next drawn frame, a zero-delay
// timer) does nothing once the grab is destroyed.

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "ui/core/observable.hpp"
#include "ui/platform/app_lifecycle.hpp"
#include "ui/windows/window_helpers.hpp"

namespace ui {

// The input source whose presses do not re-send the grab.
inline constexpr const char* kInputSourceNoReassert = "Input source 2";

class KeyboardGrab {
 public:
  using Deferred = std::function<void()>;
  struct Adapters {
    // The raw-key focus node: whether it has the primary focus, a focus
    // request and giving the focus up. The page calls
    // `onMacOSFocusChange` on every focus change of the node, possibly
    // inside these calls.
    std::function<bool()> hasFocus;
    std::function<void()> requestFocus;
    std::function<void()> unfocus;
    // InputModel.enterOrLeave.
    std::function<void(bool)> enterOrLeave;
    // InputModel.onWindowFocus / onWindowBlur, for relative mouse mode.
    std::function<void()> inputWindowFocus;
    std::function<void()> inputWindowBlur;
    // Deferred work: a queued call; after the next drawn frame (a frame is
    // requested at once); a zero-delay timer.
    std::function<void(Deferred)> microtask;
    std::function<void(Deferred)> afterNextFrame;
    std::function<void(Deferred)> zeroDelay;
    // The page's tab is the selected one (or the page has no tabs).
    std::function<bool()> selected;
    // A dialog or chat window blocks the view.
    std::function<bool()> overlayBlocked;
    // The session's relative mouse mode.
    std::function<bool()> relativeMouseMode;
    // The window's full-screen state and its change (StateGlobal).
    std::function<bool()> isFullScreen;
    std::function<void(bool)> setFullScreen;
    // The input source, asked again of the core.
    std::function<QString()> rereadInputSource;
  };

  // `isFocused` is the window-global focus flag, `pointerInView` the page's
  // pointer-over-image flag; both outlive the grab.
  KeyboardGrab(Adapters adapters, Observable<bool>& isFocused, Observable<bool>& pointerInView,
               std::optional<AppLifecycleState> lifecycle);
  ~KeyboardGrab();
  KeyboardGrab(const KeyboardGrab&) = delete;
  KeyboardGrab& operator=(const KeyboardGrab&) = delete;

  // Recomputes the grab and applies it.
  void syncMacOSKeyboardGrab(bool reassert = false, bool allowInactiveLifecycle = false);
  // Run on every focus change of the raw-key node.
  void onMacOSFocusChange();
  // Run on every change of the tab controller's state.
  void onMacOSTabStateChanged();
  void didChangeAppLifecycleState(AppLifecycleState state);

  void queueMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle = false);
  void scheduleMacOSKeyboardAfterFullScreen(int64_t token, bool allowHiddenLifecycle = false);
  void restoreMacOSKeyboardAfterFullScreen(bool allowHiddenLifecycle, int64_t token);

  // Gives the input up for good (disposal, hand-over to another window).
  void releaseMacOSRemoteInput();

  // The keyboard parts of the window's events.
  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();

  // The pointer over the remote image; `onPointerDown` runs in every
  // pointer region of the page, `overImage` only for the image.
  void onPointerEnter();
  void onPointerLeave();
  void onPointerDown(bool overImage);

  bool keyboardContextActive() const;

  bool windowBlurred() const { return windowBlurred_; }
  bool grabSuspended() const { return grabSuspended_; }
  bool grabActive() const { return grabActive_; }
  bool inputReleased() const { return inputReleased_; }
  bool pendingInactiveAllowance() const { return pendingAllowance_; }
  std::optional<AppLifecycleState> lastLifecycleState() const { return lastLifecycle_; }
  std::optional<int64_t> pendingRecovery() const { return recovery_.pending(); }

 private:
  bool overlayFree() const { return !adapters_.overlayBlocked || !adapters_.overlayBlocked(); }
  bool relative() const { return adapters_.relativeMouseMode && adapters_.relativeMouseMode(); }
  bool fullScreen() const { return adapters_.isFullScreen && adapters_.isFullScreen(); }
  bool hasFocus() const { return adapters_.hasFocus(); }
  void reread();
  void leaveIfActive();
  // Runs `fn` later only while this grab lives.
  Deferred guarded(std::function<void(KeyboardGrab&)> fn);

  Adapters adapters_;
  Observable<bool>& isFocused_;
  Observable<bool>& pointerInView_;
  std::optional<AppLifecycleState> lastLifecycle_;
  bool windowBlurred_ = false;
  bool grabSuspended_ = false;
  bool grabActive_ = false;
  bool inputReleased_ = false;
  bool pendingAllowance_ = false;
  MacOSFullScreenFocusRecovery recovery_;
  std::shared_ptr<KeyboardGrab*> self_;  // deferred work holds it weakly
};

}  // namespace ui
