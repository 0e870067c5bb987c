/*
 * Hosts port-forward sessions as the tabs of one desktop window. The constructor publishes a
 * shared tab controller, adds the first tab from the window's JSON argument and registers a hub
 * handler, through which later calls add tabs, empty them or refresh the pages. The controller
 * owns the list of tabs while pages_ maps each key to its page; a listener compares the two and
 * disposes pages whose tab has gone. The hub handler and the restore timer may run late, so both
 * test a weak copy of alive_, which the destructor resets first.
 */
#include "ui/windows/port_forward_tab_page.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <limits>

#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/port_forward_rules.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/port_forward_page.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPortForwardTabLog{"ui::windows"};

void logPortForwardTabFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kPortForwardTabLog, "{}: {}", what, r.error().toString().toStdString());
}

// Takes integers that fit an int and nothing else: 4 gives 4, while 4.0, "4" and 4294967296 give
// nullopt.
std::optional<int> portForwardTabIntOf(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are compared as uint64_t, because reading them as int64_t could wrap:
  // 18446744073709551615 would turn into -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(v);
  }
  const auto v = value.get<int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

QIcon portForwardTabIcon(const QString& asset) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  // An unreadable image gives a null icon, so the tab is still added, only without a picture.
  if (!renderer.isValid()) return {};
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  // SourceIn keeps the alpha already drawn and replaces the colour, so the fill turns the shape
  // grey and leaves the transparent background alone.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), QColor(0x94, 0x94, 0x94));
  p.end();
  return QIcon(pixmap);
}

}  // namespace

PortForwardTabPage::PortForwardTabPage(WindowContext& ctx, const Json& params, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::portForward)) {
  setObjectName(QStringLiteral("portForwardTabPage"));
  const Json args = params.is_object() ? params : Json::object();
  // A windowId that is absent or not an int leaves windowIdParam_ empty, and windowId() then falls
  // back to the context's own window.
  if (auto it = args.find("windowId"); it != args.end()) windowIdParam_ = portForwardTabIntOf(*it);
  // The tab controller, window-global.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  // An aliasing pointer: it points at the controller's connectionTabs() but shares ownership of
  // the whole controller, so the entry can't outlive the object it lies in.
  ctx_.registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  // The selection sets the window's title; the removal may close it.
  controller_->onSelected = [this](const QString& key) {
    multiWindow(ctx_).setTitle(windowId(), getWindowNameWithId(ctx_, key));
  };
  controller_->onRemoved = [this](int, const QString&) { onRemoveId(); };
  // The first tab, in the variant of the argument map.
  if (auto read = readPortForwardArgs(args)) {
    addTab(read.value());
  } else {
    // Not fatal: the window stays without tabs and a later new_port_forward call can still add
    // one.
    ZLOG_DEBUG(kPortForwardTabLog, "No port forward tab from the window argument: {}", read.error().text);
  }
  std::weak_ptr<bool> alive = alive_;
  windowHub(ctx_).setMethodHandler(
      windowId(),
      [this, alive](const std::string& method, const Json& arguments, int from) -> bridge::Future<Json> {
        if (alive.expired()) return bridge::Future<Json>::ready(Json());
        return methodHandler(method, arguments, from);
      });

  // The tab frame with "New Connection" after the tabs.
  DesktopTabOptions options;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  // Captures the context and not this, so the label lookup doesn't depend on the page.
  options.labelGetter = [c = &ctx_](const QString& key) { return tablabelGetter(*c, key); };
  options.tail = makeAddButton(ctx_);
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  // Leaves one pixel free on each side for the outline that paintEvent draws.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(frame_);
  // After the frame's own listener: a removed page leaves the frame first.
  subs_.push_back(controller_->listen([this] { disposeRemovedPages(); }));
  subs_.push_back(onThemeChanged(ctx_, [this] { update(); }));
}

// Tears down in a fixed order: late callbacks are cut off, the registry entries go, then listeners
// and hooks, and the widgets last. The hooks are cleared because the controller is shared and may
// live longer than this page.
PortForwardTabPage::~PortForwardTabPage() {
  alive_.reset();
  // Each entry is removed only while it still points at this page's controller, so one put there
  // since by another page stays.
  if (ctx_.registry().tryFind<TabHost>(QString()) == controller_.get())
    ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<ConnectionTabs>(QString()) == &controller_->connectionTabs()) {
    ctx_.registry().remove<ConnectionTabs>(QString());
  }
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == controller_.get()) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  subs_.clear();
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  // The pages leave the frame first, then go (each ends its session).
  std::vector<QPointer<PortForwardPage>> pages;
  for (auto& [key, page] : pages_) {
    if (page) {
      page->hide();
      // Without a parent the page is no longer a child of the frame, so deleting the frame below
      // doesn't delete it too.
      page->setParent(nullptr);
      pages.push_back(page);
    }
  }
  pages_.clear();
  delete frame_;
  frame_ = nullptr;
  for (auto& page : pages) delete page.data();
}

int PortForwardTabPage::windowId() const { return windowIdParam_ ? *windowIdParam_ : ownWindowId(ctx_); }

void PortForwardTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events come again whenever the window is shown anew; the position is restored for the
  // first one only.
  if (shown_) return;
  shown_ = true;
  std::weak_ptr<bool> alive = alive_;
  ctx_.timers().singleShot(0, [this, alive] {
    if (alive.expired()) return;
    restoreWindowPosition(ctx_, app::WindowType::PortForward, windowId()).then([](bridge::Outcome<void> r) {
      logPortForwardTabFailure("restoreWindowPosition", r);
    });
  });
}

void PortForwardTabPage::paintEvent(QPaintEvent*) {
  // The one-pixel border of the window's body.
  QPainter p(this);
  p.setPen(themeColors(ctx_).windowOutline);
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the pen on whole pixels: at a width of 1000 the sides lie at 0.5
  // and 999.5 and fill the first and last column.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// The key must not have a tab yet, since the entry in pages_ is overwritten; methodHandler checks
// this before it calls.
void PortForwardTabPage::addTab(const PortForwardArgs& args) {
  const QString key = args.id;
  PortForwardPage::Args pageArgs;
  pageArgs.id = args.id;
  pageArgs.password = args.password;
  pageArgs.isSharedPassword = args.isSharedPassword;
  pageArgs.forceRelay = args.forceRelay;
  pageArgs.connToken = args.connToken;
  pageArgs.isRDP = args.isRDP;
  pageArgs.tabController = controller_.get();
  auto* page = new PortForwardPage(ctx_, std::move(pageArgs));
  pages_[key] = page;
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = portForwardTabIcon(QStringLiteral("assets/forward.svg"));
  tab.unselectedIcon = portForwardTabIcon(QStringLiteral("assets/forward_outline.svg"));
  tab.closable = true;
  tab.page = page;
  controller_->add(std::move(tab));
}

// Closes the window once the last tab has been removed singly. Emptying through "onDestroy"
// doesn't close it, as the tab page's test shows.
void PortForwardTabPage::onRemoveId() {
  if (controller_->length() > 0) return;
  auto closed = multiWindow(ctx_).close(windowId());
  if (!closed)
    ZLOG_DEBUG(kPortForwardTabLog, "Failed to close window {}: {}", windowId(), closed.error().text);
}

// Collects the keys first, because erasing from pages_ inside the loop over it would invalidate
// the iterator.
void PortForwardTabPage::disposeRemovedPages() {
  std::vector<QString> gone;
  for (const auto& [key, page] : pages_) {
    if (controller_->indexOf(key) < 0) gone.push_back(key);
  }
  for (const QString& key : gone) {
    QPointer<PortForwardPage> page = pages_[key];
    // The entry goes before dispose(), so a nested call of this method can't dispose the page
    // twice.
    pages_.erase(key);
    if (page) {
      page->dispose();
      // Deletion waits for the event loop, as this runs inside a notification of the controller.
      page->deleteLater();
    }
  }
}

// Gives null both for an unknown key and for a page that has already been deleted.
PortForwardPage* PortForwardTabPage::pageOf(const QString& key) const {
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

bridge::Future<std::optional<bool>> PortForwardTabPage::handleWindowCloseButton() {
  controller_->clear();
  return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
}

// Replies with null JSON for any method, also for unknown ones and for arguments that don't
// decode; failures show in the log only.
bridge::Future<Json> PortForwardTabPage::methodHandler(const std::string& method, const Json& arguments,
                                                       int fromWindowId) {
  ZLOG_DEBUG(kPortForwardTabLog, "{}", portForwardCallLine(method, arguments, fromWindowId));
  if (method == "new_port_forward") {
    auto args = decodeNewPortForward(arguments);
    if (!args) {
      ZLOG_DEBUG(kPortForwardTabLog, "[Port Forward] new_port_forward: {}", args.error().text);
    } else {
      // Raised before the check for an existing tab, so asking for a peer that is already open
      // still brings the window to the front.
      windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) {
        logPortForwardTabFailure("windowOnTop", r);
      });
      if (controller_->indexOf(args.value().id) >= 0) {
        ZLOG_DEBUG(kPortForwardTabLog, "port forward {} exists", args.value().id.toStdString());
      } else {
        addTab(args.value());
      }
    }
  } else if (method == "onDestroy") {
    controller_->clear();
  } else if (method == "rebuild") {
    reloadCurrentWindow(ctx_);
    for (auto& [key, page] : pages_) {
      if (page) page->refreshTunnelConfig();
    }
  }
  return bridge::Future<Json>::ready(Json());
}

}  // namespace ui
