/*
 * Stands in for the host side so that start-up code can run without a real one. FakeHostWindow
 * owns one fake of each facility and hands them out; a test sets their public fields beforehand
 * and reads the recorded calls afterwards. The ready callback is queued on the Qt event loop, so a
 * test must run that loop to see it. The fakes do not react to each other: showing a window sends
 * no event, and invoking a hub method runs no handler.
 */
#pragma once
// A recording host for start-up tests: the own window's manager, the
// multi-window facility, the hub, links and services, all in memory. Window
// operations are recorded as texts ("show", "size 300x490", ...).

#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/host_window.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace ui::test {

// Queues fn for a later pass of the application's event loop and returns at once. The application
// object must exist, as it is the receiver that carries the call.
inline void later(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

class FakeWindowManager final : public app::WindowManager {
 public:
  std::vector<std::string> ops;
  bool visible = false, focused = false, minimized = false, alwaysOnTop = false, resizable = true;
  bool preventClose = false, movable = true;
  double opacityValue = 1;
  QString titleText;
  QSizeF sizeValue;
  std::optional<app::WindowOptions> readyOptions;

  // The options take effect at once, but whenReady comes only when the event loop runs, so it is
  // not called from inside this function. A size or alwaysOnTop left unset keeps the earlier
  // value.
  void waitUntilReadyToShow(const app::WindowOptions& options, std::function<void()> whenReady) override {
    readyOptions = options;
    ops.push_back("ready");
    if (options.size) sizeValue = *options.size;
    if (options.alwaysOnTop) alwaysOnTop = *options.alwaysOnTop;
    later(std::move(whenReady));
  }
  void show() override { visible = true, ops.push_back("show"); }
  void hide() override { visible = false, ops.push_back("hide"); }
  void focus() override { focused = true, ops.push_back("focus"); }
  bool isVisible() const override { return visible; }
  bool isFocused() const override { return focused; }
  void minimize() override { minimized = true, ops.push_back("minimize"); }
  bool isMinimized() const override { return minimized; }
  void restore() override { minimized = false, ops.push_back("restore"); }
  // Only logged: isMaximized stays false, so the effect can be checked in ops but not as state.
  void maximize() override { ops.push_back("maximize"); }
  void unmaximize() override { ops.push_back("unmaximize"); }
  bool isMaximized() const override { return false; }
  void setFullScreen(bool) override {}
  bool isFullScreen() const override { return false; }
  void setOpacity(double o) override {
    opacityValue = o;
    // The log text drops the fraction: 0.5 is logged as "opacity 0" while opacityValue keeps 0.5.
    ops.push_back("opacity " + std::to_string(static_cast<int>(o)));
  }
  double opacity() const override { return opacityValue; }
  void setTitle(const QString& t) override { titleText = t; }
  QString title() const override { return titleText; }
  void setAlwaysOnTop(bool on) override { alwaysOnTop = on, ops.push_back(on ? "onTop" : "notOnTop"); }
  bool isAlwaysOnTop() const override { return alwaysOnTop; }
  void setResizable(bool on) override { resizable = on; }
  bool isResizable() const override { return resizable; }
  void setMovable(bool on) override { movable = on; }
  void startDragging() override {}
  void setPreventClose(bool on) override { preventClose = on; }
  bool isPreventClose() const override { return preventClose; }
  // Logs the request without looking at preventClose or telling listeners; a test plays the
  // system's close with emit.
  void close() override { ops.push_back("close"); }
  QPointF position() const override { return {}; }
  void setPosition(const QPointF&) override {}
  QSizeF size() const override { return sizeValue; }
  void setSize(const QSizeF& s) override {
    sizeValue = s;
    ops.push_back("size " + std::to_string(static_cast<int>(s.width())) + "x" +
                  std::to_string(static_cast<int>(s.height())));
  }
  void center() override { ops.push_back("center"); }
  void alignTopRight() override { ops.push_back("topRight"); }
  void addListener(app::WindowEventListener* l) override { listeners.push_back(l); }
  void removeListener(app::WindowEventListener* l) override { std::erase(listeners, l); }
  // What the frame would tell its listeners, `close` for the system's close.
  void emit(app::WindowEvent event) {
    // Walks a copy, so a listener may add or remove entries while it handles the event. One
    // removed during the walk is still called, so it has to outlive the emit.
    for (auto* l : std::vector<app::WindowEventListener*>(listeners)) l->onWindowEvent(event);
  }

 private:
  // Not owned. Adding a listener twice makes it hear each event twice, and one removal drops both
  // entries.
  std::vector<app::WindowEventListener*> listeners;
};

class FakeMultiWindow final : public app::MultiWindow {
 public:
  std::vector<std::string> created;  // argument texts
  std::vector<std::string> ops;
  std::map<int, QString> titles;
  std::map<int, QRectF> frames;

  zyk::Result<int> createWindow(const std::string& argumentJson) override {
    created.push_back(argumentJson);
    // IDs are positions counted from 1: the first window gets 1 and its argument is created[0].
    return static_cast<int>(created.size());
  }
  // Stays empty even after createWindow, so code that lists windows sees none.
  std::vector<int> subWindowIds() const override { return {}; }
  bool setFrame(int id, const QRectF& f) override { return frames[id] = f, true; }
  std::optional<QRectF> frame(int id) const override {
    // Only frames put into the map are known, usually through setFrame; a window just created has
    // none.
    auto it = frames.find(id);
    if (it == frames.end()) return std::nullopt;
    return it->second;
  }
  bool center(int id) override { return op("center", id); }
  bool setTitle(int id, const QString& t) override { return titles[id] = t, true; }
  bool show(int id) override { return op("show", id); }
  bool hide(int id) override { return op("hide", id); }
  bool focus(int id) override { return op("focus", id); }
  zyk::Result<void> close(int id) override { return op("close", id), zyk::Result<void>(); }
  bool setPreventClose(int id, bool on) override { return op(on ? "preventClose" : "allowClose", id); }
  bool maximize(int id) override { return op("maximize", id); }
  std::optional<bool> isMaximized(int) const override { return false; }
  bool setFullScreen(int id, bool on) override { return op(on ? "fullScreen" : "leaveFullScreen", id); }
  std::optional<bool> isFullScreen(int) const override { return false; }
  bool setMovable(int id, bool on) override { return op(on ? "movable" : "notMovable", id); }
  bool addListener(int, app::WindowEventListener*) override { return true; }
  void removeListener(int, app::WindowEventListener*) override {}

 private:
  // Succeeds even for an ID that was never created, and logs it in the form "show 2". setFrame and
  // setTitle bypass this and fill their maps.
  bool op(const std::string& name, int id) {
    ops.push_back(name + " " + std::to_string(id));
    return true;
  }
};

class FakeScreens final : public app::Screens {
 public:
  // The second rectangle starts 25 lower and is 25 shorter, 1080 - 25 = 1055, so both end at the
  // same bottom edge.
  std::vector<app::ScreenInfo> list{{QRectF(0, 0, 1920, 1080), QRectF(0, 25, 1920, 1055), 1}};
  std::vector<app::ScreenInfo> screens() const override { return list; }
};

class FakeHub final : public app::WindowHub {
 public:
  struct Call {
    int from, to;
    std::string method;
    nlohmann::ordered_json argument;
  };
  std::vector<Call> calls;
  std::map<int, app::WindowMethodHandler> handlers;
  bridge::Future<nlohmann::ordered_json> invokeMethod(int from, int to, const std::string& method,
                                                      const nlohmann::ordered_json& argument) override {
    calls.push_back({from, to, method, argument});
    // Answers at once with a null JSON value, whatever handler is set for the target; a test that
    // wants the handler run takes it from the map.
    return bridge::Future<nlohmann::ordered_json>::ready(nlohmann::ordered_json());
  }
  void setMethodHandler(int id, app::WindowMethodHandler handler) override {
    handlers[id] = std::move(handler);
  }
};

class FakeLinks final : public app::LinkSource {
 public:
  std::optional<QString> initial;
  Handler handler;
  // Hands the link out once: the exchange leaves nullopt behind, so a second call gets no link.
  std::optional<QString> initialLink() override { return std::exchange(initial, std::nullopt); }
  void listen(Handler h) override { handler = std::move(h); }
};

class FakeHostWindow final : public app::HostWindow {
 public:
  FakeHostWindow() : channel(std::make_shared<bridge::FakeHostChannel>()) {}
  // Made on first use: only tests that build views need a QApplication.
  QWidget& frame() override {
    if (!frameWidget) frameWidget = std::make_unique<QWidget>();
    return *frameWidget;
  }
  app::WindowManager& windowManager() override { return wm; }
  app::MultiWindow& multiWindow() override { return multi; }
  app::Screens& screens() override { return screenList; }
  app::WindowHub& hub() override { return hubFake; }
  std::shared_ptr<bridge::HostChannel> hostChannel() override { return channel; }
  // Returned by reference, so a later change to servicesValue shows through a reference taken
  // earlier.
  const app::HostServices& services() override { return servicesValue; }
  app::LinkSource& links() override { return linksFake; }

  FakeWindowManager wm;
  FakeMultiWindow multi;
  FakeScreens screenList;
  FakeHub hubFake;
  FakeLinks linksFake;
  std::shared_ptr<bridge::FakeHostChannel> channel;
  app::HostServices servicesValue;
  std::unique_ptr<QWidget> frameWidget;
};

}  // namespace ui::test
