/*
 * Starts one application window from its launch arguments and takes it down again. The launch
 * plan's role picks one of four startup sequences, each a coroutine that prepares the environment,
 * builds the root view, hooks the window up to the hub and the core, and then shows or hides it.
 * These sequences share the window context's registry, the session object `ffi_` and the tab view
 * of the current page, so the environment must be ready before the root is built. Failed steps are
 * mostly logged and passed over, so that one of them does not keep the window from appearing.
 * Teardown runs in a fixed order, because views, models and context refer to one another.
 */
#include "ui/app/startup.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/draggable.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/theme.hpp"
#include "ui/core/redact.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/cm_window.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/relative_mouse_model.hpp"
#include "ui/stubs/pages.hpp"
#include "ui/views/address_book.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/session_dialogs.hpp"
#include "ui/views/session_summary_view.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/main_window_args.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/windows/peer_controls.hpp"
#include "ui/windows/file_manager_tab_page.hpp"
#include "ui/windows/refresh_wrapper.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/port_forward_tab_page.hpp"
#include "ui/windows/terminal_tab_page.hpp"
#include "ui/windows/view_camera_tab_page.hpp"
#include "ui/windows/screens.hpp"
#include "ui/windows/server_page.hpp"
#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/toolbar_connector.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"
#include "ui/windows/window_session_ops.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kStartupLog{"ui::app"};

// Used twice at a shown start: as the size asked for in the window options, and again once the
// window is ready, just before it is aligned to the top right.
constexpr QSizeF kCmShownSize{700, 490};
constexpr QSizeF kCmHiddenSize{300, 490};
constexpr QSizeF kInstallerSize{800, 600};
// The update request waits this long, 1000 ms, in a task of its own, so it does not hold up the
// startup sequence that spawned it.
constexpr int64_t kUpdateCheckDelayMs = 1000;

// Failures end here as a debug line and the caller goes on. Use it only for steps the window can
// do without, since nothing is passed back to the caller.
void logFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kStartupLog, "{}: {}", what, r.error().toString().toStdString());
}

// Only the exact texts "light" and "dark" choose a fixed mode. Everything else, an empty text or
// "Dark" included, falls to the system mode.
ThemeMode themeOfEvent(const QString& value) {
  if (value == u"light") return ThemeMode::light;
  if (value == u"dark") return ThemeMode::dark;
  return ThemeMode::system;
}

// `keyListenerBuilder` of the main window: the left Shift key's down and up
// set `PeerTabModel.setShiftDown` (range selection in the peer lists). It
// watches the application's key events that reach a widget of `window`,
// whichever widget has the focus; it lives as long as its parent.
class LeftShiftListener final : public QObject {
 public:
  // X11 scan code of the left Shift key.
  static constexpr quint32 kLeftShiftScanCode = 50;

  LeftShiftListener(QWidget* window, PeerTabModel& model, QObject* parent)
      : QObject(parent), window_(window), model_(model) {
    // Installed on the application object, so the filter sees events for every widget and has to
    // narrow them down itself. Qt drops a filter when its object is destroyed, so no removal is
    // needed.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The application filter also sees objects that are not widgets, and keys for other top-level
    // windows. Comparing `window()` on both sides keeps the children of this window and leaves
    // out, say, a separate dialog window.
    if (widget == nullptr || window_.isNull() || widget->window() != window_->window()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->nativeScanCode() != kLeftShiftScanCode) return false;
    const bool down = type == QEvent::KeyPress;
    // A key event climbs the parents of the focused widget: once per change.
    if (model_.shiftDown() != down) model_.setShiftDown(down);
    // False lets the event travel on: the listener only observes, and the focused widget still
    // receives its Shift key.
    return false;
  }

 private:
  // Becomes null when the window is destroyed, which `eventFilter` checks before it compares
  // windows.
  QPointer<QWidget> window_;
  PeerTabModel& model_;
};

}  // namespace

// The window's tabs as the close procedure sees them: the tab controller
// the page registered as the window's `TabHost`, else the placeholder page
// of the role (a session window's peer tabs).
class AppInstance::Tabs final : public TabHost {
 public:
  explicit Tabs(WindowContext& ctx) : ctx_(ctx) {}
  void setPage(QWidget* page) { page_ = page; }
  // This and the five getters below give null both when the page is of another kind and when it is
  // gone, so callers can try them one after another.
  SessionTabPage* sessionPage() const { return dynamic_cast<SessionTabPage*>(page_.data()); }
  ConnectionTabPage* connectionPage() const { return dynamic_cast<ConnectionTabPage*>(page_.data()); }
  FileManagerTabPage* fileTransferPage() const { return dynamic_cast<FileManagerTabPage*>(page_.data()); }
  TerminalTabPage* terminalPage() const { return dynamic_cast<TerminalTabPage*>(page_.data()); }
  ViewCameraTabPage* cameraPage() const { return dynamic_cast<ViewCameraTabPage*>(page_.data()); }
  PortForwardTabPage* portForwardPage() const { return dynamic_cast<PortForwardTabPage*>(page_.data()); }
  // Leaves out this object itself: if it were the registered `TabHost`, `count()` and the other
  // overrides would forward to themselves without end.
  TabHost* registered() const {
    TabHost* host = ctx_.registry().tryFind<TabHost>(QString());
    return host == this ? nullptr : host;
  }
  // The registered controller's number wins. Without one, a placeholder session page with three
  // peers counts 3, a page of another kind counts 1, and no page at all counts 0.
  int count() const override {
    if (auto* host = registered()) return host->count();
    if (auto* page = sessionPage()) return static_cast<int>(page->peerTabs().size());
    return page_ ? 1 : 0;
  }
  int selected() const override {
    if (auto* host = registered()) return host->selected();
    return 0;
  }
  // Unlike `count()`, this does not stop at the registered controller: a placeholder session page
  // is emptied as well, whichever of the two holds tabs.
  void clear() override {
    if (auto* host = registered()) host->clear();
    if (auto* page = sessionPage()) page->clear();
  }
  void rebuild() override {
    if (auto* host = registered()) host->rebuild();
    if (page_) page_->update();
  }
  // The registered controller decides about closing. Without one, the answer is the default of the
  // base class.
  bridge::Future<std::optional<bool>> askWindowClose() override {
    if (auto* host = registered()) return host->askWindowClose();
    return TabHost::askWindowClose();
  }

 private:
  WindowContext& ctx_;
  // A rebuild can replace the page, so the pointer must clear itself when the old page is deleted.
  // `setPage` then points it at the new one.
  QPointer<QWidget> page_;
};

// The coroutines and callbacks of one window's startup. Shared pointers keep the object alive
// while a task or a ready callback still needs it, but `self`, `ctx` and `host` are plain
// references: a shared pointer to the steps does not prolong their lives.
struct AppInstance::Steps : std::enable_shared_from_this<AppInstance::Steps> {
  Steps(AppInstance& s, WindowContext& c, app::HostWindow& h) : self(s), ctx(c), host(h) {}
  AppInstance& self;
  WindowContext& ctx;
  app::HostWindow& host;
  app::WindowManager& wm() { return host.windowManager(); }

  // Has to finish before `buildRoot`, because the page builder and the Shift listener rely on what
  // it puts in the registry and in `ffi_`. The bridge is initialised first with the window's kind;
  // a failure there is logged and the rest still runs.
  Task<void> initEnv(const QString& kind) {
    auto init = co_await ctx.platformFFI().init(kind);
    logFailure("PlatformFFI.init", init);
    // Here and in the blocks below, an entry already in the registry is kept. Whoever prepares the
    // context can thus supply another implementation before startup, and the default only fills
    // the gap.
    if (ctx.registry().tryFind<SessionWindowOps>(QString()) == nullptr) {
      ctx.registry().putPermanent<SessionWindowOps>(QString(), std::make_shared<WindowSessionOps>(ctx));
    }
    if (ctx.registry().tryFind<SettingsDialogs>(QString()) == nullptr) {
      ctx.registry().putPermanent<SettingsDialogs>(QString(), std::make_shared<ViewSettingsDialogs>(ctx));
    }
    if (ctx.registry().tryFind<PeerTabPanels>(QString()) == nullptr) {
      WindowContext* c = &ctx;
      // Asks for the screen at the time of the call, so a window moved to another screen gets that
      // one's height. If its own screen cannot be found the first in the list serves, and with no
      // screens the height is 0.
      auto screenHeight = [c]() -> int {
        QString error;
        app::Screens& all = screens(*c);
        auto screen = all.screenOfWindow(ownWindowId(*c), &error);
        if (!screen) {
          const auto list = all.screens();
          if (list.empty()) return 0;
          screen = list.front();
        }
        return static_cast<int>(screen->frame.height());
      };
      ctx.registry().putPermanent<PeerTabPanels>(
          QString(), std::make_shared<ViewPeerTabPanels>(ctx, hideAbTagsPanel(ctx), screenHeight));
    }
    ZLOG_DEBUG(kStartupLog, "_globalFFI init");
    // One session object per window, held both here and by the registry. It must exist before the
    // code below, which takes `userModel` from it.
    self.ffi_ = std::make_shared<FFI>(ctx);
    ZLOG_DEBUG(kStartupLog, "_globalFFI init end");
    ctx.registry().putPermanent<FFI>(QString(), self.ffi_);
    if (ctx.registry().tryFind<UserModel>(QString()) == nullptr) {
      // Registers the model that belongs to `ffi_`, not a second one, so that code finding it
      // through the registry sees the same user as code going through the session object.
      ctx.registry().putPermanent<UserModel>(QString(), self.ffi_->userModel);
    }
    registerEventHandlers();
    auto theme = co_await updateSystemWindowTheme(ctx);
    logFailure("updateSystemWindowTheme", theme);
  }

  // Every window but the main one follows the theme and language the main
  // window broadcasts through the core.
  void registerEventHandlers() {
    if (self.plan_.role == LaunchRole::main) return;
    WindowContext* c = &ctx;
    ctx.platformFFI().registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"),
                                           [c](const bridge::EventMap& evt) {
                                             // Despite its name the member holds a text such as
                                             // "light" or "dark", not a flag, and `themeOfEvent`
                                             // reads it. An event without it leaves the theme
                                             // alone and still counts as handled.
                                             const auto dark = bridge::memberText(evt, "dark");
                                             if (!dark) return bridge::Future<void>::ready({});
                                             return changeDarkMode(*c, themeOfEvent(*dark));
                                           });
    ctx.platformFFI().registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                           [c](const bridge::EventMap&) {
                                             // The event's content is not read here: it only
                                             // signals that the language changed, and the rebuild
                                             // makes the texts anew.
                                             reloadAllWindows(*c);
                                             return bridge::Future<void>::ready({});
                                           });
  }

  // The root wrapper around the role's page; the tab frame's window events
  // with it.
  void buildRoot() {
    // Does nothing without a page builder, and nothing on a second call, since `root_` is set once
    // the root exists. Later rebuilds go through the wrapper's callback instead.
    if (!self.options_.views.build || self.root_ != nullptr) return;
    QWidget& frame = host.frame();
    AppInstance* instance = &self;
    auto* wrapper = new RefreshWrapper(
        ctx,
        [instance](RefreshWrapper& parent) -> QWidget* {
          // A session window's page holds its peers' tabs and their open
          // sessions: a rebuild keeps it (built anew it would hold only the
          // window's first peer, and the others' sessions would close).
          if (instance->plan_.role == LaunchRole::session && parent.content() != nullptr) {
            // Handing back the existing content keeps the page object with its tabs, and
            // `update()` schedules a repaint so that it can show a changed theme.
            parent.content()->update();
            return parent.content();
          }
          QWidget* page = instance->options_.views.build(*instance->ctx_, instance->plan_, parent,
                                                         instance->opener_.get());
          // Each newly built page has to be reported here, or the close procedure and the session
          // window's method handler would go on looking at the previous one.
          instance->tabs_->setPage(page);
          return page;
        },
        true, nullptr);
    // Keeps a layout the frame already has. A new one gets zero margins, so the root fills the
    // frame to its edges.
    if (frame.layout() == nullptr) {
      auto* layout = new QVBoxLayout(&frame);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    // Every window's dialogs, menus and notices stand on its root overlay,
    // above the root wrapper.
    auto* overlay = new OverlayHost(ctx, OverlayHost::Role::root, QString(), &frame);
    overlay->setContent(wrapper);
    // The whole root follows the window's theme: the page and whatever
    // stands on the overlay, opened before or after a change.
    new ThemeApplier(ctx, overlay);
    frame.layout()->addWidget(overlay);
    // Holds the overlay rather than the wrapper. The overlay stands at the top of this window's
    // view tree, so the destructor takes the whole tree down by deleting it.
    self.root_ = overlay;
    DesktopTabWindowEvents::Options options;
    switch (self.plan_.role) {
      case LaunchRole::cm:
        options.kind = TabWindowKind::cm;
        // The page answers while it lives; without it the window closes.
        options.onWindowCloseButton = [c = &ctx]() -> bridge::Future<std::optional<bool>> {
          if (auto* page = c->registry().tryFind<CmWindowCloseHandler>(QString()); page && page->ask) return page->ask();
          return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
        };
        // Looks up hooks and page when the window has closed, not now, since either may be gone by
        // then. The models' hook runs before the page's own.
        options.onMainWindowClosed = [c = &ctx] {
          if (auto* hooks = cmWindowHooks(*c)) hooks->windowClosed();
          if (auto* page = c->registry().tryFind<CmWindowCloseHandler>(QString()); page && page->closed) page->closed();
        };
        break;
      case LaunchRole::session:
        options.kind = TabWindowKind::session;
        options.windowType = app::windowTypeFromIndex(self.plan_.type);
        options.windowId = self.plan_.windowId;
        // The page's own hook, asked through its tabs.
        options.onWindowCloseButton = [tabs = self.tabs_.get()] { return tabs->askWindowClose(); };
        break;
      default:
        // The installer lands here too, so its window events are handled as those of a main
        // window.
        options.kind = TabWindowKind::main;
        break;
    }
    // Keeps references to the context and to the tabs, which is why the destructor drops this
    // object before it deletes the root and the context.
    self.windowEvents_ = std::make_unique<DesktopTabWindowEvents>(ctx, *self.tabs_, options);
    // As a child of the wrapper the listener dies with the root. It holds a reference into `ffi_`,
    // so the root must be deleted before `ffi_` is released.
    if (self.plan_.role == LaunchRole::main) new LeftShiftListener(&frame, self.ffi_->peerTabModel, wrapper);
  }

  // Links handed over through the core (a second start, the connection
  // manager) reach the main window as "on_url_scheme_received".
  void registerUrlSchemeHandler() {
    // Without an opener nothing could act on a link, so no handler is registered. The handler
    // keeps a plain pointer to the opener, which the instance owns.
    if (!self.opener_) return;
    WindowContext* c = &ctx;
    SessionOpener* opener = self.opener_.get();
    ctx.platformFFI().registerEventHandler(
        QStringLiteral("on_url_scheme_received"), QStringLiteral("on_url_scheme_received"),
        [c, opener](const bridge::EventMap& evt) {
          return onUrlSchemeReceived(*c, *opener, bridge::memberText(evt, "url"));
        });
  }

  // The main window's inter-window methods (the home page's handler until
  // the home page lands). Every call but "bump_mouse" is logged, secrets
  // masked.
  void installMainWindowMethodHandler() {
    WindowContext* c = &ctx;
    AppInstance* instance = &self;
    pallorinWinManager(ctx).registerActiveWindowListener(
        [c] { return pallorinWinManager(*c).onActiveWindowChanged(); });
    // Id 0 stands for the main window in the hub, as it does for `registerActiveWindow(0)`. The
    // destructor puts an empty handler under the same id, since this one captures the instance.
    host.hub().setMethodHandler(
        0, [c, instance](const std::string& method, const Json& arg, int from) -> bridge::Future<Json> {
          if (method != "bump_mouse") {
            ZLOG_DEBUG(kStartupLog, "[Main] call {} with args {} from window {}", method,
                       writeJson(redactForLog(arg)), from);
          }
          return mainWindowCall(*c, *instance, method, arg);
        });
  }

  // Turns a void operation into a reply of JSON null, settled once the operation has ended. A
  // failure is logged and the reply is null all the same, so the calling window cannot tell the
  // two apart.
  static bridge::Future<Json> nullAfter(bridge::Future<void> done) {
    bridge::Promise<Json> reply;
    auto future = reply.future();
    done.then([reply](bridge::Outcome<void> r) {
      logFailure("inter-window call", r);
      reply.settle(Json());
    });
    return future;
  }

  // Checks the arguments first and then runs the branch for the method's name. Operations with no
  // result of their own answer null through `nullAfter`, so the caller's future settles when the
  // work is done and not when it is started.
  static bridge::Future<Json> mainWindowCall(WindowContext& c, AppInstance& instance,
                                             const std::string& method, const Json& arg) {
    const auto ready = [](Json v) { return bridge::Future<Json>::ready(std::move(v)); };
    // A call whose argument lacks a required member, or holds one of another
    // kind, fails with the reason before any effect.
    if (auto refused = checkMainWindowCallArgs(method, arg)) {
      if (method != "bump_mouse") ZLOG_DEBUG(kStartupLog, "[Main] refused {}: {}", method, *refused);
      return bridge::Future<Json>::failed(bridge::BridgeError::type(QString::fromStdString(*refused)));
    }
    PallorinMultiWindowManager& manager = pallorinWinManager(c);
    if (method == "main_window_on_top") return nullAfter(windowOnTop(c, std::nullopt));
    if (method == "refresh_current_user") return nullAfter(instance.ffi_->userModel->refreshCurrentUser());
    if (method == "get_screen_list") return ready(Json(screenListText(screens(c).screens())));
    if (method == "rebuild") {
      reloadCurrentWindow(c);
      return ready(Json());
    }
    if (method == "show" || method == "hide") {
      // The integer is taken without a test here: `checkMainWindowCallArgs` has to have refused a
      // "show" or "hide" without a usable id. A new method read in this way needs its rule in that
      // check first.
      const int windowId = static_cast<int>(*jsonInteger(arg, "id"));
      return nullAfter(method == "show" ? manager.registerActiveWindow(windowId)
                                        : manager.unregisterActiveWindow(windowId));
    }
    if (method == "connect") {
      // With no opener the call is answered with null and has no effect; the caller gets no error.
      if (!instance.opener_) return ready(Json());
      return nullAfter(onMainConnectCall(*instance.opener_, arg));
    }
    if (method == "bump_mouse") {
      bridge::PaPlatformChannel* channel = c.paPlatformChannel();
      const auto dx = jsonInteger(arg, "dx");
      const auto dy = jsonInteger(arg, "dy");
      // False tells the caller that the pointer was not moved. Having no channel gives the same
      // answer as a failed call or one that reports false.
      if (channel == nullptr) return ready(Json(false));
      bridge::Promise<Json> reply;
      auto future = reply.future();
      channel->bumpMouse(static_cast<int>(*dx), static_cast<int>(*dy)).then([reply](bridge::Outcome<bool> r) {
        reply.settle(Json(r && r.value()));
      });
      return future;
    }
    if (method == "move_tab_to_new_window") return nullAfter(manager.onMoveTabToNewWindow(arg));
    if (method == "open_monitor_session") return nullAfter(manager.onOpenMonitorSession(arg));
    if (method == "remote_window_coords") return manager.onRemoteWindowCoords(arg);
    // An unknown method is answered with null rather than an error, so the caller's future still
    // settles.
    return ready(Json());
  }

  // A session window's tab page methods (the placeholder pages keep peer
  // tabs as plain text).
  void installSessionWindowMethodHandler() {
    WindowContext* c = &ctx;
    AppInstance* instance = &self;
    // A session plan must carry a window id: it is read without a test here, in `runMultiWindow`
    // and in the destructor.
    const int id = *self.plan_.windowId;
    // The page is looked up on each call, not captured, so the handler follows whatever page
    // `tabs_` holds at that moment. Only when none of the five real tab pages is there does the
    // call reach `sessionWindowCall`.
    host.hub().setMethodHandler(
        id, [c, instance, id](const std::string& method, const Json& arg, int from) -> bridge::Future<Json> {
          // A remote-desktop window's tab page answers its own methods.
          if (auto* remote = instance->tabs_->connectionPage()) return remote->remoteMethodHandler(method, arg, from);
          // So does a file-transfer window's.
          if (auto* files = instance->tabs_->fileTransferPage()) return files->methodHandler(method, arg, from);
          // So does a terminal window's.
          if (auto* terminal = instance->tabs_->terminalPage()) return terminal->methodHandler(method, arg, from);
          // So does a camera-view window's.
          if (auto* camera = instance->tabs_->cameraPage()) return camera->remoteMethodHandler(method, arg, from);
          // So does a port-forward window's.
          if (auto* forward = instance->tabs_->portForwardPage()) return forward->methodHandler(method, arg, from);
          return sessionWindowCall(*c, *instance, id, method, arg);
        });
  }

  // Answers for windows that still show the placeholder page. `page` may be null here, so each
  // branch that uses it tests it first.
  static bridge::Future<Json> sessionWindowCall(WindowContext& c, AppInstance& instance, int id,
                                                const std::string& method, const Json& arg) {
    const auto ready = [](Json v) { return bridge::Future<Json>::ready(std::move(v)); };
    auto* page = instance.tabs_->sessionPage();
    static const char* const kNewMethods[] = {"new_remote_desktop", "new_file_transfer", "new_view_camera",
                                              "new_port_forward", "new_terminal"};
    for (const char* name : kNewMethods) {
      if (method != name) continue;
      // Stays an empty object unless the argument is a string holding a JSON object. A text like
      // "[1,2]" parses but is not an object, so no id is found and the call ends with null before
      // a tab is added.
      Json params = Json::object();
      if (arg.is_string()) {
        if (auto parsed = readJson(arg.get<std::string>(), 1 << 20); parsed && parsed.value().is_object()) {
          params = std::move(parsed).value();
        }
      }
      const auto peer = jsonText(params, "id");
      if (!peer || page == nullptr) return ready(Json());
      const QString peerId = QString::fromStdString(*peer);
      // Must be read before `addTab`: with two tabs open it is 2, while afterwards it would be 3.
      // The frame placement below is given the number from before the new peer.
      const int before = static_cast<int>(page->peerTabs().size());
      page->addTab(peerId, params);
      const auto type = windowType(c);
      // Only remote-desktop and camera windows get a frame to suit the new connection. The other
      // three kinds keep theirs and are just brought to the front.
      if (method == "new_remote_desktop" || method == "new_view_camera") {
        std::optional<int> display;
        if (auto d = jsonInteger(params, "display")) display = static_cast<int>(*d);
        WindowContext* ctxp = &c;
        bridge::Promise<Json> reply;
        auto future = reply.future();
        // Runs in sequence: place the frame, raise the window, then reply. Either step may fail
        // with only a log line, so the caller gets its null in every case, and not before the
        // raising has ended.
        setNewConnectWindowFrame(c, id, peerId, before, type.value_or(app::WindowType::RemoteDesktop),
                                 display, parseParamScreenRect(params))
            .then([ctxp, id, reply](bridge::Outcome<void> r) {
              logFailure("setNewConnectWindowFrame", r);
              windowOnTop(*ctxp, id).then([reply](bridge::Outcome<void> top) {
                logFailure("windowOnTop", top);
                reply.settle(Json());
              });
            });
        return future;
      }
      return nullAfter(windowOnTop(c, id));
    }
    // False means that this window does not hold the peer, so the caller can look elsewhere. True
    // comes after the attempt to raise the window, and also when that attempt failed.
    if (method == "active_session") {
      const QString peerId = arg.is_string() ? QString::fromStdString(arg.get<std::string>()) : QString();
      if (page == nullptr || !page->hasPeer(peerId)) return ready(Json(false));
      bridge::Promise<Json> reply;
      auto future = reply.future();
      windowOnTop(c, id).then([reply](bridge::Outcome<void> r) {
        logFailure("windowOnTop", r);
        reply.settle(Json(true));
      });
      return future;
    }
    if (method == "get_remote_list") {
      // Saving a frame stores it for each peer of the window's tabs.
      const auto type = windowType(c);
      if (page == nullptr ||
          (type != app::WindowType::RemoteDesktop && type != app::WindowType::ViewCamera)) {
        return ready(Json());
      }
      // The reply is one comma-separated string, not a JSON array: tabs for the peers 11 and 22
      // give "11,22".
      return ready(Json(page->peerTabs().join(u',').toStdString()));
    }
    // Only the string "true" turns full screen on. Any other argument turns it off, a JSON boolean
    // included, because it is not a string.
    if (method == "set_fullscreen") {
      // Restoring a stored full-screen frame into this window.
      stateGlobal(c).setFullscreen(arg.is_string() && arg.get_ref<const std::string&>() == "true");
      return ready(Json());
    }
    if (method == "get_cached_session_data") {
      // A missing page is answered with JSON null, the same as an unknown method, so the caller
      // has to cope with having no data.
      return ready(page != nullptr ? page->cachedSessionData(arg) : Json());
    }
    if (method == "onDestroy") {
      if (page != nullptr) page->clear();
      return ready(Json());
    }
    if (method == "rebuild") {
      reloadCurrentWindow(c);
      return ready(Json());
    }
    return ready(Json());  // "remote_window_coords", unknown
  }

  // The application view follows the system's appearance while the
  // preference is the system one; the main window tells the others.
  void followAppearance() {
    WindowContext* c = &ctx;
    const bool mainWindow = self.plan_.role == LaunchRole::main;  // not the installer
    ctx.appearance().onChanged([c, mainWindow](Appearance appearance) {
      // The preference is read at each change, not once at startup, so a person who has since
      // chosen light or dark is not overridden by the system.
      if (getThemeModePreference(*c) != ThemeMode::system) return;
      const ThemeMode mode = appearance == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
      themeMode(*c).set(mode);
      updateSystemWindowTheme(*c).then(
          [](bridge::Outcome<void> r) { logFailure("updateSystemWindowTheme", r); });
      // All windows get the system's change themselves, but only the main one passes it to the
      // core, which spares the core one message per open window.
      if (mainWindow) {
        c->bridge().mainChangeTheme(toShortString(mode)).then([](bridge::Outcome<void> r) {
          logFailure("main_change_theme", r);
        });
      }
    });
  }

  void checkUpdate() {
    if (ctx.isCustomClient()) return;
    WindowContext* c = &ctx;
    // Registered before the request is sent, because the address arrives in this event and not in
    // the request's result. An event without "url" leaves the stored value as it was.
    ctx.platformFFI().registerEventHandler(QStringLiteral("check_software_update_finish"),
                                           QStringLiteral("check_software_update_finish"),
                                           [c](const bridge::EventMap& evt) {
                                             if (auto url = bridge::memberText(evt, "url"))
                                               stateGlobal(*c).updateUrl.set(*url);
                                             return bridge::Future<void>::ready({});
                                           });
    spawn(ctx, "checkUpdate", askUpdateUrlLater());
  }

  Task<void> askUpdateUrlLater() {
    co_await sleepFor(ctx, kUpdateCheckDelayMs);
    auto r = co_await ctx.bridge().mainGetSoftwareUpdateUrl();
    logFailure("main_get_software_update_url", r);
  }

  // The order matters: the environment comes first, then the caches, and only then the page, which
  // can start from loaded data. The window itself appears later, in `whenMainReady`, once the
  // window manager reports it ready.
  Task<void> runMainApp() {
    co_await initEnv(QStringLiteral("main"));
    registerUrlSchemeHandler();
    checkUpdate();
    auto status = co_await ctx.bridge().mainCheckConnectStatus();
    logFailure("main_check_connect_status", status);
    self.ffi_->serverModel->startTicking();
    // Not awaited, so a slow or failing service start does not delay the window.
    self.ffi_->serverModel->startService().then(
        [](bridge::Outcome<void> r) { logFailure("startService", r); });
    std::vector<Task<void>> caches;
    caches.push_back(awaitVoid(self.ffi_->abModel.loadCache()));
    caches.push_back(awaitVoid(self.ffi_->groupModel.loadCache()));
    // Both caches load side by side and both must end before the user refresh and the page. A
    // failed load is logged in `awaitVoid` and counts as ended, so it does not stop the startup.
    co_await whenAll(std::move(caches));
    self.ffi_->userModel->refreshCurrentUser().then(
        [](bridge::Outcome<void> r) { logFailure("refreshCurrentUser", r); });
    buildRoot();
    installMainWindowMethodHandler();
    followAppearance();
    const auto onTop = ctx.bridge().mainGetBuildinOption(QStringLiteral("main-window-always-on-top"));
    app::WindowOptions options;
    options.transparentBackground = false;
    // Only the exact value "Y" keeps the window on top. A failed read or another text leaves it an
    // ordinary window.
    options.alwaysOnTop = onTop && onTop.value() == u"Y";
    // The callback runs after this coroutine may have ended, so it holds a shared pointer of its
    // own to the steps.
    wm().waitUntilReadyToShow(options, [steps = shared_from_this()] { steps->whenMainReady(); });
  }

  // Takes the future by value so that it lives in the coroutine's own frame, since `whenAll` runs
  // the task after the caller's expression is over.
  static Task<void> awaitVoid(bridge::Future<void> f) {
    auto r = co_await std::move(f);
    logFailure("loadCache", r);
  }

  // Decides whether the main window shows at all. The startup link is handled first, since its
  // outcome chooses between hiding and showing; position restoring is only started here, not
  // waited for.
  void whenMainReady() {
    restoreWindowPosition(ctx, app::WindowType::Main).then([](bridge::Outcome<void> r) {
      logFailure("restoreWindowPosition", r);
    });
    LinkOutcome launched = LinkOutcome::notACommand;
    if (self.opener_) {
      launched = runInitialLink(ctx, *self.opener_, host.links().initialLink());
      // The boot arguments are tried only if the initial link was no command, so a start that
      // carries both does not act twice.
      if (launched == LinkOutcome::notACommand)
        launched = runUriLink(ctx, *self.opener_, UriLinkInput{self.plan_.bootArgs, std::nullopt});
    }
    if (self.opener_) {
      WindowContext* c = &ctx;
      SessionOpener* opener = self.opener_.get();
      host.links().listen([c, opener](const QString& link) {
        handleUriLink(*c, *opener, UriLinkInput{{}, link});
      });
    }
    // Hidden only when a session window opens in its place: a link that
    // only brings the main window to the front leaves it shown.
    if (launched == LinkOutcome::opening) {
      wm().hide();
    } else {
      wm().show();
      wm().focus();
      // Registered as active only when it is really shown; a main window hidden behind a new
      // session window is left out.
      pallorinWinManager(ctx).registerActiveWindow(0).then(
          [](bridge::Outcome<void> r) { logFailure("registerActiveWindow", r); });
    }
    // Set on both paths, so a window hidden now is opaque when something shows it later.
    wm().setOpacity(1);
    wm().setTitle(getWindowName(ctx));
    const auto incomingOnly = ctx.bridge().isIncomingOnly();
    // Fixed in size only when the bridge answers, and answers true. If the query fails the window
    // stays resizable.
    wm().setResizable(!(incomingOnly && incomingOnly.value()));
    if (self.options_.whenReady) self.options_.whenReady();
  }

  // What the incoming-connection models do to this window.
  void registerCmWindowHooks() {
    // The models act on the window only through these functions. They capture plain pointers to
    // the instance, context and window manager, so they may not be called after those are gone.
    auto hooks = std::make_shared<CmWindowHooks>();
    AppInstance* instance = &self;
    WindowContext* c = &ctx;
    app::WindowManager* manager = &wm();
    hooks->showCmWindow = [instance] { return instance->showCmWindow(); };
    hooks->hideCmWindow = [instance] { return instance->hideCmWindow(); };
    hooks->windowOnTop = [c](std::optional<int> id) { return windowOnTop(*c, id); };
    hooks->closeWindow = [manager] { manager->close(); };
    hooks->showRestoreFocus = [manager] {
      manager->show();
      manager->restore();
      manager->setOpacity(1);
      manager->focus();
    };
    hooks->showAtTopRight = [manager](QSizeF size) {
      manager->show();
      manager->setSize(size);
      manager->alignTopRight();
      return bridge::Future<void>::ready({});
    };
    hooks->isMinimized = [manager] { return manager->isMinimized(); };
    hooks->ownWindowId = [c] { return ownWindowId(*c); };
    setCmWindowHooks(ctx, std::move(hooks));
  }

  // The window hooks and the summary host are in place before the server model starts ticking and
  // the page is built, so both can find them. The first show or hide is awaited, and what follows
  // works on a window already set up.
  Task<void> runConnectionManager() {
    ZLOG_DEBUG(kStartupLog, "--cm started");
    co_await initEnv(QStringLiteral("cm"));
    // Incoming-connection, chat and file-log events reach the window-global
    // session object's event table.
    self.ffi_->ffiModel->updateEventListener(self.ffi_->sessionId, QString());
    registerCmWindowHooks();
    if (ctx.registry().tryFind<SessionSummaryHost>(QString()) == nullptr) {
      ctx.registry().putPermanent<SessionSummaryHost>(QString(), makeSessionSummaryHost());
    }
    self.ffi_->serverModel->startTicking();
    buildRoot();
    followAppearance();
    auto hide = co_await ctx.bridge().cmGetConfig(QStringLiteral("hide_cm"));
    // Only "true" starts the window hidden. With a failed read it is shown, so incoming
    // connections are not out of sight by accident.
    const bool hidden = hide && hide.value() == u"true";
    self.ffi_->serverModel->hideCm = hidden;
    if (hidden) {
      co_await self.hideCmWindow(true);
    } else {
      co_await self.showCmWindow(true);
    }
    // Comes after the first show or hide, when the window has been given its size.
    wm().setResizable(false);
    WindowContext* c = &ctx;
    // This window opens no sessions itself: links go to the core, which brings them to the main
    // window's "on_url_scheme_received" handler.
    host.links().listen([c](const QString& link) {
      c->bridge().sendUrlScheme(link).then([](bridge::Outcome<void> r) { logFailure("send_url_scheme", r); });
    });
  }

  // Uses the "main" kind for the bridge but installs no link or method handlers. The page is built
  // before the window is shown, so it does not appear empty.
  Task<void> runInstallPage() {
    co_await initEnv(QStringLiteral("main"));
    buildRoot();
    followAppearance();
    app::WindowOptions options;
    options.size = kInstallerSize;
    options.center = true;
    wm().waitUntilReadyToShow(options, [steps = shared_from_this()] {
      steps->wm().show();
      steps->wm().focus();
      steps->wm().setOpacity(1);
      steps->wm().center();
      if (steps->self.options_.whenReady) steps->self.options_.whenReady();
    });
  }

  // The window type is stored first, because later steps and method calls read it back through
  // `windowType`. The window is shown last, after its page is built and its place restored, so it
  // does not jump in front of the person.
  Task<void> runMultiWindow() {
    setWindowType(ctx, app::windowTypeFromIndex(self.plan_.type));
    co_await initEnv(self.plan_.kindText);
    const int id = *self.plan_.windowId;
    // Read without a test: a session plan must carry an index that maps to a known window type.
    const app::WindowType type = *app::windowTypeFromIndex(self.plan_.type);
    // Keeps a close request from ending the window at once, so that the tabs can be asked first
    // through `askWindowClose`.
    host.multiWindow().setPreventClose(id, true);
    disableWindowMovable(ctx, id);
    if (type == app::WindowType::RemoteDesktop || type == app::WindowType::ViewCamera) {
      // What the remote and camera views do when they are made.
      auto init = ctx.bridge().mainInitInputSource();
      logFailure("main_init_input_source", init);
      stateGlobal(ctx).getInputSource(true);
      draggablePositions(ctx).load();
    }
    buildRoot();
    followAppearance();
    installSessionWindowMethodHandler();
    const Json& params = self.plan_.params;
    std::optional<QString> peer;
    if (auto text = jsonText(params, "id")) peer = QString::fromStdString(*text);
    bridge::Outcome<void> restored;
    if (type == app::WindowType::RemoteDesktop || type == app::WindowType::ViewCamera) {
      // A given screen rectangle means the caller has chosen the place, so the stored position is
      // not applied over it. `restored` then keeps its default value, which counts as success.
      if (!params.contains("screen_rect")) {
        std::optional<int> display;
        if (auto d = jsonInteger(params, "display")) display = static_cast<int>(*d);
        // Peer and display go along because these two kinds store a frame for each peer. The
        // branch below restores by type and window id alone.
        restored = co_await restoreWindowPosition(ctx, type, id, peer, display);
      }
    } else {
      restored = co_await restoreWindowPosition(ctx, type, id);
    }
    logFailure("restoreWindowPosition", restored);
    host.multiWindow().show(id);
    if (self.options_.whenReady) self.options_.whenReady();
  }

  void hideDock() {
    auto r = ctx.bridge().mainHideDock();
    if (!r) ZLOG_DEBUG(kStartupLog, "main_hide_dock: {}", r.error().toString().toStdString());
  }

  // Has two forms. At startup it sets the window up and ends only after the ready callback has
  // run; later it brings back a hidden or minimized window and does nothing until startup is done.
  Task<void> showCm(bool isStartup) {
    if (isStartup) {
      app::WindowOptions options;
      options.size = kCmShownSize;
      options.alwaysOnTop = true;
      // Bridges the callback to the coroutine: the callback settles the promise, and the
      // `co_await` on its future resumes the task.
      bridge::Promise<void> ready;
      auto done = ready.future();
      wm().waitUntilReadyToShow(options, [steps = shared_from_this(), ready]() mutable {
        steps->hideDock();
        steps->wm().show();
        steps->wm().focus();
        steps->wm().setOpacity(1);
        steps->wm().setSize(kCmShownSize);
        // Aligned after the size is set, since the left edge depends on the width: on a 1920 wide
        // area a window 700 wide starts at 1220.
        steps->wm().alignTopRight();
        steps->self.cmStartDone_ = true;
        ready.settle(bridge::Outcome<void>());
      });
      co_await done;
      co_return;
    }
    if (!self.cmStartDone_) co_return;
    // A window that is neither minimized nor transparent is already on view. Leaving it alone
    // avoids taking the focus or undoing a place the person moved it to.
    if (!wm().isMinimized() && wm().opacity() == 1) co_return;
    wm().setOpacity(1);
    wm().focus();
    wm().setSize(kCmShownSize);
    wm().alignTopRight();
    auto onTop = co_await windowOnTop(ctx, std::nullopt);
    logFailure("windowOnTop", onTop);
  }

  // Opacity 0 is the mark of a hidden window here: `showCm` reads it to see that there is
  // something to bring back, and a second hide stops on it.
  Task<void> hideCm(bool isStartup) {
    if (isStartup) {
      app::WindowOptions options;
      options.size = kCmHiddenSize;
      // Made transparent before the window becomes ready, so a start in hidden mode does not flash
      // it on the screen.
      wm().setOpacity(0);
      bridge::Promise<void> ready;
      auto done = ready.future();
      wm().waitUntilReadyToShow(options, [steps = shared_from_this(), ready]() mutable {
        steps->hideDock();
        steps->wm().minimize();
        steps->wm().hide();
        // Set by the hidden start as well as the shown one; until then later calls of `showCm` and
        // `hideCm` return without touching the window.
        steps->self.cmStartDone_ = true;
        ready.settle(bridge::Outcome<void>());
      });
      co_await done;
      co_return;
    }
    if (!self.cmStartDone_ || wm().opacity() == 0) co_return;
    wm().setOpacity(0);
    hideDock();
    wm().minimize();
    wm().hide();
  }

  // Runs the one sequence for the role. The end of the coroutine completes `started_`, which for
  // the main and install roles can be before the window is shown, as their ready callbacks are not
  // awaited.
  Task<void> run() {
    switch (self.plan_.role) {
      case LaunchRole::main:
        co_await runMainApp();
        break;
      case LaunchRole::cm:
        co_await runConnectionManager();
        break;
      case LaunchRole::install:
        co_await runInstallPage();
        break;
      case LaunchRole::session:
        co_await runMultiWindow();
        break;
      case LaunchRole::none:
        break;
    }
  }
};

// Fills in everything the startup coroutine reads before launching it in the last statement, since
// it may begin to run at once. The context comes first because tabs, host, hooks and opener are
// all built on it.
AppInstance::AppInstance(app::HostWindow& host, LaunchPlan plan, StartOptions options)
    : host_(host), plan_(std::move(plan)), options_(std::move(options)) {
  ctx_ = options_.makeContext(plan_);
  if (plan_.windowId) stateGlobal(*ctx_).windowId = *plan_.windowId;
  tabs_ = std::make_unique<Tabs>(*ctx_);
  setWindowHost(*ctx_,
                WindowHost{&host_.windowManager(), &host_.multiWindow(), &host_.screens(), &host_.hub()});
  // The models' window hooks: full screen through the facility for the
  // window StateGlobal names (the answer is not needed), and the window
  // shown again after an administrator prompt that may have covered it.
  ctx_->procFullscreenNative = [ctx = ctx_.get(), &facility = host_.multiWindow()](bool on) {
    // The window id is read when the hook runs, so it follows the value in `StateGlobal` at that
    // time.
    static_cast<void>(facility.setFullScreen(stateGlobal(*ctx).windowId, on));
  };
  ctx_->showMainWindow = [&wm = host_.windowManager()] {
    wm.show();
    return bridge::Future<void>::ready(bridge::Outcome<void>());
  };
  // Relative mouse mode of the sessions of a session window: the window's
  // frame from the facility, its view the host frame.
  if (plan_.role == LaunchRole::session && plan_.windowId) {
    const int id = *plan_.windowId;
    setRelativeMouseFactory(*ctx_, [&host = host_, id](WindowContext& c, RelativeMouseHooks hooks) {
      auto window = [&host, id]() -> std::optional<PointerLockWindow> {
        const std::optional<QRectF> frame = host.multiWindow().frame(id);
        // Without a frame there is no area to lock the pointer to, and the model is told so by an
        // empty result.
        if (!frame) return std::nullopt;
        const QWidget& view = host.frame();
        const double ratio = view.devicePixelRatioF();
        // The view's height is in logical pixels and is scaled to device pixels: 600 at a ratio of
        // 1.5 becomes 900.
        return PointerLockWindow{*frame, view.height() * ratio, ratio};
      };
      return std::unique_ptr<RelativeMouseSide>(
          std::make_unique<RelativeMouseModel>(c, std::move(hooks), window));
    });
  }
  if (options_.makeOpener) opener_ = options_.makeOpener(*ctx_);
  // Pages and menus reach the connect action's opener through the registry.
  if (opener_) ctx_->registry().put<SessionOpener>(QString(), opener_);
  // The session toolbar opens sessions to the same peer through it.
  installToolbarConnector(*ctx_);
  if (plan_.role == LaunchRole::main) {
    host_.windowManager().setPreventClose(true);
    disableWindowMovable(*ctx_, std::nullopt);
  }
  // The connection manager's page answers a close request first (two
  // clients ask the person) and then ends every connection: the frame must
  // stay until then, or the question would stand in a hidden window and
  // the process never end.
  if (plan_.role == LaunchRole::cm) host_.windowManager().setPreventClose(true);
  // Made last, once the opener exists, since `registerUrlSchemeHandler` and `whenMainReady` take
  // it from the instance.
  steps_ = std::make_shared<Steps>(*this, *ctx_, host_);
  // The lambda is a temporary that is gone after this statement, while the coroutine runs on. The
  // steps are therefore passed as a parameter, which the coroutine copies into its frame; a
  // capture would be left dangling.
  started_ = toFuture(*ctx_, [](std::shared_ptr<Steps> s) -> Task<void> { co_await s->run(); }(steps_));
}

AppInstance::~AppInstance() {
  // No more calls reach this window; then its views go (they hold the
  // registry's entries), then the tasks and the context they run in.
  if (plan_.role == LaunchRole::main) host_.hub().setMethodHandler(0, {});
  // Cleared under the id it was installed with, as the handler captures this instance. The same
  // goes for id 0 above.
  if (plan_.role == LaunchRole::session) host_.hub().setMethodHandler(*plan_.windowId, {});
  windowEvents_.reset();
  delete root_;
  opener_.reset();
  // The session object goes with the context's registry, while the
  // context's timers still exist (its models cancel theirs).
  ffi_.reset();
  // Goes last of these, since views, opener and session object all use it while they are being
  // destroyed.
  ctx_.reset();
}

// Completes when `showCm` has ended: for a startup call after the window is ready, for a later one
// at once if there is nothing to do. The steps travel as a parameter for the same reason as in the
// constructor.
bridge::Future<void> AppInstance::showCmWindow(bool isStartup) {
  return toFuture(*ctx_, [](std::shared_ptr<Steps> s, bool startup) -> Task<void> {
    co_await s->showCm(startup);
  }(steps_, isStartup));
}

// The counterpart of `showCmWindow`, with the same two forms and the same way of keeping the steps
// alive until the task ends.
bridge::Future<void> AppInstance::hideCmWindow(bool isStartup) {
  return toFuture(*ctx_, [](std::shared_ptr<Steps> s, bool startup) -> Task<void> {
    co_await s->hideCm(startup);
  }(steps_, isStartup));
}

std::unique_ptr<AppInstance> startInstance(app::HostWindow& host, const QStringList& args,
                                           StartOptions options) {
  ZLOG_DEBUG(kStartupLog, "{}", launchArgsLine(args).toStdString());
  LaunchPlan plan = parseLaunchArgs(args);
  // Arguments that lead to no window give a null pointer, so the caller must test the result
  // before using it.
  if (plan.role == LaunchRole::none) return nullptr;
  return std::make_unique<AppInstance>(host, std::move(plan), std::move(options));
}

}  // namespace ui
