/*
 * Shows a window of remote terminals, one tab per terminal, where tabs to the same peer share a
 * connection. Tab keys have the form peer, underscore, terminal number, and much of the logic
 * reads the peer or number back from them. The tab page creates pages and keeps them in a map by
 * key; when the controller reports a change, pages whose tab is gone are deleted. Closing first
 * decides whether the peer's terminal ends or is kept, then removes the tab. Callbacks that may
 * come late check a weak liveness flag. Clipboard writes that were held back wait in a coordinator
 * for the user's answer.
 */
#include "ui/windows/terminal_tab_page.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QResizeEvent>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/blockable_overlay.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/platform/host_services.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/terminal_view.hpp"
#include "ui/windows/close_confirm.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kTerminalWindowLog{"ui::windows::terminal"};
// Size limit given to readJson for arguments that arrive as text: 1 << 20 is 1048576.
constexpr std::size_t kArgumentLimit = 1 << 20;
// Gap between restored tabs, so the third one opens 600 ms after the first.
constexpr int64_t kRestoreIntervalMs = 300;
// Longest wait for the peers' answers when the tabs of the window close together.
constexpr int64_t kCloseAllLimitMs = 4000;
// At 300 ms apart, 64 tabs take 63 * 300 = 18900 ms to appear.
constexpr int kMaxRestorePerCall = 64;
const QString kClipboardOption = QStringLiteral("allow-terminal-clipboard-write");

std::string str(const QString& s) { return s.toStdString(); }

// Reads a whole number that fits in 32 bits and gives nullopt for the rest, including a float such
// as 1.0. Unsigned values are tested first, because a very large one read as int64_t would turn
// negative and could slip through the range check.
std::optional<int> int32Of(const Json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int>(v.get<uint64_t>());
  }
  const int64_t n = v.get<int64_t>();
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int>(n);
}

// A missing key and a value of another type both read as a null string, which the callers test
// with isEmpty().
QString textOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Accepts a real JSON true; the number 1 and the text "true" count as false.
bool boolOf(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// The peer of a key, cut before its last "_" (at position 1 or later).
std::optional<QString> keyPeer(const QString& key) {
  // The last underscore is used because a peer id may contain some itself: "a_b_3" gives "a_b". A
  // key like "_3" has an empty peer and gives nullopt. The part after the underscore is not
  // checked here, unlike in parseTabKey.
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  if (at < 1) return std::nullopt;
  return key.left(at);
}

// Settles once the futures have all answered or the limit has passed, whichever comes first. Their
// errors are ignored, since the caller just needs to know when to stop waiting.
bridge::Future<void> settleAfter(WindowContext& ctx, std::vector<bridge::Future<void>> futures,
                                 int64_t limitMs) {
  bridge::Promise<void> p;
  auto out = p.future();
  // Starts at the full number before a callback is attached, so a future that answers immediately
  // cannot bring it to zero too early.
  auto left = std::make_shared<size_t>(futures.size());
  if (futures.empty()) {
    p.settle({});
    return out;
  }
  const TimerId timer = ctx.timers().singleShot(limitMs, [p]() mutable {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Session cleanup timed out for batch close");
    p.settle({});
  });
  for (auto& f : futures) {
    f.then([p, left, timer, &ctx](bridge::Outcome<void>) mutable {
      if (--*left == 0) {
        ctx.timers().cancel(timer);
        p.settle({});
      }
    });
  }
  return out;
}

// A tab icon from the installed assets (the tab bar tints it).
QIcon terminalTabIcon(const QString& asset) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  // A missing or unreadable asset gives an empty icon and the tab still works.
  if (!renderer.isValid()) return {};
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  // The painter has to release the pixmap before the pixmap is copied into the icon.
  p.end();
  return QIcon(pixmap);
}

// Key presses of one window, before its focused view.
class KeyFilter final : public QObject {
 public:
  KeyFilter(QWidget* window, std::function<bool(QKeyEvent*)> handler)
      : window_(window), handler_(std::move(handler)) {}
  // The filter is installed on the application and so sees events for other windows too. Those,
  // and events for objects that are not widgets, pass through. When the handler returns true, the
  // focused view does not get the key.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !window_) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (w == nullptr || w->window() != window_->window()) return false;
    return handler_(static_cast<QKeyEvent*>(event));
  }

 private:
  // Becomes null when the window is deleted, after which the filter lets events through.
  QPointer<QWidget> window_;
  std::function<bool(QKeyEvent*)> handler_;
};

}  // namespace

// ---- TerminalPage

TerminalPage::TerminalPage(WindowContext& ctx, Args args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)) {
  setObjectName(QStringLiteral("terminalPage"));
  // The dark page under the terminal's translucent background.
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x1E));
  setPalette(dark);
  // The first page to a peer supplies these values. The connection obtained here is given back by
  // releaseConnection in the destructor, so the two calls have to stay paired.
  TerminalConnectionManager::ConnectOptions connect;
  connect.password = args_.password;
  connect.isSharedPassword = args_.isSharedPassword;
  connect.forceRelay = args_.forceRelay;
  connect.connToken = args_.connToken;
  ffi_ = TerminalConnectionManager::of(ctx_).getConnection(args_.id, connect);
  // The model refers to the connection object, which must therefore outlive it.
  model_ = std::make_unique<TerminalModel>(*ffi_, args_.terminalId);
  model_->onClipboardWriteBlocked = args_.onClipboardWriteBlocked;
  model_->onClipboardWriteSucceeded = args_.onClipboardWriteSucceeded;
  ZLOG_DEBUG(kTerminalWindowLog, "[TerminalPage] Terminal model created for terminal {}", args_.terminalId);

  overlayState_ = BlockableOverlayState::make(ctx_);
  overlayState_->applyFfi(*ffi_);
  host_ = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayState_->key(), this);
  view_ = new TerminalView(ctx_, *model_, host_);
  host_->setContent(view_);
  view_->onSecondaryTapDown = [this] { secondaryTap(); };
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(host_);

  // The view takes no focus until the terminal has a real size. The first resize with positive
  // columns and rows makes it focusable and asks for the focus; later ones just update the cell
  // height and the padding.
  model_->onTerminalResized = [this](int cols, int rows, int, int) {
    cellHeight_ = view_->cellHeight();
    if (view_->focusPolicy() == Qt::NoFocus && cols > 0 && rows > 0) {
      view_->setFocusPolicy(Qt::StrongFocus);
      requestFocusIfSelected();
    }
    // Put off to the next turn of the event loop, so the padding does not change inside the
    // model's own resize handler.
    QTimer::singleShot(0, this, [this] { onResized(); });
  };
  // The connection now knows the model under its terminal number, so the destructor has to
  // unregister it before the model goes.
  ffi_->registerTerminalModel(args_.terminalId, *model_);
  // Closing the tab makes the tab page delete this page and its model through disposeRemovedPages,
  // which must not happen while the model is still running.
  model_->onTerminalClosed = [this] {
    // Queued: the model is inside its own handler.
    QTimer::singleShot(0, this, [this] {
      if (args_.tabController) args_.tabController->closeBy(args_.tabKey);
    });
  };
  if (args_.tabController) {
    // Runs on each change of the controller and takes the focus when this page's tab is the
    // selected one.
    tabSub_ = args_.tabController->listen([this] {
      const DesktopTabState& s = args_.tabController->state();
      if (s.selected >= 0 && s.selected < static_cast<int>(s.tabs.size()) &&
          s.tabs[static_cast<size_t>(s.selected)].key == args_.tabKey) {
        requestFocusIfSelected();
      }
    });
  }
  // The page is built before its tab is added to the controller, so this step has to wait until
  // the caller is done.
  QTimer::singleShot(0, this, [this] { afterFirstFrame(); });
}

// The order matters: first the subscription, so no change reaches a half-destroyed page, then the
// view, then the model it draws, and last the connection the model refers to.
TerminalPage::~TerminalPage() {
  tabSub_.reset();
  delete host_;  // the view goes before its model
  host_ = nullptr;
  view_ = nullptr;
  ffi_->unregisterTerminalModel(args_.terminalId);
  model_->dispose();
  model_.reset();
  TerminalConnectionManager::of(ctx_).releaseConnection(args_.id);
}

void TerminalPage::afterFirstFrame() {
  // The window title follows the peer of the new page through this callback.
  if (args_.tabController && args_.tabController->onSelected) args_.tabController->onSelected(args_.id);
  auto& manager = TerminalConnectionManager::of(ctx_);
  // More than one terminal means the connection already serves another tab, so this terminal is
  // opened straight away and no "Connecting..." dialog is shown.
  if (manager.hasConnection(args_.id) && manager.getTerminalCount(args_.id) > 1) {
    model_->openTerminal().then([](bridge::Outcome<void>) {});
    return;
  }
  // A fast peer's information may have come already: its ready step opened
  // the terminal, and nothing would close the dialog.
  if (ffi_->ffiModel && ffi_->ffiModel->pi.isSet.get()) return;
  // The dialog may outlive the page, so its cancel action captures the window context and not this
  // object.
  WindowContext* c = &ctx_;
  showLoading(ffi_->dialogManager(), translate(ctx_, QStringLiteral("Connecting...")),
              [c] { closeConnection(*c); });
}

// Splits the height left over by whole rows evenly between top and bottom. With height 605 and
// cell height 20 there are 30 rows and 5 pixels left, so 2.5 go above and below. Without usable
// numbers, or when not even one row fits (height 15, cell height 20), the fixed margins are used.
QMarginsF TerminalPage::calculatePadding(double height, std::optional<double> cellHeight) {
  const QMarginsF fallback(5, 2, 5, 2);
  if (!std::isfinite(height) || height <= 0) return fallback;
  if (!cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0) return fallback;
  const double rows = std::floor(height / *cellHeight);
  if (rows <= 0) return fallback;
  const double leftover = height - rows * *cellHeight;
  if (!std::isfinite(leftover) || leftover < 0) return fallback;
  return QMarginsF(5, leftover / 2, 5, leftover / 2);
}

void TerminalPage::onResized() {
  if (view_) view_->setPadding(calculatePadding(height(), cellHeight_));
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The event carries the new height. Until the first terminal resize there is no cell height and
  // the fallback margins apply.
  if (view_) view_->setPadding(calculatePadding(event->size().height(), cellHeight_));
}

void TerminalPage::requestFocusIfSelected() {
  if (!view_ || view_->focusPolicy() == Qt::NoFocus) return;
  // Checked again in the next turn of the event loop, because by then the view may be gone or
  // another tab selected. A page without a controller does not ask for the focus.
  QTimer::singleShot(0, this, [this] {
    if (!view_ || view_->focusPolicy() == Qt::NoFocus || view_->hasFocus() || !args_.tabController) return;
    const DesktopTabState& s = args_.tabController->state();
    if (s.selected >= 0 && s.selected < static_cast<int>(s.tabs.size()) &&
        s.tabs[static_cast<size_t>(s.selected)].key == args_.tabKey) {
      view_->setFocus(Qt::OtherFocusReason);
    }
  });
}

// The secondary button copies when there is a selection and pastes when there is none.
void TerminalPage::secondaryTap() {
  if (model_->terminalController.hasSelection()) {
    // The text has to be read before the selection is cleared, or there would be nothing left to
    // copy.
    const QString text = view_->selectedText();
    model_->terminalController.clearSelection();
    writeTerminalClipboardPlatform(ctx_.clipboard(), text);
    view_->viewport()->update();
    return;
  }
  const QString text = ctx_.clipboard().text();
  if (!text.isEmpty()) view_->paste(text);
}

// ---- TerminalTabPage

TerminalTabPage::TerminalTabPage(WindowContext& ctx, const Json& params, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      controller_(std::make_shared<DesktopTabController>(ctx, DesktopTabType::terminal)) {
  setObjectName(QStringLiteral("terminalTabPage"));
  // Parameters that are not an object count as empty, which gives a window without a first tab.
  const Json args = params.is_object() ? params : Json::object();
  // An id in the arguments wins over the one in the window context. If neither exists, the title
  // is not set and the window is not closed from here.
  if (auto it = args.find("windowId"); it != args.end()) windowId_ = int32Of(*it);
  if (!windowId_) windowId_ = ctx_.windowId();
  // The same controller is registered under three types, so other code can look it up by the
  // interface it needs.
  ctx_.registry().put<DesktopTabController>(QString(), controller_);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller_));
  // This pointer shares ownership of the controller while pointing at a member of it, so the
  // member cannot outlive its owner.
  ctx_.registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(controller_, &controller_->connectionTabs()));
  // Callbacks below hold this weak flag, because the controller is shared through the registry and
  // may call them after the page has gone.
  std::weak_ptr<bool> alive = alive_;
  controller_->onSelected = [this, alive](const QString& text) {
    if (alive.expired() || !windowId_) return;
    static_cast<void>(multiWindow(ctx_).setTitle(*windowId_, getWindowNameWithId(ctx_, text)));
  };
  controller_->onRemoved = [this, alive](int, const QString& key) {
    if (alive.expired()) return;
    // A notice that asks about the removed tab has lost its subject and is closed first.
    if (auto request = coordinator_.request(); request && request->source.tabKey == key) closeNotice();
    onRemoved(key);
  };
  controller_->onCloseWindow = [this, alive]() -> bridge::Future<void> {
    if (alive.expired()) return bridge::Future<void>::ready({});
    closeWindow();
    return bridge::Future<void>::ready({});
  };

  // The first tab.
  const QString peer = textOf(args, "id");
  // Without a peer id no tab is made, and later ones come through methodHandler.
  if (!peer.isEmpty()) {
    int terminalId = nextTerminalId_;
    if (auto it = args.find("terminalId"); it != args.end() && int32Of(*it)) {
      terminalId = *int32Of(*it);
    } else {
      ++nextTerminalId_;
    }
    // The token is left out here and set below if it arrived as text, so a missing token stays
    // distinct from an empty one.
    Connect connect{textOf(args, "password"), boolOf(args, "isSharedPassword"), boolOf(args, "forceRelay"),
                    std::nullopt};
    if (auto it = args.find("connToken"); it != args.end() && it->is_string()) {
      connect.connToken = QString::fromStdString(it->get<std::string>());
    }
    createTerminalTab(connect, peer, terminalId);
  }

  DesktopTabOptions options;
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  options.labelGetter = [this](const QString& key) {
    // The label is the peer's alias, or its id when there is none, and the terminal number, such
    // as "office #2". A key without a page is shown as it is.
    auto label = std::make_shared<Observable<QString>>();
    if (auto* page = pageOf(key)) {
      const QString id = page->args().id;
      auto alias = ctx_.bridge().mainGetPeerOptionSync(id, QStringLiteral("alias"));
      const QString name = alias && !alias.value().isEmpty() ? alias.value() : id;
      label->set(name + QStringLiteral(" #") + QString::number(page->args().terminalId));
    } else {
      label->set(key);
    }
    return label;
  };
  options.tabMenuBuilder = [this](const QString& key, std::function<void()> cancel) {
    return tabMenuBuilder(key, std::move(cancel));
  };
  auto* tail = new QWidget();
  tail->setObjectName(QStringLiteral("terminalTabTail"));
  auto* tailLayout = new QHBoxLayout(tail);
  tailLayout->setContentsMargins(0, 0, 0, 0);
  ActionIcon::Spec add;
  add.message = translate(ctx_, QStringLiteral("New tab"));
  add.glyph = TabbarGlyph::add;
  add.iconSize = 12;
  add.boxSize = 27;
  add.onTap = [this, alive] {
    if (!alive.expired()) addNewTerminalForCurrentPeer();
  };
  auto* addButton = new ActionIcon(ctx_, std::move(add), tail);
  addButton->setObjectName(QStringLiteral("terminalAddButton"));
  tailLayout->addWidget(addButton);
  options.tail = tail;
  frame_ = new DesktopTab(ctx_, *controller_, std::move(options), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(frame_);
  // Whichever way a tab is closed, its page is deleted from this listener, so closing code need
  // not do it.
  controllerSub_ = controller_->listen([this] { disposeRemovedPages(); });

  keyFilter_ = std::make_unique<KeyFilter>(this, [this](QKeyEvent* e) { return handleKeyEvent(e); });
  // Installed on the application in order to see shortcuts before the focused terminal does; the
  // destructor removes it.
  qApp->installEventFilter(keyFilter_.get());

  // The notice, hidden until a write waits for the user.
  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("terminalClipboardNotice"));
  notice_->setAutoFillBackground(true);
  QPalette pal = notice_->palette();
  pal.setColor(QPalette::Window, QColor(0x2D, 0x2D, 0x30));
  pal.setColor(QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0));
  notice_->setPalette(pal);
  auto* noticeLayout = new QHBoxLayout(notice_);
  noticeLayout->setContentsMargins(12, 8, 12, 8);
  noticeText_ = new QLabel(notice_);
  noticeText_->setPalette(pal);
  // Plain text stops Qt from reading the translated string as markup.
  noticeText_->setTextFormat(Qt::PlainText);
  noticeText_->setWordWrap(true);
  noticeText_->setText(translate(ctx_, QStringLiteral("terminal-clipboard-write-tip")));
  noticeLayout->addWidget(noticeText_, 1);
  noticeNegative_ = new QPushButton(notice_);
  noticeNegative_->setObjectName(QStringLiteral("terminalClipboardNegative"));
  noticePositive_ = new QPushButton(notice_);
  noticePositive_->setObjectName(QStringLiteral("terminalClipboardPositive"));
  noticeLayout->addWidget(noticeNegative_);
  noticeLayout->addWidget(noticePositive_);
  connect(noticeNegative_, &QPushButton::clicked, this,
          [this] { negativeAction().then([](bridge::Outcome<void>) {}); });
  connect(noticePositive_, &QPushButton::clicked, this,
          [this] { positiveAction().then([](bridge::Outcome<void>) {}); });
  notice_->hide();
  // The buttons are enabled or disabled each time the coordinator's state changes.
  coordinator_.onChanged = [this] { refreshNotice(); };
}

TerminalTabPage::~TerminalTabPage() {
  // Reset first, so a callback set off by the steps below finds the flag expired and returns.
  alive_.reset();
  if (keyFilter_) qApp->removeEventFilter(keyFilter_.get());
  coordinator_.clear();
  controllerSub_.reset();
  // The registry also holds the controller, which may live on, so the callbacks that capture this
  // page are taken out.
  controller_->onRemoved = nullptr;
  controller_->onSelected = nullptr;
  controller_->onCloseWindow = nullptr;
  // Pages release their models and connections.
  for (auto& [key, page] : pages_) delete page.data();
  // Pages are deleted before this while the controller still exists, since they keep a raw pointer
  // to it.
  pages_.clear();
}

TerminalPage* TerminalTabPage::pageOf(const QString& key) const {
  auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

// Splits a tab key at its last underscore: "peer_1_12" gives "peer_1" and 12. A key without a
// peer, such as "_5", and one whose end is not a number, such as "peer_x", give nullopt and a log
// line.
std::optional<std::pair<QString, int>> TerminalTabPage::parseTabKey(const QString& key) {
  const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
  if (at < 1) {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Invalid tabKey format: {}", str(key));
    return std::nullopt;
  }
  bool ok = false;
  const int id = key.mid(at + 1).toInt(&ok);
  if (!ok) {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Invalid terminalId in tabKey: {}", str(key));
    return std::nullopt;
  }
  return std::make_pair(key.left(at), id);
}

void TerminalTabPage::createTerminalTab(const Connect& connect, const QString& peerId, int terminalId) {
  const QString key = peerId + QLatin1Char('_') + QString::number(terminalId);
  // A second page under the same key would overwrite the first in the map, so a duplicate is just
  // handed to the controller by its key.
  if (controller_->indexOf(key) >= 0) {
    controller_->add(TabInfo{key, {}, {}, {}, true, {}, {}, {}});
    return;
  }
  const TerminalTabSource source{peerId, key, terminalId};
  TerminalPage::Args args;
  args.id = peerId;
  args.password = connect.password;
  args.isSharedPassword = connect.isSharedPassword;
  args.forceRelay = connect.forceRelay;
  args.connToken = connect.connToken;
  args.terminalId = terminalId;
  args.tabKey = key;
  // A raw pointer: the page must be deleted before the controller.
  args.tabController = controller_.get();
  std::weak_ptr<bool> alive = alive_;
  // Decided once per tab. A change of the option later on does not give an open tab this callback.
  if (canHandleTerminalClipboardWriteRequest()) {
    args.onClipboardWriteBlocked = [this, alive, source](const QString& payload) {
      if (!alive.expired()) handleTerminalClipboardWriteBlocked(source, payload);
    };
  }
  args.onClipboardWriteSucceeded = [this, alive, source](const QString&) {
    if (!alive.expired()) handleTerminalClipboardWriteSucceeded(source);
  };
  auto* page = new TerminalPage(ctx_, std::move(args));
  // Entered before the tab is added, so callbacks that run during add() can already find the page.
  pages_[key] = page;
  // Kept so that further terminals to this peer can reuse the same connection data.
  connects_[key] = connect;
  auto alias = ctx_.bridge().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  const QString name = alias && !alias.value().isEmpty() ? alias.value() : peerId;
  TabInfo tab;
  tab.key = key;
  tab.label = name + QStringLiteral(" #") + QString::number(terminalId);
  tab.selectedIcon = terminalTabIcon(QStringLiteral("assets/terminal.svg"));
  tab.unselectedIcon = terminalTabIcon(QStringLiteral("assets/terminal_outline.svg"));
  tab.closable = true;
  // The tab is not removed directly: closeTab asks the audit question and ends or keeps the remote
  // terminal first.
  tab.onCloseButton = [this, alive, key] {
    if (!alive.expired()) closeTab(key).then([](bridge::Outcome<void>) {});
  };
  tab.page = page;
  controller_->add(std::move(tab));
}

// Opens another terminal to a peer that already has a tab here. That tab supplies the password and
// the other connection data; without one nothing happens.
void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  QString seedKey;
  for (const TabInfo& tab : controller_->state().tabs) {
    if (keyPeer(tab.key) == peerId) {
      seedKey = tab.key;
      break;
    }
  }
  if (seedKey.isEmpty() || !pageOf(seedKey)) return;
  int id = 0;
  if (terminalId) {
    id = *terminalId;
    // Keeps the counter above the given number: with the counter at 3, id 7 moves it to 8, so the
    // next new tab does not reuse a number.
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  createTerminalTab(connects_[seedKey], peerId, id);
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
  const DesktopTabState& s = controller_->state();
  if (s.selected < 0 || s.selected >= static_cast<int>(s.tabs.size())) return;
  // The peer comes from the selected tab; without a valid selection the request is dropped.
  if (auto parsed = parseTabKey(s.tabs[static_cast<size_t>(s.selected)].key)) addNewTerminal(parsed->first);
}

// Reopens terminals the peer has kept. The argument may be JSON text or an object; anything else
// is logged and ignored. Terminals that are already open are skipped, and the rest appear one
// after another.
void TerminalTabPage::restoreSessions(const Json& argument) {
  Json args;
  if (argument.is_string()) {
    auto read = readJson(argument.get<std::string>(), kArgumentLimit);
    if (!read || !read.value().is_object()) {
      ZLOG_DEBUG(kTerminalWindowLog, "Error parsing JSON arguments in _restoreSessions: {}",
                 read ? std::string("not an object") : read.error().text);
      return;
    }
    args = std::move(read).value();
  } else if (argument.is_object()) {
    args = argument;
  } else {
    ZLOG_DEBUG(kTerminalWindowLog, "Error parsing JSON arguments in _restoreSessions: not an object");
    return;
  }
  std::vector<int> ids;
  if (auto it = args.find("persistent_sessions"); it != args.end() && it->is_array()) {
    for (const Json& v : *it) {
      // Entries that are not 32-bit whole numbers are skipped one by one without failing the call.
      if (auto n = int32Of(v)) ids.push_back(*n);
    }
  }
  // Tabs then open in rising order of their numbers.
  std::sort(ids.begin(), ids.end());
  QString peer = textOf(args, "peer_id");
  const DesktopTabState& s = controller_->state();
  // Without a peer in the message, the peer of the selected tab is meant.
  if (peer.isEmpty()) {
    if (s.tabs.empty() || s.selected < 0 || s.selected >= static_cast<int>(s.tabs.size())) {
      ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Skip restore: no selected tab");
      return;
    }
    auto parsed = parseTabKey(s.tabs[static_cast<size_t>(s.selected)].key);
    if (!parsed) return;
    peer = parsed->first;
  }
  std::set<int> seed;
  for (const TabInfo& tab : s.tabs) {
    const qsizetype at = tab.key.lastIndexOf(QLatin1Char('_'));
    bool ok = false;
    // If there is no underscore at position 1 or later, ok stays false and the tab is not counted.
    const int id = at >= 1 ? tab.key.mid(at + 1).toInt(&ok) : 0;
    if (ok && tab.key.left(at) == peer) seed.insert(id);
  }
  // New tabs copy their connection data from an open tab of this peer, so without one there is
  // nothing to start from.
  if (seed.empty()) {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Skip restore: no seed tab for peer {}", str(peer));
    return;
  }
  std::vector<int> todo;
  for (int id : ids) {
    // The set of open numbers also drops duplicates in the list. With 1 open and the list 1, 2, 3,
    // 3, the insert succeeds for 2 and for the first 3, so two tabs are restored.
    if (seed.insert(id).second) todo.push_back(id);
  }
  if (static_cast<int>(todo.size()) > kMaxRestorePerCall) {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Restoring {} of {} terminals of {}", kMaxRestorePerCall,
               todo.size(), str(peer));
    // The list is sorted, so the lowest numbers are the ones kept.
    todo.resize(kMaxRestorePerCall);
  }
  std::weak_ptr<bool> alive = alive_;
  for (size_t i = 0; i < todo.size(); ++i) {
    const int id = todo[i];
    auto add = [this, alive, peer, id] {
      // addNewTerminal looks for an open tab of the peer again, so if the user closes the last one
      // meanwhile, the remaining restores do nothing.
      if (!alive.expired()) addNewTerminal(peer, id);
    };
    if (i == 0) {
      add();
    } else {
      ctx_.timers().singleShot(static_cast<int64_t>(i) * kRestoreIntervalMs, add);
    }
  }
}

// Handles calls sent to this window by other windows. Except for "onDestroy" and "active_session",
// the reply is an empty value sent without waiting, also for an unknown method.
bridge::Future<Json> TerminalTabPage::methodHandler(const std::string& method, const Json& arguments,
                                                    int from) {
  const auto ready = [](Json v) { return bridge::Future<Json>::ready(std::move(v)); };
  std::string shown;
  // The arguments can hold a password or a token, so the log gets a redacted form. Text that is
  // not valid JSON goes through the redaction for plain strings.
  if (arguments.is_string()) {
    auto parsed = readJson(arguments.get<std::string>(), kArgumentLimit);
    shown = parsed ? writeJson(redactForLog(parsed.value()))
                   : redactForLog(std::string_view(arguments.get<std::string>()));
  } else {
    shown = writeJson(redactForLog(arguments));
  }
  ZLOG_DEBUG(kTerminalWindowLog, "[Remote Terminal] call {} with args {} from window {}", method, shown,
             from);
  if (method == "new_terminal") {
    Json args;
    // This method takes its arguments as JSON text; an object sent directly is treated as having
    // no peer.
    if (arguments.is_string()) {
      auto parsed = readJson(arguments.get<std::string>(), kArgumentLimit);
      if (parsed && parsed.value().is_object()) args = std::move(parsed).value();
    }
    const QString peer = args.is_object() ? textOf(args, "id") : QString();
    if (peer.isEmpty()) {
      ZLOG_DEBUG(kTerminalWindowLog, "[Remote Terminal] new_terminal without a peer ID");
      return ready(Json());
    }
    // The window is raised before the tab is made, and the result is not awaited.
    static_cast<void>(windowOnTop(ctx_, windowId_));
    int id = 0;
    if (auto it = args.find("terminalId"); it != args.end() && int32Of(*it)) {
      id = *int32Of(*it);
    } else {
      id = nextTerminalId_++;
    }
    Connect connect{textOf(args, "password"), boolOf(args, "isSharedPassword"), boolOf(args, "forceRelay"),
                    std::nullopt};
    if (auto it = args.find("connToken"); it != args.end() && it->is_string()) {
      connect.connToken = QString::fromStdString(it->get<std::string>());
    }
    createTerminalTab(connect, peer, id);
    return ready(Json());
  }
  if (method == "restore_terminal_sessions") {
    restoreSessions(arguments);
    return ready(Json());
  }
  if (method == "onDestroy") {
    bridge::Promise<Json> reply;
    auto future = reply.future();
    // The reply waits until the tabs are closed, which closeAllTabs limits to kCloseAllLimitMs.
    closeAllTabs().then([reply](bridge::Outcome<void>) mutable { reply.settle(Json()); });
    return future;
  }
  if (method == "rebuild") {
    reloadCurrentWindow(ctx_);
    return ready(Json());
  }
  if (method == "active_session") {
    // The argument is the bare peer id, not JSON. Another type gives an empty peer, which matches
    // no tab because keyPeer does not return an empty one.
    const QString peer =
        arguments.is_string() ? QString::fromStdString(arguments.get<std::string>()) : QString();
    const DesktopTabState& s = controller_->state();
    if (s.selected >= 0 && s.selected < static_cast<int>(s.tabs.size()) &&
        keyPeer(s.tabs[static_cast<size_t>(s.selected)].key) == peer) {
      static_cast<void>(windowOnTop(ctx_, windowId_));
      return ready(Json(true));
    }
    return ready(Json(false));
  }
  return ready(Json());
}

// Decides whether the peer's terminal ends with its tab. Without the persistent option it is
// closed. With it, closing the whole window keeps the terminals, and closing single tabs keeps
// just the last one of a peer: of three tabs, the first two closed end their terminals and the
// third leaves its own running.
bridge::Future<void> TerminalTabPage::closeTerminalSessionIfNeeded(const QString& key,
                                                                   std::optional<int> peerTabCount,
                                                                   bool persistAll) {
  // Also covers a single close that was still waiting for its dialog when the whole window began
  // to close.
  if (closingAllTabs_) persistAll = true;
  auto parsed = parseTabKey(key);
  if (!parsed) return bridge::Future<void>::ready({});
  auto ffi = TerminalConnectionManager::of(ctx_).getExistingConnection(parsed->first);
  if (!ffi) return bridge::Future<void>::ready({});
  auto persistent =
      ctx_.bridge().sessionGetToggleOptionSync(ffi->sessionId, QStringLiteral("terminal-persistent"));
  // If the option cannot be read, the terminal counts as not persistent and is closed.
  if (persistent && persistent.value()) {
    if (persistAll) return bridge::Future<void>::ready({});
    int count = 0;
    // closeTab passes the count it took before its dialog; otherwise the tabs are counted now.
    if (peerTabCount) {
      count = *peerTabCount;
    } else {
      for (const TabInfo& tab : controller_->state().tabs) {
        if (keyPeer(tab.key) == parsed->first) ++count;
      }
    }
    if (count <= 1) return bridge::Future<void>::ready({});
  }
  auto it = ffi->terminalModels.find(parsed->second);
  // No model under this number means there is nothing to close, which counts as success.
  if (it == ffi->terminalModels.end()) return bridge::Future<void>::ready({});
  return it->second->closeTerminal();
}

// Asks the audit question, ends or keeps the remote terminal, then removes the tab. The returned
// future settles without an error on every path, also when the user cancels.
bridge::Future<void> TerminalTabPage::closeTab(const QString& key) {
  // A second click while the first close is still waiting must not show another dialog or close
  // the terminal twice.
  if (closingTabKeys_.count(key) != 0) return bridge::Future<void>::ready({});
  closingTabKeys_.insert(key);
  std::optional<int> count;
  if (auto parsed = parseTabKey(key)) {
    // Counted before the dialog opens, and this tab is included, so 1 means it is the peer's last.
    count = 0;
    for (const TabInfo& tab : controller_->state().tabs) {
      if (keyPeer(tab.key) == parsed->first) ++*count;
    }
  }
  bridge::Promise<void> done;
  auto out = done.future();
  std::weak_ptr<bool> alive = alive_;
  SettingsDialogs* dialogs = ctx_.registry().tryFind<SettingsDialogs>(QString());
  // Without settings dialogs there is nobody to ask, which counts as "not cancelled".
  auto audit = dialogs ? dialogs->desktopTryShowTabAuditDialogCloseCancelled(key, *controller_)
                       : bridge::Future<bool>::ready(false);
  audit.then([this, alive, key, count, done](bridge::Outcome<bool> cancelled) mutable {
    if (alive.expired()) {
      done.settle({});
      return;
    }
    // The key is released so the tab can be closed later. A dialog that failed is not a cancel,
    // and the close goes on.
    if (cancelled && cancelled.value()) {
      closingTabKeys_.erase(key);
      done.settle({});
      return;
    }
    closeTerminalSessionIfNeeded(key, count, false)
        .then([this, alive, key, done](bridge::Outcome<void> r) mutable {
          if (alive.expired()) {
            done.settle({});
            return;
          }
          // A failed cleanup is logged, but the tab closes anyway.
          if (!r) {
            ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Session cleanup failed for {}: {}", str(key),
                       str(r.error().toString()));
          }
          controller_->closeBy(key);
          closingTabKeys_.erase(key);
          done.settle({});
        });
  });
  return out;
}

bridge::Future<void> TerminalTabPage::closeAllTabs() {
  // Set before the terminals are handled, so persistent ones are kept from here on.
  closingAllTabs_ = true;
  std::vector<QString> keys;
  // The keys are copied because clear() below empties the list they come from.
  for (const TabInfo& tab : controller_->state().tabs) keys.push_back(tab.key);
  coordinator_.clear();
  noticeClosed();
  // Terminals are closed on the peer (or kept) before the pages release
  // their models.
  std::vector<bridge::Future<void>> closes;
  for (const QString& key : keys) {
    // This tab is already on its way through closeTab, which takes care of its terminal.
    if (closingTabKeys_.count(key) != 0) continue;
    closes.push_back(closeTerminalSessionIfNeeded(key, std::nullopt, true));
  }
  controller_->clear();
  // The listener may have done this during clear(); a second run then finds no pages left to
  // delete.
  disposeRemovedPages();
  // The pages are gone at this point, and the future just waits for the peers' answers or the time
  // limit.
  return settleAfter(ctx_, std::move(closes), kCloseAllLimitMs);
}

// The window closes after the terminals have been dealt with, at the latest after
// kCloseAllLimitMs.
void TerminalTabPage::closeWindow() {
  std::weak_ptr<bool> alive = alive_;
  closeAllTabs().then([this, alive](bridge::Outcome<void>) {
    if (alive.expired() || !windowId_) return;
    static_cast<void>(multiWindow(ctx_).close(*windowId_));
  });
}

// The window goes with its last tab. The close is queued and the count checked again, because a
// new tab may have been added in between.
void TerminalTabPage::onRemoved(const QString&) {
  if (controller_->length() == 0 && windowId_) {
    std::weak_ptr<bool> alive = alive_;
    QTimer::singleShot(0, this, [this, alive] {
      if (!alive.expired() && controller_->length() == 0)
        static_cast<void>(multiWindow(ctx_).close(*windowId_));
    });
  }
}

void TerminalTabPage::disposeRemovedPages() {
  // The keys are collected first, since erasing from the map while iterating over it would break
  // the loop.
  std::vector<QString> gone;
  for (const auto& [key, page] : pages_) {
    if (controller_->indexOf(key) < 0) gone.push_back(key);
  }
  for (const QString& key : gone) {
    // The entry leaves both maps before the page is deleted, so code that runs during the deletion
    // cannot find a page that is half gone.
    QPointer<TerminalPage> page = pages_[key];
    pages_.erase(key);
    connects_.erase(key);
    delete page.data();
  }
}

// True lets the window close and false keeps it. One tab gets the audit question and several get
// the confirm question, unless the option turns that off.
bridge::Future<std::optional<bool>> TerminalTabPage::handleWindowCloseButton() {
  const auto answer = [](bool v) {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(v));
  };
  const int n = controller_->length();
  std::weak_ptr<bool> alive = alive_;
  if (n == 1) {
    SettingsDialogs* dialogs = ctx_.registry().tryFind<SettingsDialogs>(QString());
    if (dialogs) {
      bridge::Promise<std::optional<bool>> p;
      auto out = p.future();
      dialogs->desktopTryShowTabAuditDialogCloseCancelled(controller_->state().tabs[0].key, *controller_)
          .then([this, alive, p](bridge::Outcome<bool> cancelled) mutable {
            // A cancel keeps the window, while a dialog that failed does not.
            if (alive.expired() || (cancelled && cancelled.value())) {
              p.settle(std::optional<bool>(false));
              return;
            }
            // The answer is held back until the terminals have been dealt with, so the window does
            // not go before them.
            closeAllTabs().then([p](bridge::Outcome<void>) mutable { p.settle(std::optional<bool>(true)); });
          });
      return out;
    }
  }
  // Reached with no tabs, or with one when there are no settings dialogs.
  if (n < 2) {
    closeAllTabs().then([](bridge::Outcome<void>) {});
    return answer(true);
  }
  auto option = ctx_.bridge().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
  if (!option2bool(QStringLiteral("enable-confirm-closing-tabs"), option ? option.value() : QString())) {
    closeAllTabs().then([](bridge::Outcome<void>) {});
    return answer(true);
  }
  // The question needs a dialog manager, which the selected page's session provides. With no
  // selection the index is -1 and is raised to 0.
  auto ffi = pageOf(controller_->state().tabs[static_cast<size_t>(std::max(0, controller_->selected()))].key);
  if (!ffi) return answer(false);
  bridge::Promise<std::optional<bool>> p;
  auto out = p.future();
  closeConfirmDialog(ctx_, ffi->ffi()->dialogManager())
      .then([this, alive, p](bridge::Outcome<bool> r) mutable {
        // A failed dialog counts as "no".
        const bool yes = r && r.value();
        if (!yes || alive.expired()) {
          p.settle(std::optional<bool>(false));
          return;
        }
        closeAllTabs().then([p](bridge::Outcome<void>) mutable { p.settle(std::optional<bool>(true)); });
      });
  return out;
}

// Returning true swallows the key, false lets the terminal have it. Repeats of a held key go to
// the terminal, so holding a shortcut acts once.
bool TerminalTabPage::handleKeyEvent(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress || event->isAutoRepeat()) return false;
  const Qt::KeyboardModifiers m = event->modifiers();
  const int key = event->key();
  const DesktopTabState& s = controller_->state();
  const int count = static_cast<int>(s.tabs.size());
  if ((m & Qt::MetaModifier) && !(m & Qt::ShiftModifier) && key == Qt::Key_T) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  if ((m & Qt::MetaModifier) && !(m & Qt::ShiftModifier) && key == Qt::Key_W) {
    // With a single tab the key is passed on, so this shortcut cannot close the last tab.
    if (count <= 1 || s.selected < 0 || s.selected >= count) return false;
    closeTab(s.tabs[static_cast<size_t>(s.selected)].key).then([](bridge::Outcome<void>) {});
    return true;
  }
  if ((m & Qt::AltModifier) && key == Qt::Key_Left) {
    // At the first tab there is nowhere to go, but the key is still swallowed so the terminal does
    // not see it.
    if (s.selected > 0) controller_->jumpTo(s.selected - 1);
    return true;
  }
  if ((m & Qt::AltModifier) && key == Qt::Key_Right) {
    if (s.selected < count - 1) controller_->jumpTo(s.selected + 1);
    return true;
  }
  if ((m & Qt::MetaModifier) && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // Key 1 gives index 0. With two tabs, key 3 gives index 2, which is out of range, and the key
    // goes to the terminal.
    const int index = key - Qt::Key_1;
    if (index >= count) return false;
    controller_->jumpTo(index);
    return true;
  }
  return false;
}

QWidget* TerminalTabPage::tabMenuBuilder(const QString& key, std::function<void()> cancel) {
  auto parsed = parseTabKey(key);
  auto* menu = new QWidget();
  menu->setObjectName(QStringLiteral("terminalTabMenu"));
  // A key that cannot be read gives an empty menu rather than a null pointer.
  if (!parsed) return menu;
  const QString peer = parsed->first;
  auto* layout = new QVBoxLayout(menu);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* add = new QPushButton(translate(ctx_, QStringLiteral("New tab")), menu);
  add->setObjectName(QStringLiteral("terminalTabMenuNewTab"));
  add->setFlat(true);
  std::weak_ptr<bool> alive = alive_;
  // The peer is captured by value, so the entry still works if the tab the menu was opened on is
  // closed.
  QObject::connect(add, &QPushButton::clicked, menu, [this, alive, peer, cancel] {
    if (alive.expired()) return;
    addNewTerminal(peer);
    // Closes every notice of the window, the menu and a consent notice
    // with it (its held write is lost).
    coordinator_.clear();
    noticeClosed();
    if (cancel) cancel();
  });
  layout->addWidget(add);
  auto* divider = new QFrame(menu);
  divider->setFrameShape(QFrame::HLine);
  layout->addWidget(divider);
  auto* keep = new QCheckBox(translate(ctx_, QStringLiteral("Keep terminal sessions on disconnect")), menu);
  keep->setObjectName(QStringLiteral("terminalTabMenuKeep"));
  auto* session = ctx_.registry().tryFind<FFI>(QStringLiteral("terminal_") + peer);
  if (session) {
    auto on =
        ctx_.bridge().sessionGetToggleOptionSync(session->sessionId, QStringLiteral("terminal-persistent"));
    // Set before the toggled signal is connected; otherwise showing the menu would itself switch
    // the option.
    keep->setChecked(on && on.value());
  } else {
    // Without a session there is nowhere to store the choice.
    keep->setEnabled(false);
  }
  // The call flips the stored option, so the new checkbox value is not needed. The session is
  // looked up again because it can end while the menu is open.
  QObject::connect(keep, &QCheckBox::toggled, menu, [this, alive, peer](bool) {
    if (alive.expired()) return;
    if (auto* s = ctx_.registry().tryFind<FFI>(QStringLiteral("terminal_") + peer)) {
      ctx_.bridge()
          .sessionToggleOption(s->sessionId, QStringLiteral("terminal-persistent"))
          .then([](bridge::Outcome<void>) {});
    }
  });
  layout->addWidget(keep);
  return menu;
}

// ---- clipboard consent

bool TerminalTabPage::canHandleTerminalClipboardWriteRequest() {
  // If either setting cannot be read, it counts as "not disabled" or "not fixed", so the user may
  // still be asked.
  auto disabled = ctx_.bridge().isDisableSettings();
  auto fixed = isOptionFixed(ctx_, kClipboardOption);
  const bool canConfigure = !(disabled && disabled.value()) && !(fixed && fixed.value());
  auto option = ctx_.bridge().mainGetLocalOption(kClipboardOption);
  // The prefix is needed: without it the name would mean this member function and not the free
  // one.
  return ui::canHandleTerminalClipboardWriteRequest(canConfigure, option ? option.value() : QString());
}

// Tells whether a held write may still go to the clipboard. It is asked again when the user
// clicks, because the connection, the permission or the tab may have changed since the write was
// held.
bool TerminalTabPage::canWriteTerminalClipboard(const TerminalTabSource& source) {
  if (!canHandleTerminalClipboardWriteRequest()) return false;
  auto ffi = TerminalConnectionManager::of(ctx_).getExistingConnection(source.peerId);
  if (!ffi || ffi->closed) return false;
  if (ffi->ffiModel && ffi->ffiModel->permissions) {
    auto it = ffi->ffiModel->permissions->find(QStringLiteral("clipboard"));
    // A permission that was not reported counts as granted; an explicit false refuses.
    if (it != ffi->ffiModel->permissions->end() && !it->second) return false;
  }
  if (controller_->indexOf(source.tabKey) < 0) return false;
  return ffi->terminalModels.count(source.terminalId) != 0;
}

// The coordinator decides whether this write needs a question. It gets the check above as a
// callback, and an empty result means no notice is shown.
void TerminalTabPage::handleTerminalClipboardWriteBlocked(const TerminalTabSource& source,
                                                          const QString& payload) {
  auto option = ctx_.bridge().mainGetLocalOption(kClipboardOption);
  auto request =
      coordinator_.recordBlocked([this](const TerminalTabSource& s) { return canWriteTerminalClipboard(s); },
                                 option ? option.value() : QString(), source, payload);
  if (request) showNotice(*request);
}

void TerminalTabPage::handleTerminalClipboardWriteSucceeded(const TerminalTabSource& source) {
  // Once a write from the same terminal has gone through, the question on screen is out of date.
  if (coordinator_.currentForSource(source)) closeNotice();
}

void TerminalTabPage::showNotice(const Coordinator::Request& request) {
  // When the user can still decide, the buttons store a lasting choice; otherwise they just drop
  // or copy this one text.
  noticeNegative_->setText(
      translate(ctx_, request.canDecline ? QStringLiteral("Decline") : QStringLiteral("Dismiss")));
  noticePositive_->setText(
      translate(ctx_, request.canDecline ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard")));
  notice_->show();
  notice_->raise();
  // Places the notice now that it is visible, since hidden ones are skipped there. The null event
  // means that no real resize took place.
  resizeEvent(nullptr);
  refreshNotice();
}

void TerminalTabPage::refreshNotice() {
  // Both buttons are off while an answer is being carried out, so a second click cannot start
  // another one.
  const bool enabled = coordinator_.visible() && !coordinator_.actionInProgress() && coordinator_.request();
  noticeNegative_->setEnabled(enabled);
  noticePositive_->setEnabled(enabled);
}

void TerminalTabPage::closeNotice() {
  // Stops here if the coordinator reports that there is nothing to close.
  if (!coordinator_.beginClose()) return;
  noticeClosed();
}

void TerminalTabPage::noticeClosed() {
  notice_->hide();
  coordinator_.clear();
  refreshNotice();
}

// Puts the held text on the clipboard and, for "Enable", stores the permission. The request is
// claimed first, so a second click finds none, and finish() has to release it again.
bridge::Future<void> TerminalTabPage::positiveAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) return bridge::Future<void>::ready({});
  const auto finish = [this](bool written) {
    coordinator_.releaseAction();
    if (written) closeNotice();
  };
  bool written = false;
  // "Enable" stores "Y" once the payload is on the clipboard; the answer
  // counts as written only when that is stored too.
  std::optional<bridge::Future<void>> store;
  try {
    std::function<void()> onAllowed;
    if (request->canDecline) {
      onAllowed = [this, &store] {
        // The variable is captured by reference, so this callback has to run before the function
        // returns.
        store = ctx_.bridge().mainSetLocalOption(kClipboardOption, QStringLiteral("Y"));
      };
    }
    const TerminalTabSource source = request->source;
    // The check runs once more right at the write, and the text is refused if the terminal may no
    // longer write.
    written = completeTerminalClipboardWrite(
        ctx_.clipboard(), [this, source] { return canWriteTerminalClipboard(source); }, request->payload,
        onAllowed);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Failed to complete terminal clipboard write: {}",
               e.what());
    written = false;
  }
  // No store means that nothing had to be saved or that the write did not happen, so the result is
  // final already.
  if (!written || !store) {
    finish(written);
    return bridge::Future<void>::ready({});
  }
  bridge::Promise<void> p;
  auto out = p.future();
  std::weak_ptr<bool> alive = alive_;
  store->then([this, alive, finish, p](bridge::Outcome<void> r) mutable {
    if (!alive.expired()) {
      if (!r) {
        ZLOG_DEBUG(kTerminalWindowLog, "[TerminalTabPage] Failed to complete terminal clipboard write: {}",
                   str(r.error().toString()));
      }
      // If saving failed, the action is released but the notice stays, and the user can try again.
      finish(static_cast<bool>(r));
    }
    // Settled even when the page has gone, so a waiting caller is not left hanging.
    p.settle({});
  });
  return out;
}

bridge::Future<void> TerminalTabPage::negativeAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) return bridge::Future<void>::ready({});
  // "Dismiss" closes the notice and stores nothing, so a later write can ask again.
  if (!request->canDecline) {
    coordinator_.releaseAction();
    closeNotice();
    return bridge::Future<void>::ready({});
  }
  bridge::Promise<void> p;
  auto out = p.future();
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge()
      .mainSetLocalOption(kClipboardOption, QStringLiteral("N"))
      .then([this, alive, p](bridge::Outcome<void> r) mutable {
        if (!alive.expired()) {
          if (!r) {
            ZLOG_DEBUG(kTerminalWindowLog,
                       "[TerminalTabPage] Failed to save terminal clipboard permission: {}",
                       str(r.error().toString()));
            // The choice was not saved, so the notice stays open with its buttons active.
            coordinator_.releaseAction();
          } else {
            coordinator_.releaseAction();
            closeNotice();
          }
        }
        p.settle({});
      });
  return out;
}

void TerminalTabPage::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  if (notice_ && notice_->isVisible()) {
    // At most 640 wide, with at least 12 on both sides. A page 1000 wide gives 640 at x = 180, one
    // 500 wide gives 476 at x = 12.
    const int w = std::min(width() - 24, 640);
    const int h = notice_->sizeHint().height();
    notice_->setGeometry((width() - w) / 2, kTitleBarHeight + 8, w, h);
  }
}

}  // namespace ui
