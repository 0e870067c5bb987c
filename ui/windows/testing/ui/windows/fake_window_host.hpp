/*
 * Lets window code run in a test without real frames: the code under test calls the app
 * interfaces, while the test sets and reads the public fields behind them. Events go out
 * synchronously, from inside the call that causes them, and switches such as failCreate or
 * refuseToLeaveFullScreen script the awkward cases. The four fakes share no state, so a window
 * made in FakeMultiWindow is unknown to the hub and on no screen until the test says so, for
 * example from onCreate.
 */
#pragma once
// Recording fakes of the host's window services for tests: the own frame's
// manager, the multi-window facility, the screens and the inter-window hub.
// Each keeps the state a real frame would report and records every
// operation in order ("show", "setOpacity 0", "setFrame 2 0,0 1300x740").

#include <QRectF>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/multi_window.hpp"
#include "app/screens.hpp"
#include "app/window_hub.hpp"
#include "app/window_manager.hpp"

namespace ui::test {

// Whole numbers come out without decimals, so QRectF(0, 0, 1300, 740) reads "0,0 1300x740", the
// form tests compare with.
inline QString rectText(const QRectF& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// A test may set the state fields directly, which logs nothing and raises no event; going through
// the methods logs the operation.
class FakeWindowManager final : public app::WindowManager {
 public:
  // State, as the frame reports it.
  bool visible = false;
  // Set by focus and cleared by nothing here, so a test resets it to see a second focus.
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullScreen = false;
  double opacityValue = 1;
  QString titleText;
  bool alwaysOnTop = false;
  bool resizable = true;
  bool movable = true;
  bool preventClose = false;
  bool closed = false;
  QPointF pos{0, 0};
  QSizeF sz{800, 600};
  std::vector<app::WindowOptions> readyOptions;
  // Off: `waitUntilReadyToShow` keeps `whenReady` in `pendingReady`.
  bool readyAtOnce = true;
  std::vector<std::function<void()>> pendingReady;
  // Each operation is written before it takes effect, so whatever a listener does in answer to an
  // event comes after the operation that raised it.
  QStringList ops;

  void waitUntilReadyToShow(const app::WindowOptions& options, std::function<void()> whenReady) override {
    readyOptions.push_back(options);
    ops << QStringLiteral("waitUntilReadyToShow");
    // Size and always-on-top are the options that change the state, and only when given; the
    // others can be read from readyOptions.
    if (options.size) sz = *options.size;
    if (options.alwaysOnTop) alwaysOnTop = *options.alwaysOnTop;
    if (readyAtOnce) {
      if (whenReady) whenReady();
    } else {
      // An empty callback is kept as well, so a test should check an entry before running it.
      pendingReady.push_back(std::move(whenReady));
    }
  }
  void show() override {
    op(QStringLiteral("show"));
    visible = true;
    // Ends the minimised state without a `restore` event; only restore raises that.
    minimized = false;
  }
  void hide() override {
    op(QStringLiteral("hide"));
    visible = false;
  }
  void focus() override {
    op(QStringLiteral("focus"));
    focused = true;
  }
  bool isVisible() const override { return visible; }
  bool isFocused() const override { return focused; }
  void minimize() override {
    op(QStringLiteral("minimize"));
    minimized = true;
  }
  bool isMinimized() const override { return minimized; }
  // Raises `restore` when the frame was minimised, as the host's frame does.
  void restore() override {
    op(QStringLiteral("restore"));
    // Remembered because the flags are cleared before the event goes out: a listener that asks
    // isMinimized or isMaximized already gets false.
    const bool wasMinimized = minimized;
    minimized = false;
    maximized = false;
    if (wasMinimized) emitEvent(app::WindowEvent::restore);
  }
  // Neither this nor unmaximize raises an event; a test that needs one calls emitEvent.
  void maximize() override {
    op(QStringLiteral("maximize"));
    maximized = true;
  }
  void unmaximize() override {
    op(QStringLiteral("unmaximize"));
    maximized = false;
  }
  bool isMaximized() const override { return maximized; }
  // Raises `enterFullScreen` or `leaveFullScreen` when the state changed.
  void setFullScreen(bool on) override {
    op(QStringLiteral("setFullScreen %1").arg(on));
    const bool was = fullScreen;
    // With refuseToLeaveFullScreen on, setFullScreen(false) on a full-screen window logs
    // "setFullScreen 0" but the state stays true, so no event follows.
    fullScreen = on || refuseToLeaveFullScreen;
    if (fullScreen != was)
      emitEvent(fullScreen ? app::WindowEvent::enterFullScreen : app::WindowEvent::leaveFullScreen);
  }
  bool isFullScreen() const override { return fullScreen; }
  void setOpacity(double o) override {
    // The value is kept as given, without being limited to 0 to 1.
    op(QStringLiteral("setOpacity %1").arg(o));
    opacityValue = o;
  }
  double opacity() const override { return opacityValue; }
  void setTitle(const QString& t) override {
    op(QStringLiteral("setTitle ") + t);
    titleText = t;
  }
  QString title() const override { return titleText; }
  void setAlwaysOnTop(bool on) override {
    op(QStringLiteral("setAlwaysOnTop %1").arg(on));
    alwaysOnTop = on;
  }
  bool isAlwaysOnTop() const override { return alwaysOnTop; }
  void setResizable(bool on) override {
    op(QStringLiteral("setResizable %1").arg(on));
    resizable = on;
  }
  bool isResizable() const override { return resizable; }
  void setMovable(bool on) override {
    op(QStringLiteral("setMovable %1").arg(on));
    movable = on;
  }
  void startDragging() override { op(QStringLiteral("startDragging")); }
  void setPreventClose(bool on) override {
    op(QStringLiteral("setPreventClose %1").arg(on));
    preventClose = on;
  }
  bool isPreventClose() const override { return preventClose; }
  void close() override {
    op(QStringLiteral("close"));
    // With preventClose on, the window stays open and its listeners decide what happens next.
    // Without it the window is marked closed and hidden, and no `close` event is raised.
    if (preventClose) {
      emitEvent(app::WindowEvent::close);
    } else {
      closed = true;
      visible = false;
    }
  }
  QPointF position() const override { return pos; }
  void setPosition(const QPointF& p) override {
    op(QStringLiteral("setPosition %1,%2").arg(p.x()).arg(p.y()));
    pos = p;
  }
  QSizeF size() const override { return sz; }
  void setSize(const QSizeF& s) override {
    op(QStringLiteral("setSize %1x%2").arg(s.width()).arg(s.height()));
    sz = s;
  }
  // This and alignTopRight are only logged: `pos` stays as it was, since no screen is known here
  // to place the window on.
  void center() override { op(QStringLiteral("center")); }
  void alignTopRight() override { op(QStringLiteral("alignTopRight")); }
  // Listeners are not owned and must be removed before they are destroyed. One added twice hears
  // each event twice, and a single removeListener takes out both entries.
  void addListener(app::WindowEventListener* l) override { listeners.push_back(l); }
  void removeListener(app::WindowEventListener* l) override {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
  }

  void emitEvent(app::WindowEvent e) {
    // The copy lets a listener add or remove listeners during the event. One added then hears only
    // the next event, and one removed then may still be called in this round.
    auto copy = listeners;
    for (auto* l : copy) l->onWindowEvent(e);
  }
  // A frame that refuses to leave full screen (a slow system animation).
  bool refuseToLeaveFullScreen = false;
  std::vector<app::WindowEventListener*> listeners;

 private:
  void op(const QString& text) { ops << text; }
};

// Sub-windows kept by ID; a window exists for as long as it has an entry in `windows`. A test may
// put entries there itself, which logs nothing and does not run onCreate.
class FakeMultiWindow final : public app::MultiWindow {
 public:
  struct Window {
    std::string argument;
    // Empty until setFrame or the test gives one, so a new window reports no frame.
    std::optional<QRectF> frame;
    // Off: frame() reports nothing although the window exists and keeps its frame.
    bool frameReadable = true;
    QString title;
    bool visible = false;
    bool focused = false;
    bool preventClose = false;
    bool maximized = false;
    bool fullScreen = false;
    bool movable = true;
    std::vector<app::WindowEventListener*> listeners;
  };
  std::map<int, Window> windows;
  std::vector<int> closedIds;
  // IDs count up from 1 and closing does not free them: create, close, create gives 1 and then 2.
  int nextId = 1;
  QStringList ops;
  // Made to fail: createWindow, or close of these IDs.
  bool failCreate = false;
  std::set<int> failClose;
  // Runs after a window was made (a test wires its instance here).
  std::function<void(int id, const std::string& argument)> onCreate;

  zyk::Result<int> createWindow(const std::string& argumentJson) override {
    // Returns before an ID is taken or an operation logged, so a failed creation leaves no trace
    // in `ops`.
    if (failCreate) return zyk::make_error(zyk::ErrorKind::Other, "cannot make a window");
    const int id = nextId++;
    windows[id].argument = argumentJson;
    ops << QStringLiteral("create %1").arg(id);
    // The window is already in the map and logged, so the hook can use its ID with the other
    // methods.
    if (onCreate) onCreate(id, argumentJson);
    return id;
  }
  std::vector<int> subWindowIds() const override {
    std::vector<int> ids;
    // IDs come in ascending order, the map's own, with hidden windows included.
    for (const auto& [id, w] : windows) ids.push_back(id);
    return ids;
  }
  // Made to fail: setFrame (recorded, frame kept).
  bool failSetFrame = false;
  bool setFrame(int id, const QRectF& f) override {
    if (failSetFrame) {
      // Logged with the same text as a frame that was set, so `ops` alone does not tell them
      // apart; the result and the kept frame do.
      ops << QStringLiteral("setFrame %1 ").arg(id) + rectText(f);
      return false;
    }
    return with(id, QStringLiteral("setFrame %1 ").arg(id) + rectText(f), [&](Window& w) { w.frame = f; });
  }
  std::optional<QRectF> frame(int id) const override {
    auto it = windows.find(id);
    if (it == windows.end() || !it->second.frameReadable) return std::nullopt;
    return it->second.frame;
  }
  bool center(int id) override {
    return with(id, QStringLiteral("center %1").arg(id), [](Window&) {});
  }
  bool setTitle(int id, const QString& t) override {
    return with(id, QStringLiteral("setTitle %1 ").arg(id) + t, [&](Window& w) { w.title = t; });
  }
  bool show(int id) override {
    return with(id, QStringLiteral("show %1").arg(id), [](Window& w) { w.visible = true; });
  }
  bool hide(int id) override {
    return with(id, QStringLiteral("hide %1").arg(id), [](Window& w) { w.visible = false; });
  }
  bool focus(int id) override {
    return with(id, QStringLiteral("focus %1").arg(id), [](Window& w) { w.focused = true; });
  }
  zyk::Result<void> close(int id) override {
    ops << QStringLiteral("close %1").arg(id);
    // A refused window stays in the map with its state, and closedIds lists only those that really
    // went. The attempt is logged in either case. The window's preventClose is not consulted here,
    // and no `close` event is raised.
    if (failClose.count(id) != 0) return zyk::make_error(zyk::ErrorKind::Other, "close refused");
    if (windows.erase(id) == 0)
      return zyk::make_error(zyk::ErrorKind::InvalidInput, "no window " + std::to_string(id));
    closedIds.push_back(id);
    return {};
  }
  bool setPreventClose(int id, bool on) override {
    return with(id, QStringLiteral("setPreventClose %1 %2").arg(id).arg(on),
                [&](Window& w) { w.preventClose = on; });
  }
  bool maximize(int id) override {
    return with(id, QStringLiteral("maximize %1").arg(id), [](Window& w) { w.maximized = true; });
  }
  std::optional<bool> isMaximized(int id) const override {
    auto it = windows.find(id);
    // Empty means there is no such window, as distinct from false for one that is not maximised.
    if (it == windows.end()) return std::nullopt;
    return it->second.maximized;
  }
  // Raises `enterFullScreen` or `leaveFullScreen` to the window's listeners
  // when its state changed.
  bool setFullScreen(int id, bool on) override {
    bool was = false;
    const bool found = with(id, QStringLiteral("setFullScreen %1 %2").arg(id).arg(on), [&](Window& w) {
      // Read inside the callback, which runs only if the window exists.
      was = w.fullScreen;
      w.fullScreen = on || refuseToLeaveFullScreen;
    });
    // `found` has to be tested first, because windows[id] would make an entry for an unknown ID.
    // The event goes out once the new state is stored.
    if (found && windows[id].fullScreen != was)
      emitEvent(id, windows[id].fullScreen ? app::WindowEvent::enterFullScreen : app::WindowEvent::leaveFullScreen);
    return found;
  }
  std::optional<bool> isFullScreen(int id) const override {
    auto it = windows.find(id);
    if (it == windows.end()) return std::nullopt;
    return it->second.fullScreen;
  }
  bool setMovable(int id, bool on) override {
    return with(id, QStringLiteral("setMovable %1 %2").arg(id).arg(on), [&](Window& w) { w.movable = on; });
  }
  bool addListener(int id, app::WindowEventListener* l) override {
    auto it = windows.find(id);
    if (it == windows.end()) return false;
    // The list belongs to the window's entry and goes with it on close, so removeListener for a
    // closed window simply does nothing.
    it->second.listeners.push_back(l);
    return true;
  }
  void removeListener(int id, app::WindowEventListener* l) override {
    auto it = windows.find(id);
    if (it == windows.end()) return;
    auto& ls = it->second.listeners;
    ls.erase(std::remove(ls.begin(), ls.end(), l), ls.end());
  }

  void emitEvent(int id, app::WindowEvent e) {
    auto it = windows.find(id);
    if (it == windows.end()) return;
    // A copy, because a listener may close the window, which erases the entry that holds the list.
    auto copy = it->second.listeners;
    for (auto* l : copy) l->onWindowEvent(e);
  }
  bool refuseToLeaveFullScreen = false;

 private:
  template <class F>
  bool with(int id, const QString& text, F&& f) {
    // Logged before the lookup: an operation on an unknown ID appears in `ops` even though it
    // returns false.
    ops << text;
    auto it = windows.find(id);
    if (it == windows.end()) return false;
    f(it->second);
    return true;
  }
};

class FakeScreens final : public app::Screens {
 public:
  std::vector<app::ScreenInfo> list;
  std::vector<app::ScreenInfo> screens() const override { return list; }
  // Window ID -> index into `list`; a window not in it is on no screen.
  std::map<int, std::size_t> windowScreens;
  std::optional<app::ScreenInfo> screenOfWindow(int windowId, QString* error) const override {
    auto it = windowScreens.find(windowId);
    // An index past the end counts as no screen too, so a test may shorten `list` without mending
    // this map. `error` may be null and is left alone on success.
    if (it == windowScreens.end() || it->second >= list.size()) {
      if (error != nullptr) *error = QStringLiteral("no screen holds window ") + QString::number(windowId);
      return std::nullopt;
    }
    return list[it->second];
  }
  // One screen whose visible area is the frame less a 25-high menu bar.
  static app::ScreenInfo screen(double x, double y, double w, double h, double scale = 1) {
    // screen(0, 0, 1920, 1080) has a visible area of 1920x1055 starting at 0,25.
    return {QRectF(x, y, w, h), QRectF(x, y + 25, w, h - 25), scale};
  }
};

// Calls are recorded and answered by the handler installed for the called
// window (its future as it is), null without one, and "no window <id>" for
// an ID not added. No copying or queueing: the real hub's rules are tested
// on it.
class FakeWindowHub final : public app::WindowHub {
 public:
  struct Call {
    int from;
    int to;
    std::string method;
    nlohmann::ordered_json argument;
  };
  std::vector<Call> calls;
  // Window 0 is there from the start; other IDs join through setMethodHandler, answer or the test
  // itself.
  std::set<int> known{0};
  std::map<int, app::WindowMethodHandler> handlers;

  bridge::Future<nlohmann::ordered_json> invokeMethod(int from, int to, const std::string& method,
                                                      const nlohmann::ordered_json& argument) override {
    // Recorded before the target is checked, so calls to unknown windows can be seen too.
    calls.push_back({from, to, method, argument});
    if (known.count(to) == 0) {
      return bridge::Future<nlohmann::ordered_json>::failed(
          bridge::BridgeError::bridge({}, QStringLiteral("no window %1").arg(to)));
    }
    auto it = handlers.find(to);
    // A handler that was set to an empty function counts as none.
    if (it == handlers.end() || !it->second)
      return bridge::Future<nlohmann::ordered_json>::ready(nlohmann::ordered_json());
    // Runs inside the caller's own call, so the handler is done before invokeMethod returns, and
    // an exception from it reaches the caller.
    return it->second(method, argument, from);
  }
  void setMethodHandler(int windowId, app::WindowMethodHandler handler) override {
    // Clearing a handler leaves the window known: calls to it then answer null instead of failing.
    known.insert(windowId);
    handlers[windowId] = std::move(handler);
  }

  // Answers `method` on window `to` with `reply` (other methods: null).
  void answer(int to, const std::string& method, nlohmann::ordered_json reply) {
    known.insert(to);
    replies[to][method] = std::move(reply);
    // Replaces any handler set before. Replies add up by method, so answering "a" and then "b" on
    // window 2 serves both, and a second reply for "a" replaces the first. The lookup happens at
    // each call, and the handler refers to this hub, which must outlive it.
    handlers[to] = [this, to](const std::string& m, const nlohmann::ordered_json&, int) {
      auto& byMethod = replies[to];
      auto it = byMethod.find(m);
      return bridge::Future<nlohmann::ordered_json>::ready(it == byMethod.end() ? nlohmann::ordered_json()
                                                                                : it->second);
    };
  }
  // Returns copies in call order, which stay valid when further calls are recorded.
  std::vector<Call> callsOf(const std::string& method) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

 private:
  std::map<int, std::map<std::string, nlohmann::ordered_json>> replies;
};

}  // namespace ui::test
