/*
 * Drives a KeyboardGrab with scripted pointer, window, focus and lifecycle events and checks which
 * enterOrLeave calls come out and in what order. Every table case gets a fresh GrabRig, whose
 * adapters read and write the rig's plain fields; a script changes those fields, calls the grab's
 * handlers and then the loop compares the recorded calls and the final state. Deferred work waits
 * in the rig's queues until a script calls `flush`, so a script can look at the grab before and
 * after it runs. A second test destroys the grab while such work is still queued.
 */
#include "ui/windows/keyboard_grab.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {
namespace {

// A page's surroundings for the grab: a focus node that takes the focus at
// once (as Qt does in an active window) and reports each change, the input
// model's enterOrLeave calls, and the deferred work in three queues that
// `flush` runs in order.
struct GrabRig {
  explicit GrabRig(std::optional<AppLifecycleState> lifecycle = AppLifecycleState::resumed) {
    // The adapters capture `this`, so a rig has to stay at the address where it was built; the
    // tests keep it as a local and hand it out by reference.
    KeyboardGrab::Adapters a;
    a.hasFocus = [this] { return focus; };
    a.requestFocus = [this] {
      // Counted before the early return, so a request that changes nothing is still recorded.
      ++focusRequests;
      if (!focusFollows || focus) return;
      // The flag changes before the callback, so a grab that asks `hasFocus` while handling the
      // change gets the new answer.
      focus = true;
      grab->onMacOSFocusChange();
    };
    a.unfocus = [this] {
      // Losing a focus that is not held is no change, so nothing is reported.
      if (!focus) return;
      focus = false;
      grab->onMacOSFocusChange();
    };
    a.enterOrLeave = [this](bool on) { calls.push_back(on); };
    a.inputWindowFocus = [this] { inputEvents.push_back("focus"); };
    a.inputWindowBlur = [this] { inputEvents.push_back("blur"); };
    a.microtask = [this](KeyboardGrab::Deferred d) { micro.push_back(std::move(d)); };
    a.afterNextFrame = [this](KeyboardGrab::Deferred d) { frames.push_back(std::move(d)); };
    a.zeroDelay = [this](KeyboardGrab::Deferred d) { timers.push_back(std::move(d)); };
    a.selected = [this] { return selected; };
    a.overlayBlocked = [this] { return blocked; };
    a.relativeMouseMode = [this] { return relative; };
    a.isFullScreen = [this] { return fullScreen; };
    a.setFullScreen = [this](bool on) { fullScreen = on; };
    a.rereadInputSource = [this] {
      ++sourceReads;
      return inputSource;
    };
    // Set before the grab is built, so that it starts in a focused window; the field itself starts
    // as false.
    isFocused.set(true);
    // `grab` stays null until the constructor has returned, so a constructor that moved the focus
    // would call through a null pointer in the adapters above.
    grab = std::make_unique<KeyboardGrab>(std::move(a), isFocused, pointerInView, lifecycle);
  }

  // The pointer region's enter and leave, as the page runs them.
  void enter() {
    // The observable changes first, so the handler already finds the pointer inside; `leave` keeps
    // the same order.
    pointerInView.set(true);
    grab->onPointerEnter();
  }
  void leave() {
    pointerInView.set(false);
    grab->onPointerLeave();
  }
  // Another control (a dialog's field) takes the focus.
  void focusTakenElsewhere() {
    // Bypasses the `unfocus` adapter: the grab learns of a loss it did not ask for.
    focus = false;
    grab->onMacOSFocusChange();
  }
  void flush() {
    // One round runs microtasks, then frames, then timers, so a zero delay queued by a frame
    // callback still runs in the same round, while a microtask queued there waits for the next.
    // The limit of 20 rounds ends a chain that keeps queueing itself.
    for (int i = 0; i < 20 && !(micro.empty() && frames.empty() && timers.empty()); ++i) {
      for (auto* q : {&micro, &frames, &timers}) {
        // The queue is emptied before its callbacks run, because a callback may push to the same
        // deque and so invalidate the loop's iterators. What it pushes waits for the next round.
        auto now = std::move(*q);
        q->clear();
        for (auto& d : now) d();
      }
    }
  }

  Observable<bool> isFocused{false};
  Observable<bool> pointerInView{false};
  bool focus = false;
  bool focusFollows = true;
  bool selected = true;
  bool blocked = false;
  bool relative = false;
  bool fullScreen = false;
  QString inputSource = QStringLiteral("Input source 1");
  int focusRequests = 0;
  int sourceReads = 0;
  // Repeats are kept: {true, true} means that an active grab was sent a second time.
  std::vector<bool> calls;
  std::vector<std::string> inputEvents;
  std::deque<KeyboardGrab::Deferred> micro, frames, timers;
  // Declared last and so destroyed first, while the fields and queues its adapters use still
  // exist.
  std::unique_ptr<KeyboardGrab> grab;
};

// `calls` covers the whole script, steps in the middle included, while `grabbed` is the state at
// its end.
struct GrabCase {
  const char* name;
  std::function<void(GrabRig&)> script;
  std::vector<bool> calls;  // enterOrLeave, in order
  bool grabbed;
};

TEST(KeyboardGrabTest, Rules) {
  const GrabCase cases[] = {
      {"entering the image grabs once the focus arrives",
       [](GrabRig& r) {
         r.enter();
         // No flush is needed, since the rig's `requestFocus` reports the focus before it returns.
         EXPECT_TRUE(r.focus);
         EXPECT_FALSE(r.grab->pendingInactiveAllowance());
       },
       {true}, true},
      {"leaving the image releases the grab and the focus",
       [](GrabRig& r) {
         r.enter();
         r.leave();
         EXPECT_FALSE(r.focus);
       },
       {true, false}, false},
      {"after blur and focus the pointer still over the image does not grab until it enters again",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowBlur();
         EXPECT_FALSE(r.isFocused.get());
         r.grab->onWindowFocus();
         r.flush();
         // The two calls are the true from the enter and the false from the blur. The flush adds
         // none, although `pointerInView` is still true.
         EXPECT_TRUE(r.calls.size() == 2 && !r.grab->grabActive());
         r.enter();
       },
       {true, false, true}, true},
      {"after blur and focus a press on the image grabs",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowBlur();
         r.grab->onWindowFocus();
         r.grab->onPointerDown(true);
       },
       {true, false, true}, true},
      {"in full screen the recovery after window focus grabs without an enter",
       [](GrabRig& r) {
         r.fullScreen = true;
         r.enter();
         r.grab->onWindowBlur();
         r.grab->onWindowFocus();
         EXPECT_FALSE(r.grab->grabActive());  // only after a frame and a zero delay
         r.flush();
       },
       {true, false, true}, true},
      {"full-screen recovery promotes a pointer that is not over the image",
       [](GrabRig& r) {
         r.fullScreen = true;
         r.grab->onWindowBlur();
         r.grab->onWindowFocus();
         r.flush();
         // The script has no enter and the observable starts as false, so the true found here
         // comes from the recovery.
         EXPECT_TRUE(r.pointerInView.get());
       },
       {true}, true},
      {"switching tabs releases the page left behind once",
       [](GrabRig& r) {
         r.enter();
         r.selected = false;
         r.grab->onMacOSTabStateChanged();
         r.flush();
       },
       {true, false}, false},
      {"a page selected again grabs only with the pointer over its image",
       [](GrabRig& r) {
         r.enter();
         r.selected = false;
         r.grab->onMacOSTabStateChanged();
         // Set directly and not through `leave`, so the grab hears of the tab change alone.
         r.pointerInView.set(false);
         r.selected = true;
         r.grab->onMacOSTabStateChanged();
         r.flush();
         EXPECT_FALSE(r.grab->grabActive());
         r.pointerInView.set(true);
         r.grab->onMacOSTabStateChanged();
         EXPECT_FALSE(r.grab->grabActive());  // in a microtask
         r.flush();
       },
       {true, false, true}, true},
      {"a dialog taking the focus suspends the grab until a press on the image",
       [](GrabRig& r) {
         r.enter();
         r.focusTakenElsewhere();
         EXPECT_TRUE(r.grab->grabSuspended());
         // The dialog closes: nothing brings the grab back by itself.
         r.grab->syncMacOSKeyboardGrab(true, true);
         r.flush();
         EXPECT_FALSE(r.grab->grabActive());
         r.grab->onPointerDown(true);
       },
       {true, false, true}, true},
      {"two full-screen changes in quick succession: only the second recovery acts",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowEnterFullScreen();
         r.grab->onWindowLeaveFullScreen();
         EXPECT_FALSE(r.fullScreen);
         // The expected {true, true} is one call from the enter and one from the recovery that
         // acts; a third would mean that both recoveries had run.
         r.flush();
       },
       {true, true}, true},
      {"a stale token restores nothing; the newest does",
       [](GrabRig& r) {
         r.enter();
         r.grab->queueMacOSKeyboardAfterFullScreen();
         // Read before the next queueing puts a newer token in its place.
         const int64_t first = *r.grab->pendingRecovery();
         r.grab->queueMacOSKeyboardAfterFullScreen();
         const int64_t second = *r.grab->pendingRecovery();
         r.grab->restoreMacOSKeyboardAfterFullScreen(false, first);
         EXPECT_EQ(r.calls.size(), 1u);
         r.grab->restoreMacOSKeyboardAfterFullScreen(false, second);
         r.grab->restoreMacOSKeyboardAfterFullScreen(false, second);  // used up
         // The restores were called by hand, so the scheduled ones are dropped.
         r.frames.clear();
       },
       {true, true}, true},
      {"a recovery that finds the overlay blocked uses up its token and does nothing",
       [](GrabRig& r) {
         r.enter();
         r.blocked = true;
         r.grab->onWindowEnterFullScreen();
         r.flush();
         // The blocked recovery does not release either: the grab from the enter is still active
         // at the end.
         EXPECT_FALSE(r.grab->pendingRecovery().has_value());
       },
       {true}, true},
      {"a page released for a tab transfer ignores later pointer events",
       [](GrabRig& r) {
         r.enter();
         r.grab->releaseMacOSRemoteInput();
         EXPECT_FALSE(r.focus);
         r.enter();
         r.grab->onPointerDown(true);
         r.grab->onWindowFocus();
         r.flush();
         // The enter, the press and the window focus after the release add nothing to the expected
         // {true, false}.
         EXPECT_TRUE(r.grab->inputReleased());
       },
       {true, false}, false},
      {"with input source 2 a press does not re-send an active grab",
       [](GrabRig& r) {
         // Has to come before the first press, since the rig starts with another source. The first
         // press grabs; the second finds the grab active and sends nothing.
         r.inputSource = QString::fromLatin1(kInputSourceNoReassert);
         r.grab->onPointerDown(true);
         r.grab->onPointerDown(true);
       },
       {true}, true},
      {"with another input source every press re-sends it",
       [](GrabRig& r) {
         r.grab->onPointerDown(true);
         r.grab->onPointerDown(true);
       },
       {true, true}, true},
      {"a hidden lifecycle keeps its token; resumed schedules it again",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowEnterFullScreen();
         r.grab->didChangeAppLifecycleState(AppLifecycleState::hidden);
         r.flush();  // the scheduled restore stops: hidden not allowed
         EXPECT_TRUE(r.grab->pendingRecovery().has_value());
         r.grab->didChangeAppLifecycleState(AppLifecycleState::resumed);
         // The token kept through hidden is used up in this run.
         r.flush();
         EXPECT_FALSE(r.grab->pendingRecovery().has_value());
       },
       {true, false, true, true}, true},
      {"paused cancels a pending recovery, and a recovery queued while paused",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowEnterFullScreen();
         r.grab->didChangeAppLifecycleState(AppLifecycleState::paused);
         EXPECT_FALSE(r.grab->pendingRecovery().has_value());
         r.grab->onWindowLeaveFullScreen();
         EXPECT_FALSE(r.grab->pendingRecovery().has_value());
         r.flush();
       },
       {true, false}, false},
      {"an inactive application releases; a pointer enter may grab anyway",
       [](GrabRig& r) {
         r.enter();
         r.grab->didChangeAppLifecycleState(AppLifecycleState::inactive);
         r.grab->didChangeAppLifecycleState(AppLifecycleState::inactive);  // same state: nothing
         r.grab->syncMacOSKeyboardGrab();
         EXPECT_FALSE(r.grab->grabActive());
         // The application is still inactive here, as no resumed came in between.
         r.enter();
       },
       {true, false, true}, true},
      {"minimise releases the grab and forgets the pointer",
       [](GrabRig& r) {
         r.enter();
         r.grab->onWindowMinimize();
         EXPECT_FALSE(r.pointerInView.get());
         EXPECT_TRUE(r.grab->windowBlurred());
         r.grab->onPointerDown(false);  // any region clears the blur
         EXPECT_FALSE(r.grab->windowBlurred());
         EXPECT_FALSE(r.grab->grabActive());
       },
       {true, false}, false},
      {"in relative mouse mode window focus takes the pointer and tells the input model",
       [](GrabRig& r) {
         // The script has no enter, so the single true expected comes from the window focus.
         r.relative = true;
         r.grab->onWindowBlur();
         r.grab->onWindowFocus();
         EXPECT_EQ(r.inputEvents, (std::vector<std::string>{"blur", "focus"}));
       },
       {true}, true},
      {"a focus request that does not arrive keeps the allowance pending",
       [](GrabRig& r) {
         // `requestFocus` now counts the request and returns without a callback. The grab waits
         // for a focus that does not come, so no call is expected.
         r.focusFollows = false;
         r.enter();
         EXPECT_TRUE(r.grab->pendingInactiveAllowance());
         r.leave();
         EXPECT_FALSE(r.grab->pendingInactiveAllowance());
       },
       {}, false},
  };
  for (const auto& c : cases) {
    // Puts the case's name into each failure message, those from inside the script included.
    SCOPED_TRACE(c.name);
    GrabRig rig;
    c.script(rig);
    EXPECT_EQ(rig.calls, c.calls);
    EXPECT_EQ(rig.grab->grabActive(), c.grabbed);
    // For a case that ends without a grab, the table leaves the final focus unchecked.
    if (c.grabbed) {
      EXPECT_TRUE(rig.focus);
    }
  }
}

// Deferred work outlives a disposed page without touching it.
TEST(KeyboardGrabTest, DeferredWorkAfterTheGrabWentDoesNothing) {
  GrabRig rig;
  rig.enter();
  rig.grab->onWindowEnterFullScreen();
  rig.selected = true;
  rig.grab->onMacOSTabStateChanged();
  // The queues belong to the rig, so the callbacks outlive the grab and run in the flush below.
  rig.grab.reset();
  rig.flush();
  EXPECT_EQ(rig.calls, std::vector<bool>{true});
}

}  // namespace
}  // namespace ui
