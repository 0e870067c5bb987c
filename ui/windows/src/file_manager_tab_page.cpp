#include "ui/windows/file_manager_tab_page.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <limits>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_manager.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/session_tab_close.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFileTabLog{"ui::windows"};

void logFileTabFailure(const char* what, const bridge::Outcome<void>& r) {
  if (!r) ZLOG_DEBUG(kFileTabLog, "{}: {}", what, r.error().toString().toStdString());
}

std::optional<int> fileTabIntOf(const Json& value) {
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

QIcon fileTabIcon(const QString& asset) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return {};
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), QColor(0x94, 0x94, 0x94));
  p.end();
  return QIcon(pixmap);
}

}  // namespace

FileManagerTabPage::FileManagerTabPage(WindowContext& ctx, const Json& params, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::fileTransfer)) {
  setObjectName(QStringLiteral("fileManagerTabPage"));
  const Json args = params.is_object() ? params : Json::object();
  if (auto it = args.find("windowId"); it != args.end()) windowIdParam_ = fileTabIntOf(*it);
  // 1. The tab controller, window-global.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  ctx_.registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  // 2. The selection sets the window's title.
  controller_->onSelected = [this](const QString& key) {
    multiWindow(ctx_).setTitle(windowId(), getWindowNameWithId(ctx_, key));
  };
  // 3. The removal hook.
  controller_->onRemoved = [this](int, const QString&) { onRemoveId(); };
  // 4. The first tab.
  auto read = readFileTransferArgs(args);
  std::weak_ptr<bool> alive = alive_;
  if (read) {
    addTab(read.value());
  } else {
    ZLOG_DEBUG(kFileTabLog, "No file transfer tab from the window argument: {}", read.error().text);
    // Nothing to show: the window goes as when its last tab went.
    ctx_.timers().singleShot(0, [this, alive] {
      if (!alive.expired() && controller_->length() == 0) onRemoveId();
    });
  }
  // The inter-window methods.
  windowHub(ctx_).setMethodHandler(
      windowId(),
      [this, alive](const std::string& method, const Json& arguments, int from) -> bridge::Future<Json> {
        if (alive.expired()) return bridge::Future<Json>::ready(Json());
        return methodHandler(method, arguments, from);
      });

  // The tab frame with "New Connection" after the tabs.
  DesktopTabOptions options;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  options.labelGetter = [c = &ctx_](const QString& key) { return tablabelGetter(*c, key); };
  options.tail = makeAddButton(ctx_);
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(frame_);
  // After the frame's own listener: a removed page leaves the frame first.
  subs_.push_back(controller_->listen([this] { disposeRemovedPages(); }));
  subs_.push_back(onThemeChanged(ctx_, [this] { update(); }));
}

FileManagerTabPage::~FileManagerTabPage() {
  alive_.reset();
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
  std::vector<QPointer<FileManagerPage>> pages;
  for (auto& [key, page] : pages_) {
    if (page) {
      page->hide();
      page->setParent(nullptr);
      pages.push_back(page);
    }
  }
  pages_.clear();
  delete frame_;
  frame_ = nullptr;
  for (auto& page : pages) delete page.data();
}

int FileManagerTabPage::windowId() const { return windowIdParam_ ? *windowIdParam_ : ownWindowId(ctx_); }

void FileManagerTabPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_) return;
  shown_ = true;
  std::weak_ptr<bool> alive = alive_;
  ctx_.timers().singleShot(0, [this, alive] {
    if (alive.expired()) return;
    restoreWindowPosition(ctx_, app::WindowType::FileTransfer, windowId()).then([](bridge::Outcome<void> r) {
      logFileTabFailure("restoreWindowPosition", r);
    });
  });
}

void FileManagerTabPage::paintEvent(QPaintEvent*) {
  // The one-pixel border of the window's body.
  QPainter p(this);
  p.setPen(fileManagerColors(ctx_).border);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void FileManagerTabPage::addTab(const FileTransferArgs& args) {
  if (controller_->indexOf(args.id) >= 0) {
    controller_->jumpToByKey(args.id);
    return;
  }
  const QString key = args.id;
  FileManagerPage::Args pageArgs;
  pageArgs.id = args.id;
  pageArgs.password = args.password;
  pageArgs.isSharedPassword = args.isSharedPassword;
  pageArgs.forceRelay = args.forceRelay;
  pageArgs.connToken = args.connToken;
  pageArgs.tabController = controller_.get();
  auto* page = new FileManagerPage(ctx_, std::move(pageArgs));
  pages_[key] = page;
  TabInfo tab;
  tab.key = key;
  tab.label = key;
  tab.selectedIcon = fileTabIcon(QStringLiteral("assets/file_copy.svg"));
  tab.unselectedIcon = fileTabIcon(QStringLiteral("assets/file_copy_outline.svg"));
  tab.closable = true;
  std::weak_ptr<bool> alive = alive_;
  tab.onCloseButton = [this, alive, key] {
    if (!alive.expired()) closeTabWithAudit(key).then([](bridge::Outcome<bool>) {});
  };
  tab.page = page;
  controller_->add(std::move(tab));
}

void FileManagerTabPage::onRemoveId() {
  if (controller_->length() > 0) return;
  auto closed = multiWindow(ctx_).close(windowId());
  if (!closed) ZLOG_DEBUG(kFileTabLog, "Failed to close window {}: {}", windowId(), closed.error().text);
}

void FileManagerTabPage::disposeRemovedPages() {
  std::vector<QString> gone;
  for (const auto& [key, page] : pages_) {
    if (controller_->indexOf(key) < 0) gone.push_back(key);
  }
  for (const QString& key : gone) {
    QPointer<FileManagerPage> page = pages_[key];
    pages_.erase(key);
    // The widget may go at once: its dispose steps run on by themselves.
    if (page) page->deleteLater();
  }
}

FileManagerPage* FileManagerTabPage::pageOf(const QString& key) const {
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

bridge::Future<std::optional<bool>> FileManagerTabPage::handleWindowCloseButton() {
  return sessionTabsCloseButton(ctx_, alive_, controller_.get());
}

bridge::Future<bool> FileManagerTabPage::closeTabWithAudit(const QString& key) {
  return sessionTabCloseWithAudit(ctx_, alive_, controller_.get(), key);
}

bridge::Future<Json> FileManagerTabPage::methodHandler(const std::string& method, const Json& arguments,
                                                       int fromWindowId) {
  ZLOG_DEBUG(kFileTabLog, "{}", fileTransferCallLine(method, arguments, fromWindowId, windowId()));
  if (method == "new_file_transfer") {
    auto args = decodeNewFileTransfer(arguments);
    if (!args) {
      ZLOG_DEBUG(kFileTabLog, "[FileTransfer] new_file_transfer: {}", args.error().text);
    } else {
      windowOnTop(ctx_, windowId()).then([](bridge::Outcome<void> r) {
        logFileTabFailure("windowOnTop", r);
      });
      addTab(args.value());
    }
  } else if (method == "onDestroy") {
    controller_->clear();
  } else if (method == "rebuild") {
    reloadCurrentWindow(ctx_);
  }
  return bridge::Future<Json>::ready(Json());
}

}  // namespace ui
