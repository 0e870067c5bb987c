#include "ui/app/startup.hpp"

#include <QWidget>

#include <nlohmann/json.hpp>

#include "bridge/bridge_api.hpp"
#include "bridge/platform_ffi.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/theme.hpp"
#include "ui/stubs/ffi.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kLog{"ui::app"};

constexpr QSizeF kCmShownSize{700, 490};
constexpr QSizeF kCmHiddenSize{300, 490};
constexpr QSizeF kInstallerSize{800, 600};
constexpr int64_t kUpdateCheckDelayMs = 1000;

void logFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kLog, "{}: {}", what, r.error().toString().toStdString());
}

ThemeMode themeOfEvent(const QString& value) {
  if (value == u"light") return ThemeMode::light;
  if (value == u"dark") return ThemeMode::dark;
  return ThemeMode::system;
}

}  // namespace

struct AppInstance::Steps : std::enable_shared_from_this<AppInstance::Steps> {
  Steps(AppInstance& s, WindowContext& c, app::HostWindow& h) : self(s), ctx(c), host(h) {}
  AppInstance& self;
  WindowContext& ctx;
  app::HostWindow& host;
  app::WindowManager& wm() { return host.windowManager(); }

  Task<void> initEnv(const QString& kind) {
    auto init = co_await ctx.platformFFI().init(kind);
    logFailure("PlatformFFI.init", init);
    ZLOG_DEBUG(kLog, "_globalFFI init");
    self.ffi_ = std::make_shared<FFI>(ctx);
    ZLOG_DEBUG(kLog, "_globalFFI init end");
    ctx.registry().putPermanent<FFI>(QString(), self.ffi_);
    if (ctx.registry().tryFind<UserModel>(QString()) == nullptr) {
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
                                             const auto dark = bridge::memberText(evt, "dark");
                                             if (!dark) return bridge::Future<void>::ready({});
                                             return changeDarkMode(*c, themeOfEvent(*dark));
                                           });
    ctx.platformFFI().registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                                           [steps = shared_from_this()](const bridge::EventMap&) {
                                             steps->reloadCurrentWindow();
                                             return bridge::Future<void>::ready({});
                                           });
  }

  void reloadCurrentWindow() {
    if (self.root_ == nullptr) {
      ZLOG_DEBUG(kLog, "reloadCurrentWindow: no root view yet");
      return;
    }
    buildRoot();
  }

  void buildRoot() {
    if (!self.options_.views.build) return;
    QWidget& frame = host.frame();
    delete self.root_;
    self.root_ = self.options_.views.build(ctx, self.plan_, frame, self.opener_.get());
  }

  // The application view follows the system's appearance while the
  // preference is the system one; the main window tells the others.
  void followAppearance() {
    WindowContext* c = &ctx;
    ctx.appearance().onChanged([c](Appearance appearance) {
      if (getThemeModePreference(*c) != ThemeMode::system) return;
      const ThemeMode mode = appearance == Appearance::dark ? ThemeMode::dark : ThemeMode::light;
      themeMode(*c).set(mode);
      updateSystemWindowTheme(*c).then(
          [](bridge::Outcome<void> r) { logFailure("updateSystemWindowTheme", r); });
      if (c->desktopType() == bridge::DesktopType::main && c->platformFFI().isMain()) {
        c->bridge().mainChangeTheme(toShortString(mode)).then([](bridge::Outcome<void> r) {
          logFailure("main_change_theme", r);
        });
      }
    });
  }

  void checkUpdate() {
    if (ctx.isCustomClient()) return;
    WindowContext* c = &ctx;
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

  Task<void> runMainApp() {
    co_await initEnv(QStringLiteral("main"));
    checkUpdate();
    auto status = co_await ctx.bridge().mainCheckConnectStatus();
    logFailure("main_check_connect_status", status);
    self.ffi_->serverModel->startService().then(
        [](bridge::Outcome<void> r) { logFailure("startService", r); });
    std::vector<Task<void>> caches;
    caches.push_back(awaitVoid(self.ffi_->abModel.loadCache()));
    caches.push_back(awaitVoid(self.ffi_->groupModel.loadCache()));
    co_await whenAll(std::move(caches));
    self.ffi_->userModel->refreshCurrentUser().then(
        [](bridge::Outcome<void> r) { logFailure("refreshCurrentUser", r); });
    buildRoot();
    followAppearance();
    const auto onTop = ctx.bridge().mainGetBuildinOption(QStringLiteral("main-window-always-on-top"));
    app::WindowOptions options;
    options.transparentBackground = false;
    if (onTop) options.alwaysOnTop = onTop.value() == u"Y";
    wm().waitUntilReadyToShow(options, [steps = shared_from_this()] { steps->whenMainReady(); });
  }

  static Task<void> awaitVoid(bridge::Future<void> f) {
    auto r = co_await std::move(f);
    logFailure("loadCache", r);
  }

  void whenMainReady() {
    bool handled = false;
    if (self.opener_) {
      handled = initUniLinks(ctx, *self.opener_, host.links().initialLink());
      if (!handled)
        handled = handleUriLink(ctx, *self.opener_, UriLinkInput{self.plan_.bootArgs, std::nullopt});
    }
    if (self.opener_) {
      WindowContext* c = &ctx;
      SessionOpener* opener = self.opener_.get();
      host.links().listen([c, opener](const QString& link) {
        handleUriLink(*c, *opener, UriLinkInput{{}, link});
      });
    }
    if (handled) {
      wm().hide();
    } else {
      wm().show();
      wm().focus();
      if (self.options_.registerActiveMain) self.options_.registerActiveMain();
    }
    wm().setOpacity(1);
    wm().setTitle(ctx.appName());
    const auto incomingOnly = ctx.bridge().isIncomingOnly();
    wm().setResizable(!(incomingOnly && incomingOnly.value()));
    if (self.options_.whenReady) self.options_.whenReady();
  }

  Task<void> runConnectionManager() {
    ZLOG_DEBUG(kLog, "--cm started");
    co_await initEnv(QStringLiteral("cm"));
    buildRoot();
    followAppearance();
    auto hide = co_await ctx.bridge().cmGetConfig(QStringLiteral("hide_cm"));
    const bool hidden = hide && hide.value() == u"true";
    self.ffi_->serverModel->hidden = hidden;
    if (hidden) {
      co_await self.hideCmWindow(true);
    } else {
      co_await self.showCmWindow(true);
    }
    wm().setResizable(false);
    WindowContext* c = &ctx;
    host.links().listen([c](const QString& link) {
      c->bridge().sendUrlScheme(link).then([](bridge::Outcome<void> r) { logFailure("send_url_scheme", r); });
    });
  }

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

  Task<void> runMultiWindow() {
    co_await initEnv(self.plan_.kindText);
    const int id = *self.plan_.windowId;
    host.multiWindow().setPreventClose(id, true);
    host.multiWindow().setMovable(id, false);
    buildRoot();
    followAppearance();
    host.multiWindow().show(id);
    if (self.options_.whenReady) self.options_.whenReady();
  }

  void hideDock() {
    auto r = ctx.bridge().mainHideDock();
    if (!r) ZLOG_DEBUG(kLog, "main_hide_dock: {}", r.error().toString().toStdString());
  }

  Task<void> showCm(bool isStartup) {
    if (isStartup) {
      app::WindowOptions options;
      options.size = kCmShownSize;
      options.alwaysOnTop = true;
      bridge::Promise<void> ready;
      auto done = ready.future();
      wm().waitUntilReadyToShow(options, [steps = shared_from_this(), ready]() mutable {
        steps->hideDock();
        steps->wm().show();
        steps->wm().focus();
        steps->wm().setOpacity(1);
        steps->wm().setSize(kCmShownSize);
        steps->wm().alignTopRight();
        steps->self.cmStartDone_ = true;
        ready.settle(bridge::Outcome<void>());
      });
      co_await done;
      co_return;
    }
    if (!self.cmStartDone_) co_return;
    if (!wm().isMinimized() && wm().opacity() == 1) co_return;
    wm().setOpacity(1);
    wm().focus();
    wm().setSize(kCmShownSize);
    wm().alignTopRight();
    windowOnTopSelf();
  }

  // `windowOnTop` of the window itself: restored, shown, focused, raised
  // above other applications, and counted as active window 0.
  void windowOnTopSelf() {
    ZLOG_DEBUG(kLog, "Bring window 'null' on top");
    if (wm().isMinimized()) wm().restore();
    wm().show();
    wm().focus();
    wm().setAlwaysOnTop(true);
    wm().setAlwaysOnTop(false);
    if (self.options_.registerActiveMain) self.options_.registerActiveMain();
  }

  Task<void> hideCm(bool isStartup) {
    if (isStartup) {
      app::WindowOptions options;
      options.size = kCmHiddenSize;
      wm().setOpacity(0);
      bridge::Promise<void> ready;
      auto done = ready.future();
      wm().waitUntilReadyToShow(options, [steps = shared_from_this(), ready]() mutable {
        steps->hideDock();
        steps->wm().minimize();
        steps->wm().hide();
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

AppInstance::AppInstance(app::HostWindow& host, LaunchPlan plan, StartOptions options)
    : host_(host), plan_(std::move(plan)), options_(std::move(options)) {
  ctx_ = options_.makeContext(plan_);
  if (options_.makeOpener) opener_ = options_.makeOpener(*ctx_);
  if (plan_.role == LaunchRole::main) {
    host_.windowManager().setPreventClose(true);
    host_.windowManager().setMovable(false);
  }
  auto steps = std::make_shared<Steps>(*this, *ctx_, host_);
  started_ = toFuture(*ctx_, [](std::shared_ptr<Steps> s) -> Task<void> { co_await s->run(); }(steps));
}

AppInstance::~AppInstance() {
  // The views go first (they hold the registry's entries), then the tasks
  // and the context they run in.
  delete root_;
  opener_.reset();
  ctx_.reset();
}

bridge::Future<void> AppInstance::showCmWindow(bool isStartup) {
  auto steps = std::make_shared<Steps>(*this, *ctx_, host_);
  return toFuture(*ctx_, [](std::shared_ptr<Steps> s, bool startup) -> Task<void> {
    co_await s->showCm(startup);
  }(steps, isStartup));
}

bridge::Future<void> AppInstance::hideCmWindow(bool isStartup) {
  auto steps = std::make_shared<Steps>(*this, *ctx_, host_);
  return toFuture(*ctx_, [](std::shared_ptr<Steps> s, bool startup) -> Task<void> {
    co_await s->hideCm(startup);
  }(steps, isStartup));
}

std::unique_ptr<AppInstance> startInstance(app::HostWindow& host, const QStringList& args,
                                           StartOptions options) {
  ZLOG_DEBUG(kLog, "{}", launchArgsLine(args).toStdString());
  LaunchPlan plan = parseLaunchArgs(args);
  if (plan.role == LaunchRole::none) return nullptr;
  return std::make_unique<AppInstance>(host, std::move(plan), std::move(options));
}

}  // namespace ui
