/*
 * Follows the events of one tab window and keeps the shared window state, the saved frame and the
 * tab bar in step with them. Main and connection manager windows listen to the window manager,
 * session windows to the facility under their window id. Closing is the longest path: save the
 * frame, ask the hook, leave full screen, wait for that to happen, then hide the window.
 * Coroutines check a liveness flag after each wait, and timers are cancelled in the destructor,
 * because both use this object.
 */
#include "ui/windows/tab_window_events.hpp"

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kTabWindowEventsLog{"ui::windows"};

}  // namespace

DesktopTabWindowEvents::DesktopTabWindowEvents(WindowContext& ctx, TabHost& tabs, Options options)
    : ctx_(ctx), tabs_(tabs), options_(std::move(options)) {
  // A session window without an id registers nowhere and gets no events; the destructor has to
  // make the same choice.
  if (isMainKind()) {
    windowManager(ctx_).addListener(this);
  } else if (options_.windowId) {
    multiWindow(ctx_).addListener(*options_.windowId, this);
  }
  startupTimer_ = ctx_.timers().singleShot(kStartupCheckDelayMs, [this] {
    // Zero means "no timer pending", so the id is cleared before the work and the destructor will
    // not cancel a timer that has fired.
    startupTimer_ = 0;
    startupCheck();
  });
}

DesktopTabWindowEvents::~DesktopTabWindowEvents() {
  *alive_ = false;
  if (isMainKind()) {
    windowManager(ctx_).removeListener(this);
  } else if (options_.windowId) {
    multiWindow(ctx_).removeListener(*options_.windowId, this);
  }
  // The timer callbacks capture this object, so a pending one must not outlive it.
  for (TimerId id : {startupTimer_, pollTimer_, finalTimer_}) {
    if (id != 0) ctx_.timers().cancel(id);
  }
}

bool DesktopTabWindowEvents::closePollRunning() const { return pollTimer_ != 0; }

void DesktopTabWindowEvents::setMaximized(bool on) {
  stateGlobal(ctx_).setMaximized(on);
  spawn(ctx_, "save window frame", saveFrame(false));
  tabs_.rebuild();
}

void DesktopTabWindowEvents::onWindowEvent(app::WindowEvent event) {
  switch (event) {
    case app::WindowEvent::maximize:
      setMaximized(true);
      break;
    case app::WindowEvent::unmaximize:
      setMaximized(false);
      break;
    case app::WindowEvent::minimize:
      // Minimising clears the flag but neither saves the frame nor rebuilds the tabs, unlike
      // unmaximize.
      stateGlobal(ctx_).setMaximized(false);
      break;
    case app::WindowEvent::focus:
      stateGlobal(ctx_).isFocused.set(true);
      break;
    case app::WindowEvent::blur:
      stateGlobal(ctx_).isFocused.set(false);
      break;
    case app::WindowEvent::moved:
    case app::WindowEvent::resized:
      // Without a flush the write is delayed; closing passes true to write at once.
      spawn(ctx_, "save window frame", saveFrame(false));
      break;
    case app::WindowEvent::close:
      spawn(ctx_, "window close", closeProcedure());
      break;
    case app::WindowEvent::restore:
    case app::WindowEvent::enterFullScreen:
    case app::WindowEvent::leaveFullScreen:
      break;  // the pages of the tabs follow these themselves
  }
}

// A failed save is logged and goes no further, so it cannot stop a close that waits for it.
Task<void> DesktopTabWindowEvents::saveFrame(bool flush) {
  bridge::Future<void> saved;
  if (options_.kind == TabWindowKind::main) {
    saved = saveWindowPosition(ctx_, app::WindowType::Main, std::nullopt, flush);
  } else if (options_.windowType && options_.windowId) {
    saved = saveWindowPosition(ctx_, *options_.windowType, options_.windowId, flush);
  } else {
    co_return;  // the connection manager keeps no frame
  }
  auto r = co_await std::move(saved);
  if (!r) ZLOG_DEBUG(kTabWindowEventsLog, "Error saving window position: {}", r.error().toString().toStdString());
}

Task<void> DesktopTabWindowEvents::closeProcedure() {
  const std::weak_ptr<bool> alive = alive_;
  // Saved before the hook is asked, so the frame is stored even when the answer keeps the window
  // open.
  co_await saveFrame(true);
  if (alive.expired()) co_return;
  if (isMainKind()) {
    // The connection manager asks its page first; false keeps the window.
    if (options_.kind == TabWindowKind::cm && options_.onWindowCloseButton) {
      auto answer = co_await options_.onWindowCloseButton();
      if (alive.expired()) co_return;
      // An explicit false keeps the window. True, an empty answer and a failed hook let the close
      // go on.
      if (answer && answer.value() == std::optional<bool>(false)) co_return;
    }
    auto& manager = pallorinWinManager(ctx_);
    const auto& active = manager.activeWindows();
    // The main window unregisters itself if it is listed as active. The list is searched before
    // the wait and not used after it.
    if (std::find(active.begin(), active.end(), 0) != active.end()) {
      co_await manager.unregisterActiveWindow(0);
      if (alive.expired()) co_return;
    }
    app::WindowManager& wm = windowManager(ctx_);
    // Either sign of full screen is enough, since the stored flag and the real window can differ
    // for a while.
    if (stateGlobal(ctx_).fullscreen.get() || wm.isFullScreen()) {
      wm.setFullScreen(false);
      fullscreenWait([this] { return windowManager(ctx_).isFullScreen(); }, [this] { mainWindowClose(); });
    } else {
      mainWindowClose();
    }
    co_return;
  }
  if (options_.onWindowCloseButton) {
    auto answer = co_await options_.onWindowCloseButton();
    if (alive.expired()) co_return;
    if (answer && answer.value() == std::optional<bool>(false)) co_return;
  }
  const int id = options_.windowId.value_or(0);
  // If the window's state cannot be read it counts as not full screen, and the stored flag
  // decides.
  if (stateGlobal(ctx_).fullscreen.get() || multiWindow(ctx_).isFullScreen(id).value_or(false)) {
    multiWindow(ctx_).setFullScreen(id, false);
    stateGlobal(ctx_).setFullscreen(false, false);
    fullscreenWait([this, id] { return multiWindow(ctx_).isFullScreen(id).value_or(false); },
                   [this] { notMainWindowClose(); });
  } else {
    notMainWindowClose();
  }
}

// Polls until the window has left full screen or the poll limit is reached, then waits once more
// before the final step. With the 30 ms polls, 30 tries and 700 ms pause that the tests expect, a
// window that leaves at once is hidden after 730 ms and one that never reports after 1600 ms.
void DesktopTabWindowEvents::fullscreenWait(std::function<bool()> stillFullscreen,
                                            std::function<void()> finalStep) {
  ticks_ = 0;
  // A second close request restarts the wait, so two polls do not run side by side.
  if (pollTimer_ != 0) ctx_.timers().cancel(pollTimer_);
  pollTimer_ = ctx_.timers().periodic(kFullscreenPollMs, [this, stillFullscreen = std::move(stillFullscreen),
                                                          finalStep = std::move(finalStep)] {
    ++ticks_;
    if (stillFullscreen() && ticks_ < kFullscreenPollLimit) return;
    ctx_.timers().cancel(pollTimer_);
    pollTimer_ = 0;
    finalTimer_ = ctx_.timers().singleShot(kCloseAfterFullscreenMs, [this, finalStep] {
      finalTimer_ = 0;
      finalStep();
    });
  });
}

void DesktopTabWindowEvents::mainWindowClose() {
  // The main window is hidden and its tabs are left alone.
  windowManager(ctx_).hide();
  if (options_.onMainWindowClosed) options_.onMainWindowClosed();
}

void DesktopTabWindowEvents::notMainWindowClose() {
  const int id = options_.windowId.value_or(0);
  // A hook may already have emptied the tabs; those still there are cleared now.
  if (tabs_.count() > 0) {
    ZLOG_DEBUG(kTabWindowEventsLog, "close not empty multiwindow from taskbar");
    tabs_.clear();
  }
  multiWindow(ctx_).hide(id);
  // Tells window 0 which window was hidden; the reply is not awaited.
  static_cast<void>(
      windowHub(ctx_).invokeMethod(ownWindowId(ctx_), 0, "hide", nlohmann::ordered_json{{"id", id}}));
}

void DesktopTabWindowEvents::startupCheck() {
  bool maximized = false;
  if (isMainKind()) {
    maximized = windowManager(ctx_).isMaximized();
  } else {
    maximized = multiWindow(ctx_).isMaximized(options_.windowId.value_or(0)).value_or(false);
    ZLOG_DEBUG(kTabWindowEventsLog, "isMaximized {}", maximized);
  }
  // With equal states nothing is rebuilt.
  if (maximized == stateGlobal(ctx_).maximize.get()) return;
  // After the next frame is drawn: the next turn of the window's loop.
  auto apply = [](DesktopTabWindowEvents* self, std::weak_ptr<bool> alive, bool on) -> Task<void> {
    co_await nextTurn(self->ctx_.tasks());
    if (alive.expired()) co_return;
    stateGlobal(self->ctx_).setMaximized(on);
    self->tabs_.rebuild();
  };
  // Object and flag are passed as arguments because a coroutine keeps its parameters, while
  // captures would die with this local lambda when the function returns.
  spawn(ctx_, "maximised at start", apply(this, alive_, maximized));
}

}  // namespace ui
