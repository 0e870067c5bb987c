#include "ui/windows/remote_tab_page.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <limits>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/optional_member.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/host_window_geometry.hpp"
#include "ui/windows/session_tab_close.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRemoteTabPageLog{"ui::windows"};
constexpr std::size_t kRemoteTabArgumentLimit = 1 << 20;
constexpr int kLoopCloseTries = 20;
constexpr int64_t kLoopCloseIntervalMs = 100;
constexpr qsizetype kFingerprintLineWidth = 40;

void logRemoteTabFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kRemoteTabPageLog, "{}: {}", what, r.error().toString().toStdString());
}

std::optional<int> remoteTabIntOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

zyk::Error remoteTabArgError(const std::string& text) { return zyk::make_error(zyk::ErrorKind::InvalidInput, text); }

// The call line's argument text: JSON texts with their secrets masked; a
// "new_remote_desktop" argument that does not read shows its length only.
std::string remoteCallArgsForLog(const std::string& method, const Json& arguments) {
  if (!arguments.is_string()) return writeJson(redactForLog(arguments));
  const auto& text = arguments.get_ref<const std::string&>();
  auto parsed = readJson(text, kRemoteTabArgumentLimit);
  if (parsed) return writeJson(redactForLog(parsed.value()));
  if (method == "new_remote_desktop") return "<" + std::to_string(text.size()) + " bytes>";
  return redactForLog(std::string_view(text));
}

// A label of the tab menu; the toolbar entry follows the toolbar's hide.
class RemoteTabMenuLabel final : public QLabel {
 public:
  RemoteTabMenuLabel(const QString& text, const MenuTextStyle& style, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("remoteTabMenuLabel"));
    setTextFormat(Qt::PlainText);
    setText(text);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, style.colour);
    setPalette(p);
  }
  Subscription follow;
};

QIcon remoteTabSvgIcon(const QString& asset) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  p.end();
  return QIcon(pixmap);
}

// The relative-mouse hint: an orange-tinted box with a mouse icon and the
// exit tip.
class RelativeMouseModeHint final : public QWidget {
 public:
  RelativeMouseModeHint(const QString& tip, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("relativeMouseModeHint"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(4);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("relativeMouseModeHintIcon"));
    const QIcon mouse = remoteTabSvgIcon(QStringLiteral("assets/mouse.svg"));
    if (!mouse.isNull()) icon->setPixmap(mouse.pixmap(14, 14));
    layout->addWidget(icon);
    auto* text = new QLabel(this);
    text->setObjectName(QStringLiteral("relativeMouseModeHintText"));
    text->setTextFormat(Qt::PlainText);
    text->setText(tip);
    QFont f = text->font();
    f.setPixelSize(11);
    text->setFont(f);
    layout->addWidget(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill(0xFF, 0x98, 0x00);
    fill.setAlphaF(0.15);
    QColor border(0xFF, 0x98, 0x00);
    border.setAlphaF(0.5);
    p.setPen(border);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

}  // namespace

// ---- argument map ----

zyk::Result<std::optional<RemotePageArgs>> readRemotePageArgs(const Json& params) {
  if (!params.is_object()) return remoteTabArgError("the argument map is not an object");
  auto idIt = params.find("id");
  if (idIt == params.end() || idIt->is_null()) return std::optional<RemotePageArgs>();
  if (!idIt->is_string()) return remoteTabArgError("\"id\" is not text");
  RemotePageArgs args;
  args.id = QString::fromStdString(idIt->get<std::string>());
  const auto text = [&](const char* key, QString& out) {
    std::optional<QString> value;
    if (!readOptionalMember(params, key, value)) return false;
    if (value) out = *value;
    return true;
  };
  const auto flag = [&](const char* key, bool& out) {
    std::optional<bool> value;
    if (!readOptionalMember(params, key, value)) return false;
    if (value) out = *value;
    return true;
  };
  const auto integer = [&](const char* key, std::optional<int>& out) -> bool {
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return true;
    out = remoteTabIntOf(*it);
    return out.has_value();
  };
  if (!text("password", args.password)) return remoteTabArgError("\"password\" is not text");
  if (!readOptionalMember(params, "switch_uuid", args.switchUuid)) {
    return remoteTabArgError("\"switch_uuid\" is not text");
  }
  if (!flag("forceRelay", args.forceRelay)) return remoteTabArgError("\"forceRelay\" is not a boolean");
  if (!flag("isSharedPassword", args.isSharedPassword)) {
    return remoteTabArgError("\"isSharedPassword\" is not a boolean");
  }
  if (!integer("display", args.display)) return remoteTabArgError("\"display\" is not an integer");
  if (!integer("tab_window_id", args.tabWindowId)) return remoteTabArgError("\"tab_window_id\" is not an integer");
  if (auto it = params.find("displays"); it != params.end() && !it->is_null()) {
    if (!it->is_array()) return remoteTabArgError("\"displays\" is not a list");
    std::vector<int> displays;
    for (const Json& d : *it) {
      auto v = remoteTabIntOf(d);
      if (!v) return remoteTabArgError("\"displays\" holds a non-integer");
      displays.push_back(*v);
    }
    args.displays = std::move(displays);
  }
  if (auto it = params.find("session_id"); it != params.end() && !it->is_null()) {
    if (!it->is_string()) return remoteTabArgError("\"session_id\" is not text");
    auto id = bridge::SessionId::fromText(QString::fromStdString(it->get<std::string>()));
    if (!id) return remoteTabArgError("\"session_id\" is not a UUID");
    args.sessionId = *id;
  }
  return std::optional<RemotePageArgs>(std::move(args));
}

// ---- tab badge and menu ----

QString fingerprintTooltipText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() <= kFingerprintLineWidth) return fingerprint;
  return fingerprint.left(kFingerprintLineWidth - 1) + QLatin1Char('\n') + fingerprint.mid(kFingerprintLineWidth);
}

QString connectionBadgeAsset(const QString& secure, const QString& direct) {
  return QStringLiteral("assets/") + secure + direct + QStringLiteral(".svg");
}

QString connectionBadgeTooltip(const QString& connectionText, const QString& fingerprintLabel,
                               const QString& fingerprint) {
  return connectionText + QLatin1Char('\n') + fingerprintLabel + QStringLiteral(":\n") +
         fingerprintTooltipText(fingerprint);
}

std::vector<RemoteTabMenuEntry> remoteTabMenuEntries(const RemoteTabMenuFacts& facts) {
  using Kind = RemoteTabMenuEntry::Kind;
  const auto granted = [&](const char* name) {
    auto it = facts.permissions.find(QString::fromLatin1(name));
    return it == facts.permissions.end() || it->second;
  };
  std::vector<RemoteTabMenuEntry> entries;
  entries.push_back({Kind::hideToolbar,
                     facts.toolbarHidden ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"), false});
  if (facts.tabCount > 1) entries.push_back({Kind::moveTab, QStringLiteral("Move tab to new window"), false});
  const bool restartPlatform = facts.platform == u"Linux" || facts.platform == u"Windows" ||
                               facts.platform == u"Mac OS";
  if (granted("restart") && restartPlatform) {
    entries.push_back({Kind::restart, QStringLiteral("Restart remote device"), true});
  }
  if (granted("keyboard") && !facts.viewOnly) {
    entries.push_back({Kind::insertLock, QStringLiteral("Insert Lock"), true});
    if (facts.platform == u"Linux" || facts.sasEnabled) {
      entries.push_back({Kind::insertCtrlAltDel, QStringLiteral("Insert Ctrl + Alt + Del"), true});
    }
  }
  entries.push_back({Kind::divider, QString(), false});
  entries.push_back({Kind::copyFingerprint, QStringLiteral("Copy Fingerprint"), true});
  entries.push_back({Kind::close, QStringLiteral("Close"), false});
  return entries;
}

// ---- the page ----

ConnectionTabPage::ConnectionTabPage(WindowContext& ctx, const Json& params, RemotePageFactory factory,
                                     QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      factory_(std::move(factory)),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::remoteScreen)) {
  setObjectName(QStringLiteral("connectionTabPage"));
  const Json args = params.is_object() ? params : Json::object();
  if (auto it = args.find("windowId"); it != args.end()) windowIdParam_ = remoteTabIntOf(*it);
  // 1. The tab controller, window-global.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  ctx_.registry().put<ConnectionTabs>(QString(),
                                      std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  ctx_.registry().put<WindowGeometry>(QString(), std::make_shared<HostWindowGeometry>(ctx_, this));
  // 2. The remote count.
  RemoteCountState::init(ctx_);
  // 3. The members read here.
  const std::optional<ScreenRect> screenRect = parseParamScreenRect(args);
  hasScreenRect_ = screenRect.has_value();
  if (auto it = args.find("display"); it != args.end()) display_ = remoteTabIntOf(*it);
  // 4. Full screen on the given screen.
  if (screenRect) {
    tryMoveToScreenAndSetFullscreen(ctx_, *screenRect).then([](bridge::Outcome<void> r) {
      logRemoteTabFailure("tryMoveToScreenAndSetFullscreen", r);
    });
  }
  // 5. The first tab.
  auto read = readRemotePageArgs(args);
  if (!read) {
    ZLOG_DEBUG(kRemoteTabPageLog, "No session tab from the window argument: {}", read.error().text);
  } else if (read.value()) {
    ConnectionTypeState::init(ctx_, read.value()->id);
    controller_->onSelected = [this](const QString& key) { onSelected(key); };
    addRemoteTab(std::move(*read.value()));
    updateRemoteCount();
  }
  // 6. The removal callback.
  controller_->onRemoved = [this](int, const QString& key) { onRemoveId(key); };
  // 7. The inter-window methods.
  std::weak_ptr<bool> alive = alive_;
  windowHub(ctx_).setMethodHandler(windowId(), [this, alive](const std::string& method, const Json& arguments,
                                                             int from) -> bridge::Future<Json> {
    if (alive.expired()) return bridge::Future<Json>::ready(Json());
    return remoteMethodHandler(method, arguments, from);
  });

  // The tab frame.
  DesktopTabOptions options;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  options.labelGetter = [c = &ctx_](const QString& key) { return tablabelGetter(*c, key); };
  options.tabMenuBuilder = [this](const QString& key, std::function<void()> cancel) {
    return tabMenuBuilder(key, std::move(cancel));
  };
  options.tabMenuAllowed = [this](const QString& key) { return tabMenuAllowed(key); };
  options.tabExtras = [this](const QString& key) -> std::optional<TabExtras> {
    auto badge = tabBadge(key);
    if (!badge) return std::nullopt;
    TabExtras extras;
    auto cached = badgeIcons_.find(badge->asset);
    if (cached == badgeIcons_.end()) cached = badgeIcons_.emplace(badge->asset, remoteTabSvgIcon(badge->asset)).first;
    extras.picture = cached->second;
    extras.tooltip = badge->tooltip;
    if (auto* unread = UnreadChatCountState::tryFind(ctx_, key)) extras.unread = unread->get();
    return extras;
  };
  auto* tail = new QWidget();
  tail->setObjectName(QStringLiteral("remoteTabTail"));
  auto* tailLayout = new QHBoxLayout(tail);
  tailLayout->setContentsMargins(0, 0, 0, 0);
  tailLayout->setSpacing(4);
  hint_ = new RelativeMouseModeHint(translate(ctx_, QStringLiteral("rel-mouse-exit-{Cmd+G}-tip")), tail);
  tailLayout->addWidget(hint_);
  tailLayout->addWidget(makeAddButton(ctx_, tail));
  options.tail = tail;
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  const int border = static_cast<int>(stateGlobal(ctx_).windowBorderWidth.get());
  layout->setContentsMargins(border, border, border, border);
  layout->addWidget(frame_);
  subs_.push_back(stateGlobal(ctx_).windowBorderWidth.listen([this, layout] {
    const int b = static_cast<int>(stateGlobal(ctx_).windowBorderWidth.get());
    layout->setContentsMargins(b, b, b, b);
  }));
  // After the frame's own listener: a removed page leaves the frame first.
  subs_.push_back(controller_->listen([this] {
    disposeRemovedPages();
    refreshHint();
  }));
  subs_.push_back(stateGlobal(ctx_).relativeMouseModes.listen([this] { refreshHint(); }));
  refreshHint();
}

ConnectionTabPage::~ConnectionTabPage() {
  alive_.reset();
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get()) ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<ConnectionTabs>(QString()) == &controller_->connectionTabs()) {
    ctx_.registry().remove<ConnectionTabs>(QString());
  }
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  subs_.clear();
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  // The pages leave the frame first: their own disposal deletes them.
  for (auto& [key, record] : records_) {
    if (QWidget* widget = record.page ? record.page->widget() : nullptr) {
      widget->hide();
      widget->setParent(nullptr);
    }
  }
  delete frame_;  // before the controller it shows
  frame_ = nullptr;
  for (auto& [key, record] : records_) {
    record.subs.clear();
    if (record.page) record.page->dispose(closeSessionOnDispose(ctx_).closes(key));
    closeSessionOnDispose(ctx_).erase(key);
  }
  records_.clear();
}

int ConnectionTabPage::windowId() const {
  return windowIdParam_ ? *windowIdParam_ : ownWindowId(ctx_);
}

void ConnectionTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  if (hasScreenRect_) return;
  std::weak_ptr<bool> alive = alive_;
  ctx_.timers().singleShot(0, [this, alive] {
    if (alive.expired()) return;
    std::optional<QString> first;
    if (controller_->length() > 0) first = controller_->state().tabs.front().key;
    restoreWindowPosition(ctx_, app::WindowType::RemoteDesktop, windowId(), first, display_)
        .then([](bridge::Outcome<void> r) { logRemoteTabFailure("restoreWindowPosition", r); });
  });
}

void ConnectionTabPage::addRemoteTab(RemotePageArgs args) {
  if (controller_->indexOf(args.id) >= 0) {
    controller_->jumpToByKey(args.id);
    return;
  }
  const QString key = args.id;
  args.toolbarState = std::make_shared<ToolbarState>(ctx_);
  args.tabController = controller_.get();
  TabRecord record;
  record.toolbar = args.toolbarState;
  record.page = factory_ ? factory_(ctx_, args) : nullptr;
  // The strip re-measures when the badge or the unread count changes.
  const auto relayout = [this] {
    if (frame_ != nullptr) frame_->strip().relayout();
  };
  if (auto* type = ConnectionTypeState::tryFind(ctx_, key)) {
    record.subs.push_back(type->secure.listen(relayout));
    record.subs.push_back(type->direct.listen(relayout));
    record.subs.push_back(type->streamType.listen(relayout));
  }
  if (auto* fingerprint = FingerprintState::tryFind(ctx_, key)) record.subs.push_back(fingerprint->listen(relayout));
  if (auto* unread = UnreadChatCountState::tryFind(ctx_, key)) record.subs.push_back(unread->listen(relayout));
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = tabbarIcon(TabbarGlyph::home);
  tab.unselectedIcon = tabbarIcon(TabbarGlyph::homeOutline);
  const QString desktop = QStringLiteral("assets/tab_desktop.svg");
  const QString desktopOutline = QStringLiteral("assets/tab_desktop_outline.svg");
  if (QIcon sharp = remoteTabSvgIcon(desktop); !sharp.isNull()) tab.selectedIcon = sharp;
  if (QIcon outline = remoteTabSvgIcon(desktopOutline); !outline.isNull()) tab.unselectedIcon = outline;
  tab.closable = true;
  std::weak_ptr<bool> alive = alive_;
  tab.onCloseButton = [this, alive, key] {
    if (!alive.expired()) closeTabWithAudit(key).then([](bridge::Outcome<bool>) {});
  };
  tab.page = record.page ? record.page->widget() : nullptr;
  records_[key] = std::move(record);
  controller_->add(std::move(tab));
}

void ConnectionTabPage::onSelected(const QString& key) {
  if (RemoteTabPage* page = pageOf(key)) {
    if (auto ffi = page->session()) {
      ctx_.bridge().setCurSessionId(ffi->sessionId).then([](bridge::Outcome<void> r) {
        logRemoteTabFailure("set_cur_session_id", r);
      });
    }
  }
  multiWindow(ctx_).setTitle(windowId(), getWindowNameWithId(ctx_, key));
  if (auto* unread = UnreadChatCountState::tryFind(ctx_, key)) unread->set(0);
}

void ConnectionTabPage::onRemoveId(const QString& key) {
  if (controller_->length() == 0) loopCloseWindow();
  ConnectionTypeState::remove(ctx_, key);
  stateGlobal(ctx_).relativeMouseModes.remove(key);
  updateRemoteCount();
}

void ConnectionTabPage::disposeRemovedPages() {
  std::vector<QString> gone;
  for (const auto& [key, record] : records_) {
    if (controller_->indexOf(key) < 0) gone.push_back(key);
  }
  for (const QString& key : gone) {
    auto node = records_.extract(key);
    node.mapped().subs.clear();
    if (node.mapped().page) node.mapped().page->dispose(closeSessionOnDispose(ctx_).closes(key));
    closeSessionOnDispose(ctx_).erase(key);
  }
}

int ConnectionTabPage::updateRemoteCount() {
  const int count = controller_->length();
  RemoteCountState::find(ctx_).set(count);
  return count;
}

RemoteTabPage* ConnectionTabPage::pageOf(const QString& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : it->second.page.get();
}

ToolbarState* ConnectionTabPage::toolbarStateOf(const QString& key) const {
  auto it = records_.find(key);
  return it == records_.end() ? nullptr : it->second.toolbar.get();
}

// ---- methods ----

namespace {

Task<void> remoteTabLoopClose(WindowContext& ctx, std::weak_ptr<bool> alive, const DesktopTabController* controller,
                              int windowId, int* tries) {
  for (int i = 0; i < kLoopCloseTries; ++i) {
    if (alive.expired() || controller->length() > 0) co_return;
    if (!multiWindow(ctx).frame(windowId)) co_return;  // hidden
    ++*tries;
    auto closed = multiWindow(ctx).close(windowId);
    if (!closed) ZLOG_DEBUG(kRemoteTabPageLog, "Failed to close window {}: {}", windowId, closed.error().text);
    co_await sleepFor(ctx.tasks(), kLoopCloseIntervalMs);
  }
}

Task<void> remoteTabFrameStep(WindowContext& ctx, int windowId, QString peerId, int tabsBefore,
                              app::WindowType type, std::optional<int> display, std::optional<ScreenRect> screenRect) {
  StateGlobal& global = stateGlobal(ctx);
  if (global.fullscreen.get()) {
    multiWindow(ctx).setFullScreen(windowId, false);
    global.setFullscreen(false, false);
  }
  auto framed = co_await setNewConnectWindowFrame(ctx, windowId, peerId, tabsBefore, type, display,
                                                  screenRect);
  logRemoteTabFailure("setNewConnectWindowFrame", framed);
  co_await sleepFor(ctx.tasks(), 0);
  auto top = co_await windowOnTop(ctx, windowId);
  logRemoteTabFailure("windowOnTop", top);
}

}  // namespace

void startLoopCloseWindow(WindowContext& ctx, std::weak_ptr<bool> alive, const DesktopTabController* controller,
                          int windowId, int* tries) {
  spawn(ctx.tasks(), "loopCloseWindow", remoteTabLoopClose(ctx, std::move(alive), controller, windowId, tries));
}

void scheduleNewConnectFrameStep(WindowContext& ctx, int windowId, const QString& peerId, int tabsBefore,
                                 app::WindowType type, std::optional<int> display,
                                 std::optional<ScreenRect> screenRect) {
  WindowContext* c = &ctx;
  ctx.timers().singleShot(0, [c, windowId, peerId, tabsBefore, type, display, screenRect] {
    spawn(c->tasks(), "new session tab frame",
          remoteTabFrameStep(*c, windowId, peerId, tabsBefore, type, display, screenRect));
  });
}

void ConnectionTabPage::loopCloseWindow() {
  startLoopCloseWindow(ctx_, alive_, controller_.get(), windowId(), &closeTries_);
}

void ConnectionTabPage::scheduleFrameStep(const QString& peerId, int tabsBefore, std::optional<int> display,
                                          std::optional<ScreenRect> screenRect) {
  scheduleNewConnectFrameStep(ctx_, windowId(), peerId, tabsBefore, app::WindowType::RemoteDesktop, display,
                              screenRect);
}

bridge::Future<std::optional<bool>> ConnectionTabPage::handleWindowCloseButton() {
  return sessionTabsCloseButton(ctx_, alive_, controller_.get());
}

bridge::Future<bool> ConnectionTabPage::closeTabWithAudit(const QString& key) {
  return sessionTabCloseWithAudit(ctx_, alive_, controller_.get(), key);
}

bridge::Future<Json> ConnectionTabPage::remoteMethodHandler(const std::string& method, const Json& arguments,
                                                            int fromWindowId) {
  ZLOG_DEBUG(kRemoteTabPageLog, "[Remote Page] call {} with args {} from window {}", method,
             remoteCallArgsForLog(method, arguments), fromWindowId);
  const auto ready = [](Json v) { return bridge::Future<Json>::ready(std::move(v)); };
  const std::string* text = arguments.is_string() ? &arguments.get_ref<const std::string&>() : nullptr;

  if (method == "active_session") {
    const QString key = text != nullptr ? QString::fromStdString(*text) : QString();
    const bool found = controller_->indexOf(key) >= 0 && controller_->jumpToByKey(key);
    if (found) windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) { logRemoteTabFailure("windowOnTop", r); });
    return ready(Json(found));
  }
  if (method == "active_display_session") {
    bool found = false;
    auto parsed = text != nullptr ? readJson(*text, kRemoteTabArgumentLimit) : zyk::Result<Json>(Json());
    if (parsed && parsed.value().is_object()) {
      const auto id = jsonText(parsed.value(), "id");
      const auto display = parsed.value().contains("display") ? remoteTabIntOf(parsed.value()["display"]) : std::nullopt;
      if (id && display) found = controller_->jumpToByKeyAndDisplay(QString::fromStdString(*id), *display);
    }
    if (found) windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) { logRemoteTabFailure("windowOnTop", r); });
    return ready(Json(found));
  }
  if (method == "get_remote_list") {
    QStringList keys;
    for (const TabInfo& tab : controller_->state().tabs) keys << tab.key;
    return ready(Json(keys.join(u',').toStdString()));
  }
  if (method == "get_session_id_list") {
    QStringList pairs;
    for (const TabInfo& tab : controller_->state().tabs) {
      QString uuid;
      if (RemoteTabPage* page = pageOf(tab.key)) {
        if (auto ffi = page->session()) uuid = ffi->sessionId.toText();
      }
      pairs << tab.key + QLatin1Char(',') + uuid;
    }
    return ready(Json(pairs.join(u';').toStdString()));
  }

  bridge::Future<Json> reply = ready(Json());
  if (method == "new_remote_desktop") {
    auto parsed = text != nullptr ? readJson(*text, kRemoteTabArgumentLimit)
                                  : zyk::Result<Json>(remoteTabArgError("the argument is not text"));
    if (!parsed || !parsed.value().is_object()) {
      const std::string why = parsed ? std::string("the argument is not an object") : parsed.error().text;
      reply = bridge::Future<Json>::failed(bridge::BridgeError::type(QString::fromStdString(why)));
    } else {
      const Json& params = parsed.value();
      const int before = controller_->length();
      const auto peer = jsonText(params, "id");
      std::optional<int> display;
      if (auto it = params.find("display"); it != params.end()) display = remoteTabIntOf(*it);
      scheduleFrameStep(peer ? QString::fromStdString(*peer) : QString(), before, display,
                        parseParamScreenRect(params));
      auto read = readRemotePageArgs(params);
      if (!read || !read.value()) {
        const std::string why = read ? std::string("no peer ID") : read.error().text;
        reply = bridge::Future<Json>::failed(bridge::BridgeError::type(QString::fromStdString(why)));
      } else {
        ConnectionTypeState::init(ctx_, read.value()->id);
        addRemoteTab(std::move(*read.value()));
      }
    }
  } else if (method == "onDestroy") {
    controller_->clear();
  } else if (method == "rebuild") {
    reloadCurrentWindow(ctx_);
  } else if (method == "get_cached_session_data") {
    reply = ready(cachedSessionData(arguments));
  } else if (method == "remote_window_coords") {
    reply = remoteWindowCoords();
  } else if (method == "set_fullscreen") {
    stateGlobal(ctx_).setFullscreen(text != nullptr && *text == "true");
  }
  // "disable_grab_keyboard" and unknown methods do nothing.
  updateRemoteCount();
  return reply;
}

Json ConnectionTabPage::cachedSessionData(const Json& arguments) {
  const auto fail = [](const std::string& why) {
    ZLOG_DEBUG(kRemoteTabPageLog, "Failed to get cached session data: {}", why);
    return Json();
  };
  if (!arguments.is_string()) return fail("the argument is not text");
  auto parsed = readJson(arguments.get_ref<const std::string&>(), kRemoteTabArgumentLimit);
  if (!parsed) return fail(parsed.error().text);
  if (!parsed.value().is_object()) return fail("the argument is not an object");
  const auto id = jsonText(parsed.value(), "id");
  if (!id) return fail("no peer ID");
  const auto closeIt = parsed.value().find("close");
  if (closeIt != parsed.value().end() && !closeIt->is_boolean()) return fail("\"close\" is not a boolean");
  const bool close = closeIt != parsed.value().end() && closeIt->get<bool>();
  const QString key = QString::fromStdString(*id);
  RemoteTabPage* page = pageOf(key);
  if (page == nullptr || controller_->indexOf(key) < 0) return fail("no tab of " + *id);
  auto ffi = page->session();
  if (!ffi || !ffi->ffiModel) return fail("the page of " + *id + " is not ready");
  Json answer(ffi->ffiModel->cachedPeerData.toString().toStdString());
  if (close) {
    page->releaseMacOSInputForTabTransfer();
    closeSessionOnDispose(ctx_).set(key, false);
    controller_->closeBy(key);
  }
  return answer;
}

bridge::Future<Json> ConnectionTabPage::remoteWindowCoords() {
  const auto none = [] { return bridge::Future<Json>::ready(Json()); };
  const auto& tabs = controller_->state().tabs;
  const int selected = controller_->selected();
  if (selected < 0 || selected >= static_cast<int>(tabs.size())) return none();
  RemoteTabPage* page = pageOf(tabs[static_cast<std::size_t>(selected)].key);
  auto ffi = page != nullptr ? page->session() : nullptr;
  if (!ffi || !ffi->ffiModel || !ffi->canvasModel || !ffi->cursorModel) return none();
  const auto displays = ffi->ffiModel->displaysRect();
  if (!displays) return none();
  const auto frame = multiWindow(ctx_).frame(windowId());
  if (!frame) {
    ZLOG_DEBUG(kRemoteTabPageLog, "Failed to get frame of window {}, it may be hidden", windowId());
    return none();
  }
  ffi->cursorModel->moveLocal();
  RemoteWindowCoords coords;
  coords.windowRect = *frame;
  coords.canvas = CanvasCoords::fromCanvasModel(*ffi->canvasModel);
  coords.cursor = CursorCoords::fromCursorModel(*ffi->cursorModel);
  coords.remoteRect = QRectF(displays->left, displays->top, displays->width(), displays->height());
  return bridge::Future<Json>::ready(Json(writeJson(coords.toJson())));
}

// ---- tab bar ----

bool ConnectionTabPage::tabMenuAllowed(const QString& key) const {
  RemoteTabPage* page = pageOf(key);
  auto ffi = page != nullptr ? page->session() : nullptr;
  return ffi && ffi->ffiModel && ffi->ffiModel->pi.isSet.get();
}

std::optional<ConnectionTabPage::TabBadge> ConnectionTabPage::tabBadge(const QString& key) const {
  ConnectionType* type = ConnectionTypeState::tryFind(ctx_, key);
  if (type == nullptr || !type->isValid()) return std::nullopt;
  const QString fingerprint =
      FingerprintState::tryFind(ctx_, key) != nullptr ? FingerprintState::tryFind(ctx_, key)->get() : QString();
  const QString connection =
      getConnectionText(ctx_, type->secure.get() == u"secure", type->direct.get().isEmpty(), type->streamType.get());
  return TabBadge{connectionBadgeAsset(type->secure.get(), type->direct.get()),
                  connectionBadgeTooltip(connection, translate(ctx_, QStringLiteral("Fingerprint")), fingerprint)};
}

std::vector<RemoteTabMenuEntry> ConnectionTabPage::tabMenuEntries(const QString& key) const {
  if (controller_->indexOf(key) < 0) return {};
  RemoteTabMenuFacts facts;
  facts.tabCount = controller_->length();
  if (ToolbarState* toolbar = toolbarStateOf(key)) facts.toolbarHidden = toolbar->hide.get();
  RemoteTabPage* page = pageOf(key);
  if (auto ffi = page != nullptr ? page->session() : nullptr; ffi && ffi->ffiModel) {
    facts.platform = ffi->ffiModel->pi.platform;
    facts.sasEnabled = ffi->ffiModel->pi.sasEnabled;
    facts.viewOnly = ffi->ffiModel->viewOnly;
    if (ffi->ffiModel->permissions) facts.permissions = *ffi->ffiModel->permissions;
  }
  return remoteTabMenuEntries(facts);
}

QWidget* ConnectionTabPage::tabMenuBuilder(const QString& key, std::function<void()> cancel) {
  using Kind = RemoteTabMenuEntry::Kind;
  RemoteTabPage* page = pageOf(key);
  std::shared_ptr<FFI> ffi = page != nullptr ? page->session() : nullptr;
  std::shared_ptr<ToolbarState> toolbar = records_.count(key) != 0 ? records_.at(key).toolbar : nullptr;
  std::weak_ptr<FFI> weakFfi = ffi;
  std::weak_ptr<bool> alive = alive_;
  WindowContext* c = &ctx_;
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  for (const RemoteTabMenuEntry& entry : tabMenuEntries(key)) {
    if (entry.kind == Kind::divider) {
      entries.push_back(std::make_shared<MenuEntryDivider>());
      continue;
    }
    std::function<void()> action;
    switch (entry.kind) {
      case Kind::hideToolbar:
        action = [weakFfi, toolbar, cancel] {
          if (auto f = weakFfi.lock(); f && toolbar) toolbar->switchHide(f->sessionId);
          cancel();
        };
        break;
      case Kind::moveTab:
        action = [this, alive, c, key, weakFfi, cancel] {
          if (alive.expired()) return;
          const auto f = weakFfi.lock();
          const QString text = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                               (f ? f->sessionId.toText() : QString()) + QStringLiteral(",RemoteDesktop");
          windowHub(*c).invokeMethod(windowId(), 0, "move_tab_to_new_window", Json(text.toStdString()))
              .then([cancel](bridge::Outcome<Json> r) {
                if (!r) ZLOG_DEBUG(kRemoteTabPageLog, "move_tab_to_new_window: {}", r.error().toString().toStdString());
                cancel();
              });
        };
        break;
      case Kind::restart:
        action = [weakFfi, key] {
          if (auto f = weakFfi.lock(); f && f->ffiModel) {
            f->settingsDialogs().showRestartRemoteDevice(f->ffiModel->pi, key, f->sessionId, f->dialogManager());
          }
        };
        break;
      case Kind::insertLock:
        action = [c, weakFfi, cancel] {
          if (auto f = weakFfi.lock()) {
            c->bridge().sessionLockScreen(f->sessionId).then([](bridge::Outcome<void> r) {
              logRemoteTabFailure("session_lock_screen", r);
            });
          }
          cancel();
        };
        break;
      case Kind::insertCtrlAltDel:
        action = [c, weakFfi, cancel] {
          if (auto f = weakFfi.lock()) {
            c->bridge().sessionCtrlAltDel(f->sessionId).then([](bridge::Outcome<void> r) {
              logRemoteTabFailure("session_ctrl_alt_del", r);
            });
          }
          cancel();
        };
        break;
      case Kind::copyFingerprint:
        action = [c, key] {
          auto* fp = FingerprintState::tryFind(*c, key);
          onCopyFingerprint(*c, fp != nullptr ? fp->get() : QString());
        };
        break;
      case Kind::close:
        action = [this, alive, key, cancel] {
          if (alive.expired()) return;
          closeTabWithAudit(key).then([cancel](bridge::Outcome<bool> closed) {
            if (closed && closed.value()) cancel();
          });
        };
        break;
      case Kind::divider:
        break;
    }
    const bool followsToolbar = entry.kind == Kind::hideToolbar;
    const QString text = entry.text;
    auto label = [c, text, followsToolbar, toolbar](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
      auto* l = new RemoteTabMenuLabel(translate(*c, text), style, parent);
      if (followsToolbar && toolbar) {
        QPointer<RemoteTabMenuLabel> guard(l);
        l->follow = toolbar->hide.listen([c, guard, toolbar] {
          if (guard) {
            guard->setText(translate(*c, toolbar->hide.get() ? QStringLiteral("Show Toolbar")
                                                             : QStringLiteral("Hide Toolbar")));
          }
        });
      }
      return l;
    };
    entries.push_back(std::make_shared<MenuEntryButton>(label, std::move(action), QMargins(12, 0, 12, 0),
                                                        entry.dismissOnClick));
  }
  MenuConfig config;
  auto handle = std::make_shared<MenuHandle>();
  handle->setClose(cancel);
  auto* menu = new PopupMenu(ctx_, buildMenuItems(ctx_, entries, config), handle);
  menu->setObjectName(QStringLiteral("remoteTabMenu"));
  return menu;
}

void ConnectionTabPage::refreshHint() {
  if (hint_ == nullptr) return;
  bool show = false;
  const auto& tabs = controller_->state().tabs;
  const int selected = controller_->selected();
  if (selected >= 0 && selected < static_cast<int>(tabs.size())) {
    const QString& key = tabs[static_cast<std::size_t>(selected)].key;
    show = pageOf(key) != nullptr && stateGlobal(ctx_).relativeMouseModes.get(key).value_or(false);
  }
  hint_->setVisible(show);
}

}  // namespace ui
