/*
 * Builds the tab pages of the session windows and of the main window. A session page owns one
 * session object per peer and lends the current one to a black-backed view, which repaints on
 * image, cursor and canvas changes; closing a tab points the view elsewhere before the session is
 * let go. The main page keeps its keys, pages and selection in a shared tab object that is also in
 * the window's registry, so a clear made through that interface comes back to the page as a
 * callback. Changes of tab or selection end in one routine that sets which child is visible.
 */
#include "ui/stubs/pages.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/first_frame.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_image_paint.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/windows/tab_window_events.hpp"

namespace ui {

namespace {

// The remote screen of the page's current session: its frame image at the
// canvas's offset and scale, and the remote cursor's picture at its place.
// Repaints when the image, the cursor or the canvas changes.
class SessionRemoteView final : public QWidget {
 public:
  explicit SessionRemoteView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remoteView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Tells Qt not to erase the background first, so paintEvent has to cover the whole rectangle
    // itself; its black fill does that even without a session or an image.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  ~SessionRemoteView() override { releaseCanvas(); }
  // Switches the view to another session, or to none with null. The old subscriptions and canvas
  // callback go first, so the previous session no longer repaints or measures through this view.
  void showSession(FFI* ffi) {
    subscriptions_.clear();
    releaseCanvas();
    ffi_ = ffi;
    if (ffi_ != nullptr) {
      shownSession_ = ffi_->weak();
      // The canvas lies in this view's window: its offset and scale follow
      // the window's size.
      ffi_->canvasModel->windowMetrics = [view = QPointer<QWidget>(this)] {
        // The callback sits in the canvas model, which can outlive this view; the QPointer turns
        // null then and default metrics are returned.
        if (view == nullptr) return CanvasWindowMetrics{};
        const QWidget* w = view->window();
        return CanvasWindowMetrics{QSizeF(w->size()), w->devicePixelRatioF()};
      };
      static_cast<void>(ffi_->canvasModel->updateViewStyle(false));
      subscriptions_.push_back(ffi_->imageModel->listen([this] { update(); }));
      subscriptions_.push_back(ffi_->cursorModel->listen([this] { update(); }));
      subscriptions_.push_back(ffi_->canvasModel->listen([this] { update(); }));
    }
    // True from the moment a session is shown until paintEvent has drawn its first image; false
    // when there is no session.
    setProperty(app::kFirstFramePendingProperty, ffi_ != nullptr);
    update();
  }
  FFI* session() const { return ffi_; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (ffi_ != nullptr) static_cast<void>(ffi_->canvasModel->updateViewStyle(false));
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (ffi_ == nullptr) return;
    const CanvasModel& canvas = *ffi_->canvasModel;
    // A scale of zero or less counts as 1.0, since the image offsets below are divided by it.
    const double scale = canvas.scale() > 0 ? canvas.scale() : 1.0;
    if (const QImage* image = ffi_->imageModel->image()) {
      // The image offset is passed divided by the scale, while the cursor below is placed directly
      // in view coordinates. With canvas x 100 and scale 0.5, the image gets 200; a cursor at x
      // 504 with display origin 0 and hotspot 4 lands at 500 * 0.5 + 100 = 350.
      paintRemoteImage(painter, *image, canvas.x() / scale, canvas.y() / scale, scale);
      if (property(app::kFirstFramePendingProperty).toBool())
        setProperty(app::kFirstFramePendingProperty, false);
    }
    CursorModel& cursor = *ffi_->cursorModel;
    if (const QImage* picture = cursor.image(); picture != nullptr && !picture->isNull()) {
      const QPointF at((cursor.x() - cursor.displayOriginX() - cursor.hotx()) * scale + canvas.x(),
                       (cursor.y() - cursor.displayOriginY() - cursor.hoty()) * scale + canvas.y());
      painter.drawImage(QRectF(at, QSizeF(picture->width() * scale, picture->height() * scale)), *picture);
    }
  }

 private:
  // The shown session's canvas stops asking this view for its window.
  void releaseCanvas() {
    // Works through the weak pointer, so a session that is already gone is skipped.
    if (auto shown = shownSession_.lock(); shown && shown->canvasModel)
      shown->canvasModel->windowMetrics = nullptr;
    shownSession_.reset();
  }

  // Borrowed from the page's session map. showSession must replace it before that entry is erased,
  // as closeTab does.
  FFI* ffi_ = nullptr;
  std::weak_ptr<FFI> shownSession_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace

SessionTabPage::SessionTabPage(WindowContext& ctx, int windowType, const Json& params, QWidget* parent)
    : QWidget(parent), ctx_(ctx), windowType_(windowType) {
  setObjectName(QStringLiteral("sessionTabPage"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QLabel(this);
  tabs_->setObjectName(QStringLiteral("peerTabs"));
  // Shows peer IDs literally; QLabel's automatic format detection could render markup-like text as
  // rich text.
  tabs_->setTextFormat(Qt::PlainText);
  layout->addWidget(tabs_);
  auto* view = new SessionRemoteView(this);
  remoteView_ = view;
  layout->addWidget(view, 1);
  // Without an "id" in the argument the page starts with no tabs.
  if (auto id = jsonText(params, "id")) addTab(QString::fromStdString(*id), params);
}

SessionTabPage::~SessionTabPage() {
  // Loops over a copy because closeTab removes entries from peers_. The label and the view still
  // exist here, as QWidget deletes its children only after this body.
  for (const QString& peer : QStringList(peers_)) closeTab(peer, true);
}

// Creates and starts a session only for a peer without a tab. For a peer that has one, `params` is
// not read and its existing session is shown.
void SessionTabPage::addTab(const QString& peerId, const Json& params) {
  if (!peers_.contains(peerId)) {
    std::optional<bridge::SessionId> sessionId;
    if (auto text = jsonText(params, "session_id"))
      sessionId = bridge::SessionId::fromText(QString::fromStdString(*text));
    auto ffi = std::make_shared<FFI>(ctx_, sessionId);
    initSharedStates(ctx_, peerId);
    ConnectionTypeState::init(ctx_, peerId);
    SessionStartOptions o;
    // At most one of these four flags is set; window type 1 sets none of them.
    o.isFileTransfer = windowType_ == 2;
    o.isViewCamera = windowType_ == 3;
    o.isPortForward = windowType_ == 4;
    o.isTerminal = windowType_ == 5;
    o.isRdp = jsonBool(params, "isRDP").value_or(false);
    o.forceRelay = jsonBool(params, "forceRelay").value_or(false);
    o.isSharedPassword = jsonBool(params, "isSharedPassword").value_or(false);
    if (auto pw = jsonText(params, "password")) o.password = QString::fromStdString(*pw);
    if (auto sw = jsonText(params, "switch_uuid")) o.switchUuid = QString::fromStdString(*sw);
    if (auto token = jsonText(params, "connToken")) o.connToken = QString::fromStdString(*token);
    if (auto from = jsonInteger(params, "tab_window_id")) o.tabWindowId = static_cast<int>(*from);
    if (auto display = jsonInteger(params, "display")) o.display = static_cast<int>(*display);
    // The contains check has to come before the lookup: operator[] on a const JSON object is
    // undefined for a missing key. Entries that are not integers are skipped, so [0, "1", 2] gives
    // {0, 2}; without an array the option keeps its default.
    if (params.is_object() && params.contains("displays") && params["displays"].is_array()) {
      std::vector<int> displays;
      for (const auto& d : params["displays"]) {
        if (d.is_number_integer()) displays.push_back(d.get<int>());
      }
      o.displays = std::move(displays);
    }
    ffi->start(peerId, o);
    // Must come before the move into the map, which leaves `ffi` empty.
    if (windowType_ == 1 || windowType_ == 3) ffi->ffiModel->updateEventListener(ffi->sessionId, peerId);
    // The map now owns the session. The entry has to exist before showSession, which gets its
    // pointer by looking the peer up.
    sessions_[peerId] = std::move(ffi);
  }
  // The page shows the session of its last tab.
  static_cast<SessionRemoteView*>(remoteView_)->showSession(session(peerId));
  peers_.append(peerId);
  refresh();
}

void SessionTabPage::addTab(const QString& peerId) { addTab(peerId, Json::object()); }

// The pointer is borrowed: holding it past the closing of the tab is not covered by the map's
// ownership.
FFI* SessionTabPage::session(const QString& peerId) const {
  auto it = sessions_.find(peerId);
  return it == sessions_.end() ? nullptr : it->second.get();
}

Json SessionTabPage::cachedSessionData(const Json& argument) {
  // The argument is JSON text inside a JSON string, such as "{\"id\":\"123\",\"close\":true}".
  // Other types, text that does not parse to an object, a missing id and an unknown peer all
  // answer null.
  if (!argument.is_string()) return nullptr;
  auto parsed = readJson(argument.get<std::string>(), 1 << 20);
  if (!parsed || !parsed.value().is_object()) return nullptr;
  const auto peer = jsonText(parsed.value(), "id");
  if (!peer) return nullptr;
  const QString peerId = QString::fromStdString(*peer);
  FFI* ffi = session(peerId);
  if (ffi == nullptr) return nullptr;
  // Copied out before closeTab, which gives up the map's ownership of `ffi`. The answer is a JSON
  // string, not an object.
  const Json answer = ffi->ffiModel->cachedPeerData.toString().toStdString();
  if (jsonBool(parsed.value(), "close").value_or(false)) closeTab(peerId, false);
  return answer;
}

void SessionTabPage::closeTab(const QString& peerId, bool closeSession) {
  // Removed first so that peers_.back() below names a remaining tab. With tabs a, b, c, closing c
  // shows b, while closing a leaves c on screen.
  peers_.removeAll(peerId);
  auto* view = static_cast<SessionRemoteView*>(remoteView_);
  if (view != nullptr && view->session() == session(peerId)) {
    view->showSession(peers_.isEmpty() ? nullptr : session(peers_.back()));
  }
  auto it = sessions_.find(peerId);
  if (it != sessions_.end()) {
    // Taken out of the map before the erase, so the object survives to run close; the
    // continuation's copy then holds it.
    std::shared_ptr<FFI> ffi = std::move(it->second);
    sessions_.erase(it);
    // The object lives until its close is done.
    ffi->close(closeSession).then([ffi](bridge::Outcome<void>) {});
    removeSharedStates(ctx_, peerId);
    ConnectionTypeState::remove(ctx_, peerId);
  }
  if (tabs_ != nullptr) refresh();
}

void SessionTabPage::clear() {
  for (const QString& peer : QStringList(peers_)) closeTab(peer, true);
  peers_.clear();
  refresh();
}

void SessionTabPage::refresh() { tabs_->setText(peers_.join(u'\n')); }

// The tabs of the main window's tab page: keys with their pages and the
// selection, kept as the tab controller keeps them (a fresh one selects 0).
class MainTabPage::Tabs final : public TabHost {
 public:
  int count() const override { return static_cast<int>(keys.size()); }
  int selected() const override { return current; }
  // The pages stay children of the tab page, hidden, until it goes.
  void clear() override {
    keys.clear();
    pages.clear();
    current = 0;
    // Reaches the page's showSelected, which hides the pages that are no longer listed.
    if (onChange) onChange();
  }
  void rebuild() override {
    for (const QPointer<QWidget>& page : pages) {
      if (page) page->update();
    }
  }

  QStringList keys;
  // Runs parallel to `keys`: index i is the same tab in both, so they must be changed together. An
  // entry is null for a missing home page or a deleted widget.
  QList<QPointer<QWidget>> pages;
  int current = 0;
  std::function<void()> onChange;
};

namespace {
const QString kHomeTab = QStringLiteral("Home");
const QString kSettingsTab = QStringLiteral("Settings");
}  // namespace

MainTabPage::MainTabPage(WindowContext& ctx, QWidget* home, QWidget* parent)
    : QWidget(parent), ctx_(ctx), tabs_(std::make_shared<Tabs>()) {
  setObjectName(QStringLiteral("mainTabPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (home != nullptr) {
    home->setParent(this);
    layout->addWidget(home);
  }
  tabs_->keys = {kHomeTab};
  // A null `home` still takes a slot, keeping pages aligned with keys.
  tabs_->pages = {home};
  tabs_->onChange = [this] { showSelected(); };
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(tabs_));
  showSelected();
}

MainTabPage::~MainTabPage() {
  // The callback captures this page, and the registry may still share the tabs, so it is cut
  // before the page goes.
  tabs_->onChange = nullptr;
  // Another page may have registered its tabs since.
  if (ctx_.registry().tryFind<TabHost>(QString()) == tabs_.get()) ctx_.registry().remove<TabHost>(QString());
}

void MainTabPage::openSettings() {
  if (!selectTab(kSettingsTab)) {
    auto* settings = emptyPage(QStringLiteral("settingsPage"), this);
    layout()->addWidget(settings);
    tabs_->keys.append(kSettingsTab);
    tabs_->pages.append(settings);
    // Index of the tab just appended: Home plus Settings counts 2, so 1 is selected.
    tabs_->current = tabs_->count() - 1;
  }
  showSelected();
}

bool MainTabPage::selectTab(const QString& key) {
  const auto index = tabs_->keys.indexOf(key);
  if (index < 0) return false;
  tabs_->current = static_cast<int>(index);
  showSelected();
  return true;
}

void MainTabPage::closeSettings() {
  const auto index = tabs_->keys.indexOf(kSettingsTab);
  if (index < 0) return;
  // The widget remains a child until the deferred delete is processed; showSelected hides it in
  // the meantime.
  if (QWidget* page = tabs_->pages[index]) page->deleteLater();
  tabs_->keys.removeAt(index);
  tabs_->pages.removeAt(index);
  // The Settings tab is the last one: the selection moves one back.
  tabs_->current = std::max(0, tabs_->current - 1);
  showSelected();
}

QStringList MainTabPage::tabKeys() const { return tabs_->keys; }

QString MainTabPage::selectedKey() const {
  // After a clear, current is 0 and so is the count, which gives the empty key instead of an
  // out-of-range read.
  return tabs_->current < tabs_->count() ? tabs_->keys[tabs_->current] : QString();
}

TabHost& MainTabPage::tabs() { return *tabs_; }

void MainTabPage::showSelected() {
  for (int i = 0; i < tabs_->pages.size(); ++i) {
    if (QWidget* page = tabs_->pages[i]) page->setVisible(i == tabs_->current);
  }
  // Direct children only, so widgets nested inside a page keep their own visibility. After a clear
  // no page is listed and this hides them all.
  for (QWidget* page : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!tabs_->pages.contains(page)) page->hide();  // a page of a removed tab
  }
}

QWidget* emptyPage(const QString& objectName, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(objectName);
  return page;
}

}  // namespace ui
