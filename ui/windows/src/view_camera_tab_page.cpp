/*
 * Runs the content of a window whose tabs hold camera sessions. The constructor registers the tab
 * controller, opens a first tab from the window argument and installs the handler for calls from
 * other windows; later tabs come through that handler. Tab order and selection live in the
 * controller, while records_ maps the same peer key to the page widget and its subscriptions, so
 * the two must be kept in step: a tab that leaves the controller has its record taken out and its
 * page disposed. Deferred work holds a weak copy of alive_ and tests it before touching the page.
 */
#include "ui/windows/view_camera_tab_page.hpp"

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
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/remote_tab_page.hpp"
#include "ui/windows/session_tab_close.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kViewCameraTabLog{"ui::windows"};
// 1 << 20 is 1,048,576; this limit goes to readJson for call arguments, both when they are handled
// and when they are logged.
constexpr std::size_t kViewCameraArgumentLimit = 1 << 20;

// Success is silent; only a failed outcome reaches the debug log.
void logViewCameraTabFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kViewCameraTabLog, "{}: {}", what, r.error().toString().toStdString());
}

// Gives no value for anything but an integer that fits an int. The float 1.0 is refused, and so is
// 2147483648, one above the largest 32-bit int, which a plain cast would turn into a negative
// number.
std::optional<int> viewCameraIntOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The unsigned form is tested on its own because reading it as int64_t can wrap:
  // 18446744073709551615 would become -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

zyk::Error viewCameraArgError(const std::string& text) {
  return zyk::make_error(zyk::ErrorKind::InvalidInput, text);
}

// The call line's argument text: JSON with its secrets masked; text that
// does not read shows its length only.
std::string viewCameraCallArgsForLog(const Json& arguments) {
  // Arguments that are not a string are already structured JSON, so they are masked directly
  // without a parse.
  if (!arguments.is_string()) return writeJson(redactForLog(arguments));
  const auto& text = arguments.get_ref<const std::string&>();
  auto parsed = readJson(text, kViewCameraArgumentLimit);
  if (parsed) return writeJson(redactForLog(parsed.value()));
  // Unreadable text cannot be masked by member, so none of it is printed; twelve bytes of it log
  // as "<12 bytes>".
  return "<" + std::to_string(text.size()) + " bytes>";
}

// Renders an SVG found relative to the program's own directory, not the working directory. A
// missing or invalid file gives a null icon, which addCameraTab tests to keep its fallback glyph.
QIcon viewCameraSvgIcon(const QString& asset) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QPixmap pixmap(36, 36);
  // A new pixmap has undefined content, so it is cleared before the SVG is drawn over it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  // Painting is ended before the pixmap is copied into the icon, so no painter is still open on
  // the shared image.
  p.end();
  return QIcon(pixmap);
}

// A label of the tab menu; the toolbar entry follows the toolbar's hide.
class ViewCameraMenuLabel final : public QLabel {
 public:
  ViewCameraMenuLabel(const QString& text, const MenuTextStyle& style, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("viewCameraTabMenuLabel"));
    // Plain text keeps QLabel from guessing at rich text, so characters such as "<" show as they
    // are.
    setTextFormat(Qt::PlainText);
    setText(text);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, style.colour);
    setPalette(p);
  }
  // Set for the toolbar entry alone. The label owns it, so the subscription is destroyed together
  // with the label.
  Subscription follow;
};

}  // namespace

// Has three outcomes: an error for a malformed map, an empty optional when the shared reader finds
// no session to open, and filled arguments. Callers must test both the result and the optional
// inside it.
zyk::Result<std::optional<ViewCameraPageArgs>> readViewCameraArgs(const Json& params) {
  if (!params.is_object()) return viewCameraArgError("the argument map is not an object");
  // The members both session windows read; the remote window's own one
  // plays no part here.
  Json shared = params;
  // The key goes from the copy only, so params stays whole for the lookups below. Erasing a key
  // that is absent does nothing.
  shared.erase("switch_uuid");
  auto read = readRemotePageArgs(shared);
  if (!read) return read.error();
  if (!read.value()) return std::optional<ViewCameraPageArgs>();
  const RemotePageArgs& r = *read.value();
  ViewCameraPageArgs args;
  args.id = r.id;
  args.sessionId = r.sessionId;
  args.tabWindowId = r.tabWindowId;
  args.display = r.display;
  args.displays = r.displays;
  // This and the next members are copied only when the key is present and not null. Otherwise the
  // member keeps the initial value from ViewCameraPageArgs, whatever the shared reader filled in.
  if (auto it = params.find("password"); it != params.end() && !it->is_null()) args.password = r.password;
  if (auto it = params.find("isSharedPassword"); it != params.end() && !it->is_null()) {
    args.isSharedPassword = r.isSharedPassword;
  }
  if (auto it = params.find("forceRelay"); it != params.end() && !it->is_null())
    args.forceRelay = r.forceRelay;
  if (auto it = params.find("connToken"); it != params.end() && !it->is_null()) {
    // Null counts as absent, but any other value that is not a string fails the whole read instead
    // of being dropped.
    if (!it->is_string()) return viewCameraArgError("\"connToken\" is not text");
    args.connToken = QString::fromStdString(it->get<std::string>());
  }
  return std::optional<ViewCameraPageArgs>(std::move(args));
}

// One tab gives four entries: toolbar, divider, fingerprint, close. Two or more tabs add the move
// entry after the toolbar one. The last field is dismissOnClick; it is true only for the
// fingerprint entry, because the other actions built in tabMenuBuilder call dismiss themselves.
std::vector<ViewCameraTabMenuEntry> viewCameraTabMenuEntries(int tabCount, bool toolbarHidden) {
  using Kind = ViewCameraTabMenuEntry::Kind;
  std::vector<ViewCameraTabMenuEntry> entries;
  entries.push_back({Kind::hideToolbar,
                     toolbarHidden ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar"), false});
  if (tabCount > 1) entries.push_back({Kind::moveTab, QStringLiteral("Move tab to new window"), false});
  entries.push_back({Kind::divider, QString(), false});
  entries.push_back({Kind::copyFingerprint, QStringLiteral("Copy Fingerprint"), true});
  entries.push_back({Kind::close, QStringLiteral("Close"), false});
  return entries;
}

ViewCameraTabPage::ViewCameraTabPage(WindowContext& ctx, const Json& params, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::viewCamera)) {
  setObjectName(QStringLiteral("viewCameraTabPage"));
  // Params of another type are replaced by an empty object, so the lookups below find nothing.
  const Json args = params.is_object() ? params : Json::object();
  if (auto it = args.find("windowId"); it != args.end()) windowIdParam_ = viewCameraIntOf(*it);
  // 1. The tab controller, window-global.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  // The aliasing constructor points at the controller's inner member but shares ownership of the
  // whole controller, so this registry entry keeps the controller alive too.
  ctx_.registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  // 2. The remote count.
  RemoteCountState::init(ctx_);
  // 3. The members read here; full screen on the given screen.
  const std::optional<ScreenRect> screenRect = parseParamScreenRect(args);
  // Remembered for showEvent, which must not restore a saved position over the full-screen
  // placement started below.
  hasScreenRect_ = screenRect.has_value();
  if (auto it = args.find("display"); it != args.end()) display_ = viewCameraIntOf(*it);
  if (screenRect) {
    tryMoveToScreenAndSetFullscreen(ctx_, *screenRect).then([](bridge::Outcome<void> r) {
      logViewCameraTabFailure("tryMoveToScreenAndSetFullscreen", r);
    });
  }
  // 4. The first tab.
  auto read = readViewCameraArgs(args);
  // A bad argument is only logged; the window still comes up, without a first tab.
  if (!read) {
    ZLOG_DEBUG(kViewCameraTabLog, "No camera tab from the window argument: {}", read.error().text);
  } else if (read.value()) {
    // The state must exist before addCameraTab, which looks it up by the peer ID to subscribe to
    // it. It also has to run before the arguments are moved away.
    ConnectionTypeState::init(ctx_, read.value()->id);
    // Set before the tab is added, so a selection made by the add reaches it.
    controller_->onSelected = [this](const QString& key) { onSelected(key); };
    addCameraTab(std::move(*read.value()));
    updateRemoteCount();
  }
  // 5. The removal hook.
  controller_->onRemoved = [this](int, const QString& key) { onRemoveId(key); };
  // 6. The inter-window methods.
  std::weak_ptr<bool> alive = alive_;
  windowHub(ctx_).setMethodHandler(
      windowId(),
      [this, alive](const std::string& method, const Json& arguments, int from) -> bridge::Future<Json> {
        // A call that arrives after the page is gone gets a null reply instead of reaching a dead
        // object.
        if (alive.expired()) return bridge::Future<Json>::ready(Json());
        return remoteMethodHandler(method, arguments, from);
      });

  // The tab frame, "New Connection" after the tabs.
  DesktopTabOptions options;
  // The callbacks below use this without testing alive_: they move into frame_, which the
  // destructor deletes while the page is still whole.
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  options.labelGetter = [c = &ctx_](const QString& key) { return tablabelGetter(*c, key); };
  options.tabMenuBuilder = [this](const QString& key, std::function<void()> dismiss) {
    return tabMenuBuilder(key, std::move(dismiss));
  };
  options.tabMenuAllowed = [this](const QString& key) { return tabMenuAllowed(key); };
  options.tabExtras = [this](const QString& key) -> std::optional<TabExtras> {
    auto badge = tabBadge(key);
    if (!badge) return std::nullopt;
    TabExtras extras;
    // An asset is rendered once and then reused for all tabs that show it. A null icon from a
    // failed render is cached as well, so it is not tried again.
    auto cached = badgeIcons_.find(badge->asset);
    if (cached == badgeIcons_.end())
      cached = badgeIcons_.emplace(badge->asset, viewCameraSvgIcon(badge->asset)).first;
    extras.picture = cached->second;
    extras.tooltip = badge->tooltip;
    if (auto* unread = UnreadChatCountState::tryFind(ctx_, key)) extras.unread = unread->get();
    return extras;
  };
  options.tail = makeAddButton(ctx_);
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  const int border = static_cast<int>(stateGlobal(ctx_).windowBorderWidth.get());
  layout->setContentsMargins(border, border, border, border);
  layout->addWidget(frame_);
  // The raw layout pointer stays valid: the layout is a child of this page, and the destructor
  // clears subs_ before Qt deletes the children.
  subs_.push_back(stateGlobal(ctx_).windowBorderWidth.listen([this, layout] {
    const int b = static_cast<int>(stateGlobal(ctx_).windowBorderWidth.get());
    layout->setContentsMargins(b, b, b, b);
  }));
  // After the frame's own listener: a removed page leaves the frame first.
  subs_.push_back(controller_->listen([this] { disposeRemovedPages(); }));
}

ViewCameraTabPage::~ViewCameraTabPage() {
  // Goes first, so deferred callbacks that test their weak copy stop before any of the teardown
  // below.
  alive_.reset();
  // An entry is removed only while it still points at this page's controller; one that another
  // page has since put under the same key stays.
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get())
    ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<ConnectionTabs>(QString()) == &controller_->connectionTabs()) {
    ctx_.registry().remove<ConnectionTabs>(QString());
  }
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  // Listeners and hooks capture this, and the controller may outlive the page through other
  // owners, so they are cut before the widgets go.
  subs_.clear();
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  // A Qt parent deletes its children. The pages are detached first so that deleting the frame does
  // not destroy them before their dispose has been started.
  for (auto& [key, record] : records_) {
    if (record.page) {
      record.page->hide();
      record.page->setParent(nullptr);
    }
  }
  // The frame was built on a reference to the controller, so it goes while controller_ is still
  // held. The null afterwards is what the relayout listeners test.
  delete frame_;
  frame_ = nullptr;
  for (auto& [key, record] : records_) {
    record.subs.clear();
    if (record.page) {
      // The page is deleted right after dispose is started, without waiting for its future.
      record.page->dispose().then([](bridge::Outcome<void>) {});
      delete record.page.data();
    }
  }
  records_.clear();
}

// The ID passed in the window argument wins; a missing or unusable one falls back to the context's
// own window ID.
int ViewCameraTabPage::windowId() const { return windowIdParam_ ? *windowIdParam_ : ownWindowId(ctx_); }

void ViewCameraTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window can be shown many times, for instance after being hidden, but its position is
  // restored only on the first.
  if (shown_) return;
  shown_ = true;
  if (hasScreenRect_) return;
  std::weak_ptr<bool> alive = alive_;
  // The zero timer puts the restore off until control is back in the event loop. The page may be
  // gone by then, hence the test of alive. With no tabs open, the peer key is passed as absent.
  ctx_.timers().singleShot(0, [this, alive] {
    if (alive.expired()) return;
    std::optional<QString> first;
    if (controller_->length() > 0) first = controller_->state().tabs.front().key;
    restoreWindowPosition(ctx_, app::WindowType::ViewCamera, windowId(), first, display_)
        .then([](bridge::Outcome<void> r) { logViewCameraTabFailure("restoreWindowPosition", r); });
  });
}

void ViewCameraTabPage::addCameraTab(ViewCameraPageArgs args) {
  // One peer has at most one tab: a second request for the same ID selects the existing tab and
  // drops the new arguments.
  if (controller_->indexOf(args.id) >= 0) {
    controller_->jumpToByKey(args.id);
    return;
  }
  // Copied out because args is moved into the page below, while the key is still needed
  // afterwards.
  const QString key = args.id;
  args.toolbarState = std::make_shared<ToolbarState>(ctx_);
  args.tabController = controller_.get();
  TabRecord record;
  record.page = new ViewCameraPage(ctx_, std::move(args));
  // The badge and unread count are drawn in the strip, so a change in their states must lay it out
  // again. The null test matters for the first tab, which the constructor adds before frame_
  // exists.
  const auto relayout = [this] {
    if (frame_ != nullptr) frame_->strip().relayout();
  };
  // The listeners go into this tab's record, so they end with the tab. A state that is not
  // registered simply gets none.
  if (auto* type = ConnectionTypeState::tryFind(ctx_, key)) {
    record.subs.push_back(type->secure.listen(relayout));
    record.subs.push_back(type->direct.listen(relayout));
    record.subs.push_back(type->streamType.listen(relayout));
  }
  if (auto* fingerprint = FingerprintState::tryFind(ctx_, key))
    record.subs.push_back(fingerprint->listen(relayout));
  if (auto* unread = UnreadChatCountState::tryFind(ctx_, key))
    record.subs.push_back(unread->listen(relayout));
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = tabbarIcon(TabbarGlyph::home);
  tab.unselectedIcon = tabbarIcon(TabbarGlyph::homeOutline);
  // The built-in glyphs set above remain in place when the SVG files cannot be loaded.
  if (QIcon sharp = viewCameraSvgIcon(QStringLiteral("assets/tab_desktop.svg")); !sharp.isNull()) {
    tab.selectedIcon = sharp;
  }
  if (QIcon outline = viewCameraSvgIcon(QStringLiteral("assets/tab_desktop_outline.svg"));
      !outline.isNull()) {
    tab.unselectedIcon = outline;
  }
  tab.closable = true;
  std::weak_ptr<bool> alive = alive_;
  tab.onCloseButton = [this, alive, key] {
    if (!alive.expired()) closeTabWithAudit(key).then([](bridge::Outcome<bool>) {});
  };
  tab.page = record.page.data();
  // Must come before the add: onSelected and the tab callbacks find the page through records_, and
  // would get null if the controller called them first.
  records_[key] = std::move(record);
  controller_->add(std::move(tab));
}

void ViewCameraTabPage::onSelected(const QString& key) {
  if (ViewCameraPage* page = pageOf(key)) {
    ctx_.bridge().setCurSessionId(page->ffi()->sessionId).then([](bridge::Outcome<void> r) {
      logViewCameraTabFailure("set_cur_session_id", r);
    });
  }
  multiWindow(ctx_).setTitle(windowId(), getWindowNameWithId(ctx_, key));
  // Selecting a tab counts as reading its chat, so the unread count drops to zero.
  if (auto* unread = UnreadChatCountState::tryFind(ctx_, key)) unread->set(0);
}

void ViewCameraTabPage::onRemoveId(const QString& key) {
  // Removing the last tab starts closing the window. The try counter is passed by address, so it
  // has to live in the page and not on this stack.
  if (controller_->length() == 0)
    startLoopCloseWindow(ctx_, alive_, controller_.get(), windowId(), &closeTries_);
  ConnectionTypeState::remove(ctx_, key);
  updateRemoteCount();
}

void ViewCameraTabPage::disposeRemovedPages() {
  // The keys are collected first, since taking nodes out of the map during the loop would
  // invalidate its iterator.
  std::vector<QString> gone;
  for (const auto& [key, record] : records_) {
    if (controller_->indexOf(key) < 0) gone.push_back(key);
  }
  for (const QString& key : gone) {
    // The record leaves the map before the page is disposed, so pageOf no longer hands out a page
    // that is on its way out.
    auto node = records_.extract(key);
    node.mapped().subs.clear();
    if (QPointer<ViewCameraPage> page = node.mapped().page) {
      // The rest of the steps go on without the widget.
      page->dispose().then([](bridge::Outcome<void>) {});
      // This runs inside a controller notification, possibly started from the page itself, so
      // deletion waits for the event loop.
      page->deleteLater();
    }
  }
}

int ViewCameraTabPage::updateRemoteCount() {
  const int count = controller_->length();
  // Relies on the init in the constructor. The count is read from the controller, not from
  // records_, which can still hold a tab just removed.
  RemoteCountState::find(ctx_).set(count);
  return count;
}

ViewCameraPage* ViewCameraTabPage::pageOf(const QString& key) const {
  auto it = records_.find(key);
  // Null means either an unknown key or a page widget that was already destroyed, as the record
  // holds a QPointer.
  return it == records_.end() ? nullptr : it->second.page.data();
}

bridge::Future<std::optional<bool>> ViewCameraTabPage::handleWindowCloseButton() {
  return sessionTabsCloseButton(ctx_, alive_, controller_.get());
}

bridge::Future<bool> ViewCameraTabPage::closeTabWithAudit(const QString& key) {
  return sessionTabCloseWithAudit(ctx_, alive_, controller_.get(), key);
}

// ---- methods

bridge::Future<Json> ViewCameraTabPage::remoteMethodHandler(const std::string& method, const Json& arguments,
                                                            int fromWindowId) {
  // Calls that look up or activate a tab return early below; the rest fall through to the end,
  // where the remote count is refreshed.
  ZLOG_DEBUG(kViewCameraTabLog, "[View Camera Page] call {} with args {} from window {}", method,
             viewCameraCallArgsForLog(arguments), fromWindowId);
  const auto ready = [](Json v) { return bridge::Future<Json>::ready(std::move(v)); };
  const std::string* text = arguments.is_string() ? &arguments.get_ref<const std::string&>() : nullptr;

  if (method == "active_session") {
    const QString key = text != nullptr ? QString::fromStdString(*text) : QString();
    // An unknown key stops at indexOf, so the selection does not change and the window is not
    // raised.
    const bool found = controller_->indexOf(key) >= 0 && controller_->jumpToByKey(key);
    if (found) {
      windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) {
        logViewCameraTabFailure("windowOnTop", r);
      });
    }
    return ready(Json(found));
  }
  if (method == "active_display_session") {
    bool found = false;
    // Arguments that are not text become a null JSON value, which then fails the object test and
    // answers false, like unreadable text.
    auto parsed = text != nullptr ? readJson(*text, kViewCameraArgumentLimit) : zyk::Result<Json>(Json());
    if (parsed && parsed.value().is_object()) {
      const auto id = jsonText(parsed.value(), "id");
      const auto display =
          parsed.value().contains("display") ? viewCameraIntOf(parsed.value()["display"]) : std::nullopt;
      if (id && display)
        found = controller_->jumpToByKeyAndDisplay(QString::fromStdString(*id), *display, true);
    }
    if (found) {
      windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) {
        logViewCameraTabFailure("windowOnTop", r);
      });
    }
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
      if (ViewCameraPage* page = pageOf(tab.key)) uuid = page->ffi()->sessionId.toText();
      // Tabs "123" and "456" give "123,uuid1;456,uuid2". A tab whose page cannot be found keeps
      // its place with nothing after the comma.
      pairs << tab.key + QLatin1Char(',') + uuid;
    }
    return ready(Json(pairs.join(u';').toStdString()));
  }

  // The default reply is null; methods with nothing to report leave it so.
  bridge::Future<Json> reply = ready(Json());
  if (method == "new_view_camera") {
    auto parsed = text != nullptr ? readJson(*text, kViewCameraArgumentLimit)
                                  : zyk::Result<Json>(viewCameraArgError("the argument is not text"));
    auto read = parsed ? readViewCameraArgs(parsed.value())
                       : zyk::Result<std::optional<ViewCameraPageArgs>>(parsed.error());
    if (!read || !read.value()) {
      // A read that succeeds but is empty has no error text, so the reason is supplied here.
      const std::string why = read ? std::string("no peer ID") : read.error().text;
      ZLOG_DEBUG(kViewCameraTabLog, "[View Camera Page] new_view_camera: {}", why);
      reply = bridge::Future<Json>::failed(bridge::BridgeError::type(QString::fromStdString(why)));
    } else {
      const Json& params = parsed.value();
      // Called before the add, so the length excludes the new tab: for a window without tabs it is
      // 0.
      scheduleNewConnectFrameStep(ctx_, windowId(), read.value()->id, controller_->length(),
                                  app::WindowType::ViewCamera, read.value()->display,
                                  parseParamScreenRect(params));
      ConnectionTypeState::init(ctx_, read.value()->id);
      addCameraTab(std::move(*read.value()));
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
    // Only the exact text "true" turns full screen on; other text, or an argument that is not a
    // string, turns it off.
    stateGlobal(ctx_).setFullscreen(text != nullptr && *text == "true");
  }
  // "disable_grab_keyboard" and unknown methods do nothing.
  updateRemoteCount();
  return reply;
}

// Answers with the peer data as a JSON string, or null after logging why. An argument such as
// {"id":"123","close":true} also closes the tab once its data has been taken.
Json ViewCameraTabPage::cachedSessionData(const Json& arguments) {
  const auto fail = [](const std::string& why) {
    ZLOG_DEBUG(kViewCameraTabLog, "Failed to get cached session data: {}", why);
    return Json();
  };
  if (!arguments.is_string()) return fail("the argument is not text");
  auto parsed = readJson(arguments.get_ref<const std::string&>(), kViewCameraArgumentLimit);
  if (!parsed) return fail(parsed.error().text);
  if (!parsed.value().is_object()) return fail("the argument is not an object");
  const auto id = jsonText(parsed.value(), "id");
  if (!id) return fail("no peer ID");
  const auto closeIt = parsed.value().find("close");
  // The member is required: leaving it out fails the call and does not count as false.
  if (closeIt == parsed.value().end() || !closeIt->is_boolean()) return fail("\"close\" is not a boolean");
  const bool close = closeIt->get<bool>();
  const QString key = QString::fromStdString(*id);
  ViewCameraPage* page = pageOf(key);
  // Both are checked because a record can remain for a moment after its tab has left the
  // controller.
  if (page == nullptr || controller_->indexOf(key) < 0) return fail("no tab of " + *id);
  auto ffi = page->ffi();
  if (!ffi || !ffi->ffiModel) return fail("the page of " + *id + " is not ready");
  // Taken before the close, which leads to the page being disposed.
  Json answer(ffi->ffiModel->cachedPeerData.toString().toStdString());
  if (close) {
    // Set before closeBy, so the flag is already in place if closing the tab disposes its page at
    // once.
    viewCameraCloseSessionOnDispose(ctx_).set(key, false);
    controller_->closeBy(key);
  }
  return answer;
}

bridge::Future<Json> ViewCameraTabPage::remoteWindowCoords() {
  const auto none = [] { return bridge::Future<Json>::ready(Json()); };
  const auto& tabs = controller_->state().tabs;
  const int selected = controller_->selected();
  // With no tab selected, or an index past the end, the reply is null; so is the reply for a model
  // or display rectangle that is not there yet.
  if (selected < 0 || selected >= static_cast<int>(tabs.size())) return none();
  ViewCameraPage* page = pageOf(tabs[static_cast<std::size_t>(selected)].key);
  auto ffi = page != nullptr ? page->ffi() : nullptr;
  if (!ffi || !ffi->ffiModel || !ffi->canvasModel || !ffi->cursorModel) return none();
  const auto displays = ffi->ffiModel->displaysRect();
  if (!displays) return none();
  const auto frame = multiWindow(ctx_).frame(windowId());
  if (!frame) {
    ZLOG_DEBUG(kViewCameraTabLog, "Failed to get frame of window {}, it may be hidden", windowId());
    return none();
  }
  // Runs before the cursor model is read, so the coordinates below reflect its effect.
  ffi->cursorModel->moveLocal();
  RemoteWindowCoords coords;
  coords.windowRect = *frame;
  coords.canvas = CanvasCoords::fromCanvasModel(*ffi->canvasModel);
  coords.cursor = CursorCoords::fromCursorModel(*ffi->cursorModel);
  coords.remoteRect = QRectF(displays->left, displays->top, displays->width(), displays->height());
  // The reply is a JSON string that itself contains JSON text, so the receiver has to parse it
  // once more.
  return bridge::Future<Json>::ready(Json(writeJson(coords.toJson())));
}

// ---- tab bar

bool ViewCameraTabPage::tabMenuAllowed(const QString& key) const {
  ViewCameraPage* page = pageOf(key);
  auto ffi = page != nullptr ? page->ffi() : nullptr;
  // The menu stays unavailable until the page exists and its peer information has been marked as
  // set.
  return ffi && ffi->ffiModel && ffi->ffiModel->pi.isSet.get();
}

std::optional<ViewCameraTabPage::TabBadge> ViewCameraTabPage::tabBadge(const QString& key) const {
  ConnectionType* type = ConnectionTypeState::tryFind(ctx_, key);
  // Without a valid connection type there is no badge, and tabExtras then also leaves out the
  // unread count.
  if (type == nullptr || !type->isValid()) return std::nullopt;
  auto* fp = FingerprintState::tryFind(ctx_, key);
  const QString fingerprint = fp != nullptr ? fp->get() : QString();
  const QString connection = getConnectionText(ctx_, type->secure.get() == u"secure",
                                               type->direct.get().isEmpty(), type->streamType.get());
  return TabBadge{
      connectionBadgeAsset(type->secure.get(), type->direct.get()),
      connectionBadgeTooltip(connection, translate(ctx_, QStringLiteral("Fingerprint")), fingerprint)};
}

std::vector<ViewCameraTabMenuEntry> ViewCameraTabPage::tabMenuEntries(const QString& key) const {
  ViewCameraPage* page = pageOf(key);
  if (controller_->indexOf(key) < 0 || page == nullptr) return {};
  // A page without a toolbar state counts as not hidden, so its entry reads "Hide Toolbar".
  const bool hidden = page->toolbarState() && page->toolbarState()->hide.get();
  return viewCameraTabMenuEntries(controller_->length(), hidden);
}

QWidget* ViewCameraTabPage::tabMenuBuilder(const QString& key, std::function<void()> dismiss) {
  using Kind = ViewCameraTabMenuEntry::Kind;
  ViewCameraPage* page = pageOf(key);
  std::shared_ptr<FFI> ffi = page != nullptr ? page->ffi() : nullptr;
  std::shared_ptr<ToolbarState> toolbar = page != nullptr ? page->toolbarState() : nullptr;
  // The actions keep the session weakly, so a menu left open does not prolong its life; each one
  // that needs it locks it when clicked.
  std::weak_ptr<FFI> weakFfi = ffi;
  std::weak_ptr<bool> alive = alive_;
  WindowContext* c = &ctx_;
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  for (const ViewCameraTabMenuEntry& entry : tabMenuEntries(key)) {
    if (entry.kind == Kind::divider) {
      entries.push_back(std::make_shared<MenuEntryDivider>());
      continue;
    }
    std::function<void()> action;
    switch (entry.kind) {
      case Kind::hideToolbar:
        action = [weakFfi, toolbar, dismiss] {
          // If the session has ended there is nothing to toggle, but the menu is still dismissed.
          if (auto f = weakFfi.lock(); f && toolbar) toolbar->switchHide(f->sessionId);
          dismiss();
        };
        break;
      case Kind::moveTab:
        action = [this, alive, c, key, weakFfi, dismiss] {
          if (alive.expired()) return;
          const auto f = weakFfi.lock();
          // The text is window ID, peer key, session ID and type, joined by commas, as in
          // "3,123,uuid,ViewCamera". The session part is empty when the session is gone. It is
          // sent to window 0.
          const QString text = QString::number(windowId()) + QLatin1Char(',') + key + QLatin1Char(',') +
                               (f ? f->sessionId.toText() : QString()) + QStringLiteral(",ViewCamera");
          windowHub(*c)
              .invokeMethod(windowId(), 0, "move_tab_to_new_window", Json(text.toStdString()))
              .then([dismiss](bridge::Outcome<Json> r) {
                if (!r)
                  ZLOG_DEBUG(kViewCameraTabLog, "move_tab_to_new_window: {}",
                             r.error().toString().toStdString());
                // Dismissed once the reply is in, whether the move worked or failed.
                dismiss();
              });
        };
        break;
      case Kind::copyFingerprint:
        action = [c, key] {
          auto* fp = FingerprintState::tryFind(*c, key);
          onCopyFingerprint(*c, fp != nullptr ? fp->get() : QString());
        };
        break;
      case Kind::close:
        action = [this, alive, key, dismiss] {
          if (alive.expired()) return;
          closeTabWithAudit(key).then([dismiss](bridge::Outcome<bool> closed) {
            // If the close was declined or failed, the tab is still there and the menu stays open.
            if (closed && closed.value()) dismiss();
          });
        };
        break;
      // Dividers were handled before the switch; the case only makes the switch complete.
      case Kind::divider:
        break;
    }
    const bool followsToolbar = entry.kind == Kind::hideToolbar;
    const QString entryText = entry.text;
    auto label = [c, entryText, followsToolbar, toolbar](const MenuTextStyle& style,
                                                         QWidget* parent) -> QWidget* {
      auto* l = new ViewCameraMenuLabel(translate(*c, entryText), style, parent);
      if (followsToolbar && toolbar) {
        QPointer<ViewCameraMenuLabel> guard(l);
        // Renames the entry if the toolbar is hidden or shown by other means while the menu is
        // open. The guard turns null once the label is destroyed.
        l->follow = toolbar->hide.listen([c, guard, toolbar] {
          if (guard) {
            guard->setText(translate(
                *c, toolbar->hide.get() ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")));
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
  // The popup's handle closes through the same dismiss callback that the actions call, so both
  // ways end the menu alike.
  handle->setClose(dismiss);
  auto* menu = new PopupMenu(ctx_, buildMenuItems(ctx_, entries, config), handle);
  menu->setObjectName(QStringLiteral("viewCameraTabMenu"));
  return menu;
}

}  // namespace ui
