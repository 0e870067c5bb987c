/*
 * Builds the window that shows the connections to this machine: a waiting view while there are
 * none, otherwise a tab frame with a card per client beside a log or chat page. DesktopServerPage
 * takes the window-global FFI from the registry and hooks into its server model and tab
 * controller, whose notifications lead to refresh. Cards keep a client's id and look the client up
 * each time. Their buttons pass checkClickTime before they reach the bridge or the models. Work
 * that can outlast a widget checks a weak or guarded pointer first. Closing goes through
 * closeWindow, then onWindowClose.
 */
#include "ui/windows/server_page.hpp"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QApplication>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QMouseEvent>
#include <QShowEvent>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QPushButton>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "app/window_manager.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/chat_model.hpp"
#include "ui/views/chat_page.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/cm_page_rules.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/session_messages.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/small_views.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/platform/app_lifecycle.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/close_confirm.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {

namespace {

const zyk_common::log::Target kServerPageLog{"ui::windows"};

const QColor kCmRed(0xD7, 0x19, 0x20);
const QColor kCmGrey(0x61, 0x61, 0x61);
const QColor kCmDark(0x1C, 0x1C, 0x1E);

QString cmTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }

// An asset beside the program, drawn at `size` in `color` (none: as drawn).
QPixmap cmIcon(const QString& asset, int size, std::optional<QColor> color = std::nullopt, bool turned = false) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QDir(QCoreApplication::applicationDirPath()).filePath(asset));
  // A missing or unreadable asset gives a transparent pixmap of the asked size, so callers need no
  // check and the layout keeps its space.
  if (!renderer.isValid()) return pixmap;
  QPainter p(&pixmap);
  if (turned) {
    // Turning by 180 degrees about the origin throws the picture into negative coordinates; moving
    // the origin to (size, size) first brings it back into the pixmap.
    p.translate(size, size);
    p.rotate(180);
  }
  renderer.render(&p, QRectF(0, 0, size, size));
  if (color) {
    // The reset undoes the turn so that the fill covers the pixmap's own rectangle. SourceIn keeps
    // the alpha already drawn and replaces the colour, which makes the drawing one flat tint.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), *color);
  }
  return pixmap;
}

QLabel* cmPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // A QLabel left to itself detects rich text, so a name with tags in it would be rendered as
  // markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// One line: line breaks shown as blanks, cut with an ellipsis to the width.
class CmElidedLabel final : public QLabel {
 public:
  explicit CmElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMinimumWidth(1);
    // An ignored size hint and a minimum of one pixel let the layout squeeze the label; with the
    // usual policy a long name would push the width out instead of being cut.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  void setFullText(const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // U+2028 and U+2029 are Unicode's line and paragraph separators and would break the line like
    // the others. The tooltip gets the text with its breaks.
    flat.replace(QChar(0x2028), QLatin1Char(' ')).replace(QChar(0x2029), QLatin1Char(' '));
    full_ = flat;
    setToolTip(plainTooltip(text));
    updateText();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    updateText();
  }

 private:
  // Cuts from full_ and not from the text shown, so a label that grows again gets back the part it
  // had lost.
  void updateText() { setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(1, width()))); }
  QString full_;
};

bool cmIsFileClient(const Client& c) { return c.type() == ClientType::file; }

}  // namespace

// ---- Header ----

class CmHeader final : public QWidget {
 public:
  CmHeader(WindowContext& ctx, std::shared_ptr<FFI> ffi, int id, QWidget* parent)
      : QWidget(parent), ctx_(ctx), ffi_(std::move(ffi)), id_(id) {
    setObjectName(QStringLiteral("cmHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 6);
    row->setSpacing(10);
    avatar_ = new QLabel(this);
    avatar_->setObjectName(QStringLiteral("cmAvatar"));
    avatar_->setFixedSize(70, 70);
    row->addWidget(avatar_, 0, Qt::AlignTop);
    auto* col = new QVBoxLayout();
    col->setSpacing(2);
    name_ = new CmElidedLabel(this);
    name_->setObjectName(QStringLiteral("cmName"));
    QFont bold = name_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    name_->setFont(bold);
    peer_ = new CmElidedLabel(this);
    peer_->setObjectName(QStringLiteral("cmPeerId"));
    kinds_ = new QLabel(this);
    kinds_->setObjectName(QStringLiteral("cmKindLines"));
    kinds_->setTextFormat(Qt::PlainText);
    kinds_->setWordWrap(true);
    status_ = cmPlainLabel(QString(), this);
    status_->setObjectName(QStringLiteral("cmStatus"));
    col->addWidget(name_);
    col->addWidget(peer_);
    col->addWidget(kinds_);
    col->addWidget(status_);
    col->addStretch(1);
    row->addLayout(col, 1);
    side_ = new QPushButton(this);
    side_->setObjectName(QStringLiteral("cmSideButton"));
    side_->setFlat(true);
    side_->setFixedSize(32, 32);
    side_->setIconSize(QSize(24, 24));
    row->addWidget(side_, 0, Qt::AlignTop);
    QObject::connect(side_, &QPushButton::clicked, this, [this] { onSide(); });
    // The counter gets a lookup and not a client, so it sees the current object for this id, or
    // null once the client is gone.
    counter_ = std::make_unique<CmConnectedCounter>(ctx_.timers(), [this] { return client(); });
    counterSub_ = counter_->connectedSeconds.listen([this] { refresh(); });
  }

  // Searches at each call, because the model's list may change between two calls. Null means that
  // the client has left the list; refresh and onSide then do nothing.
  std::shared_ptr<Client> client() const {
    for (const auto& c : ffi_->serverModel->clients) {
      if (c->id == id_) return c;
    }
    return nullptr;
  }
  int64_t seconds() const { return counter_->connectedSeconds.get(); }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    // The icon follows the theme's text colour.
    if (event->type() == QEvent::PaletteChange) {
      // Forgetting the icon's name makes refresh draw it again; with the same name it would keep
      // the pixmap in the old colour.
      sideIcon_.clear();
      refresh();
    }
  }

 public:

  void refresh() {
    auto c = client();
    if (!c) return;
    const auto lines = cmHeaderLines(ctx_, *c, counter_->connectedSeconds.get());
    name_->setFullText(lines.name);
    peer_->setFullText(lines.peerLine);
    kinds_->setText(lines.kindLines.join(QLatin1Char('\n')));
    kinds_->setVisible(!lines.kindLines.isEmpty());
    status_->setText(lines.status);
    side_->setVisible(lines.sideButton);
    // The icon is rendered only when its asset changes, as refresh also runs for the seconds
    // counter. It is drawn at 48 for an icon size of 24, which leaves detail for high-density
    // screens.
    if (lines.sideButton && lines.sideIcon != sideIcon_) {
      sideIcon_ = lines.sideIcon;
      side_->setIcon(QIcon(cmIcon(sideIcon_, 48, palette().color(QPalette::WindowText))));
    }
    // The picture is made again only when the data or the name changes; the name counts because
    // the fallback takes its colour and initial from it. The null test covers the first call, when
    // both remembered strings may equal a client's empty ones.
    if (c->avatar != avatarText_ || c->name != avatarName_ || avatar_->pixmap().isNull()) {
      avatarText_ = c->avatar;
      avatarName_ = c->name;
      avatar_->setPixmap(avatarPixmap(*c));
    }
  }

 private:
  // Clips to rounded corners first, so that the picture and the fallback get the same shape. An
  // avatar that is not a data:image/ text, or does not decode, gives the name's initial on the
  // colour str2color picks for it.
  QPixmap avatarPixmap(const Client& c) const {
    QPixmap pixmap(70, 70);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 70, 70), 15, 15);
    p.setClipPath(clip);
    // Only an embedded picture, through the bounded decoder; nothing fetched.
    const QImage picture = c.avatar.startsWith(QStringLiteral("data:image/")) ? decodeAvatar(c.avatar) : QImage();
    if (!picture.isNull()) {
      p.drawImage(QRectF(0, 0, 70, 70), picture);
      return pixmap;
    }
    p.fillRect(QRectF(0, 0, 70, 70), str2color(c.name));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(36);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 70, 70), Qt::AlignCenter, cmInitial(c.name));
    return pixmap;
  }

  void onSide() {
    auto c = client();
    if (!c) return;
    const bool file = cmIsFileClient(*c);
    const MessageKey key{c->peerId, c->id};
    // The callback gets copies and a weak FFI, so it touches neither this header nor the client
    // and does nothing once the session object is gone.
    std::weak_ptr<FFI> weak = ffi_;
    checkClickTime(ctx_, c->id, [weak, file, key] {
      auto ffi = weak.lock();
      if (!ffi) return;
      if (file) {
        static_cast<void>(ffi->chatModel.toggleCMFilePage());
      } else {
        static_cast<void>(ffi->chatModel.toggleCMChatPage(key));
      }
    });
  }

  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  int id_;
  QLabel* avatar_;
  CmElidedLabel* name_;
  CmElidedLabel* peer_;
  QLabel* kinds_;
  QLabel* status_;
  QPushButton* side_;
  QString sideIcon_;
  QString avatarText_;
  QString avatarName_;
  std::unique_ptr<CmConnectedCounter> counter_;
  Subscription counterSub_;
};

// ---- Permission board ----

class PermissionTileView final : public QAbstractButton {
 public:
  PermissionTileView(WindowContext& ctx, PermissionTile tile, QWidget* parent)
      : QAbstractButton(parent), ctx_(ctx), tile_(std::move(tile)) {
    setFixedSize(48, 48);
    setCursor(tile_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setObjectName(QStringLiteral("cmTile_") + tile_.name);
    setToolTip(plainTooltip(permissionTooltip(ctx_, tile_)));
  }
  const PermissionTile& tile() const { return tile_; }
  // The same permission with its new state.
  void setTile(PermissionTile tile) {
    tile_ = std::move(tile);
    setCursor(tile_.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(plainTooltip(permissionTooltip(ctx_, tile_)));
    update();
  }

 protected:
  bool event(QEvent* e) override {
    // The tooltip shows at once, not after the style's delay.
    if (e->type() == QEvent::Enter) QToolTip::showText(mapToGlobal(QPoint(0, height())), toolTip(), this);
    return QAbstractButton::event(e);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = kCmGrey;
    // Grey means withdrawn and everything else is red; one that is granted but fixed is red at an
    // opacity of 0.6.
    if (tile_.look() != TileLook::withdrawn) fill = kCmRed;
    if (tile_.look() == TileLook::grantedFixed) fill.setAlphaF(0.6);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
    p.drawPixmap(QRect(12, 12, 24, 24), cmIcon(tile_.icon, 48, QColor(Qt::white)));
  }

 private:
  WindowContext& ctx_;
  PermissionTile tile_;
};

// Holds the permission tiles in a grid and asks the server model for a switch when one is clicked.
// A click does not alter the tile itself; its look changes when setTiles brings the new state.
class PrivilegeBoard final : public QFrame {
 public:
  PrivilegeBoard(WindowContext& ctx, std::shared_ptr<FFI> ffi, int id, const std::vector<PermissionTile>& tiles,
                 QWidget* parent)
      : QFrame(parent), ctx_(ctx), ffi_(std::move(ffi)), id_(id) {
    setObjectName(QStringLiteral("cmPrivilegeBoard"));
    setFixedHeight(160);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 8, 12, 8);
    auto* title = cmPlainLabel(cmTr(ctx_, "Permissions"), this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    col->addWidget(title);
    grid_ = new QGridLayout();
    grid_->setSpacing(8);
    col->addLayout(grid_);
    col->addStretch(1);
    setTiles(tiles);
  }
  std::vector<QString> names() const {
    std::vector<QString> out;
    for (auto* t : tiles_) out.push_back(t->tile().name);
    return out;
  }
  // The same permissions in the same order update their tiles in place;
  // any other list builds the tiles anew.
  void setTiles(const std::vector<PermissionTile>& tiles) {
    // Names are compared in order. std::equal reads as many entries of tiles_ as tiles has, so the
    // size test has to come first.
    const bool same = tiles.size() == tiles_.size() &&
                      std::equal(tiles.begin(), tiles.end(), tiles_.begin(),
                                 [](const PermissionTile& t, const PermissionTileView* v) { return t.name == v->tile().name; });
    if (same) {
      for (std::size_t i = 0; i < tiles.size(); ++i) tiles_[i]->setTile(tiles[i]);
      return;
    }
    // Deleting a tile also takes it out of the grid, since a layout drops a widget that is
    // destroyed.
    for (auto* t : tiles_) delete t;
    tiles_.clear();
    int i = 0;
    for (const auto& tile : tiles) {
      auto* view = new PermissionTileView(ctx_, tile, this);
      // Four to a row: tile 5 goes to row 5 / 4 = 1 and column 5 % 4 = 1.
      grid_->addWidget(view, i / 4, i % 4, Qt::AlignLeft);
      ++i;
      tiles_.push_back(view);
      // The tile's state at the tap decides.
      QObject::connect(view, &QAbstractButton::clicked, this, [this, view] {
        const PermissionTile& now = view->tile();
        if (!now.enabled) return;
        std::weak_ptr<FFI> weak = ffi_;
        const int id = id_;
        // The name and value are copied at the click, so a later setTile cannot alter what is
        // asked for: the opposite of the value seen then.
        checkClickTime(ctx_, id, [weak, id, name = now.name, value = now.value] {
          if (auto ffi = weak.lock()) static_cast<void>(ffi->serverModel->switchPermission(id, name, !value));
        });
      });
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(QRectF(rect()).adjusted(6, 2, -6, -2), 10, 10);
  }

 private:
  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  int id_;
  QGridLayout* grid_;
  std::vector<PermissionTileView*> tiles_;
};

// ---- Control panel ----

// A panel button that knows where it was last pressed: a menu it opens
// stands at the press (under the button when pressed from the keyboard).
class CmPressButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QPoint pressedAt() const { return pressedAt_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // Stored before the base class runs, because that call emits pressed, and the panel's handler
    // for it reads the position.
    pressedAt_ = event->globalPosition().toPoint();
    QPushButton::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    pressedAt_ = mapToGlobal(QPoint(0, height()));
    QPushButton::keyPressEvent(event);
  }

 private:
  QPoint pressedAt_;
};

// Turns a CmButtonSet into rows of buttons and a click into the matching bridge or model call. The
// click callbacks hold the panel by QPointer, since it may be gone when they run.
class CmControlPanel final : public QWidget {
 public:
  CmControlPanel(WindowContext& ctx, std::shared_ptr<FFI> ffi, int id, QWidget* parent)
      : QWidget(parent), ctx_(ctx), ffi_(std::move(ffi)), id_(id) {
    setObjectName(QStringLiteral("cmControlPanel"));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(10, 4, 10, 10);
    col_->setSpacing(6);
  }

  void setSet(const CmButtonSet& set) {
    // Only a changed set rebuilds the buttons; otherwise each refresh would delete them, even one
    // being pressed. built_ lets the first set through when it equals the default set_.
    if (built_ && set.kind == set_.kind && set.rows == set_.rows) return;
    built_ = true;
    set_ = set;
    // takeAt hands over the item but does not delete its widget. A row is a nested layout whose
    // buttons are children of the panel, and they would stay on screen if just the layout went.
    while (auto* item = col_->takeAt(0)) {
      if (auto* l = item->layout()) {
        while (auto* inner = l->takeAt(0)) {
          delete inner->widget();
          delete inner;
        }
      }
      delete item->widget();
      delete item;
    }
    for (const auto& row : set.rows) {
      auto* line = new QHBoxLayout();
      line->setSpacing(6);
      for (CmButton b : row) line->addWidget(makeButton(b));
      col_->addLayout(line);
    }
  }
  const CmButtonSet& set() const { return set_; }
  // Looks the button up by the object name makeButton gave it; null when the shown set has no such
  // button.
  QPushButton* button(CmButton b) const {
    return findChild<QPushButton*>(QStringLiteral("cmButton_") + QString::number(static_cast<int>(b)));
  }

 private:
  QPushButton* makeButton(CmButton b) {
    auto* button = new CmPressButton(cmTr(ctx_, cmButtonTextKey(b).toUtf8().constData()), this);
    button->setObjectName(QStringLiteral("cmButton_") + QString::number(static_cast<int>(b)));
    button->setFixedHeight(28);
    const bool outlined = cmButtonOutlined(b);
    const QColor fill = b == CmButton::disconnect || b == CmButton::stopVoiceCall || b == CmButton::dismissCall
                            ? kCmRed
                            : QColor(0x00, 0x71, 0xFF);
    button->setStyleSheet(outlined ? QStringLiteral("QPushButton{background:white;color:black;border:1px solid #bbb;"
                                                    "border-radius:4px;padding:0 10px;}")
                                   : QStringLiteral("QPushButton{background:%1;color:white;border:none;"
                                                    "border-radius:4px;padding:0 10px;}")
                                         .arg(fill.name()));
    if (const QString tip = cmButtonTooltipKey(b); !tip.isEmpty()) {
      button->setToolTip(plainTooltip(cmTr(ctx_, tip.toUtf8().constData())));
    }
    if (b == CmButton::audioInput) {
      // The audio button acts on pressed and not on clicked, and reads the position at once,
      // before another press can replace it.
      QObject::connect(button, &QPushButton::pressed, this, [this, button] {
        const QPoint at = button->pressedAt();
        QPointer<CmControlPanel> self(this);
        checkClickTime(ctx_, id_, [self, at] {
          if (self) self->showAudioMenu(at);
        });
      });
      return button;
    }
    QObject::connect(button, &QPushButton::clicked, this, [this, b] {
      QPointer<CmControlPanel> self(this);
      checkClickTime(ctx_, id_, [self, b] {
        if (self) self->act(b);
      });
    });
    return button;
  }

  std::shared_ptr<Client> client() const {
    for (const auto& c : ffi_->serverModel->clients) {
      if (c->id == id_) return c;
    }
    return nullptr;
  }

  void minimizeWindow() { windowManager(ctx_).minimize(); }

  void handleElevate() {
    ffi_->serverModel->setShowElevation(false);
    static_cast<void>(ctx_.bridge().cmElevatePortable(id_));
  }

  void act(CmButton b) {
    auto& bridge = ctx_.bridge();
    switch (b) {
      case CmButton::acceptAndElevate:
      case CmButton::accept:
        // Both accepting buttons come here, so the login answer is sent before elevation is asked
        // for. A client that has left the list gets no answer, but the steps after it still run.
        if (auto c = client()) ffi_->serverModel->sendLoginResponse(c, true);
        if (b == CmButton::acceptAndElevate) handleElevate();
        minimizeWindow();
        break;
      case CmButton::elevate:
        handleElevate();
        minimizeWindow();
        break;
      case CmButton::cancel:
      case CmButton::disconnect:
        static_cast<void>(bridge.cmCloseConnection(id_));
        break;
      case CmButton::stopVoiceCall:
        static_cast<void>(bridge.cmCloseVoiceCall(id_));
        break;
      case CmButton::acceptCall:
        static_cast<void>(bridge.cmHandleIncomingVoiceCall(id_, true));
        break;
      case CmButton::dismissCall:
        static_cast<void>(bridge.cmHandleIncomingVoiceCall(id_, false));
        break;
      case CmButton::switchSides:
        static_cast<void>(bridge.cmSwitchBack(id_));
        break;
      case CmButton::close:
        // Passes the context, the id and a weak alive_ but not the panel, because removing the
        // connection can delete the panel while the coroutine waits.
        spawn(ctx_, "cm handleClose", handleClose(&ctx_, id_, alive_));
        break;
      case CmButton::audioInput:
        break;
    }
  }

  // Removes the disconnected client, asks how many remain and closes the window when the count is
  // 0. A failure of either call is logged and ends it there, with the window left open.
  static Task<void> handleClose(WindowContext* ctx, int id, std::weak_ptr<bool> alive) {
    auto removed = co_await ctx->bridge().cmRemoveDisconnectedConnection(id);
    if (!removed.ok()) {
      ZLOG_DEBUG(kServerPageLog, "cm_remove_disconnected_connection {} failed: {}", id,
                 removed.error().toString().toStdString());
      co_return;
    }
    auto length = co_await ctx->bridge().cmGetClientsLength();
    if (!length.ok()) {
      ZLOG_DEBUG(kServerPageLog, "cm_get_clients_length failed: {}", length.error().toString().toStdString());
      co_return;
    }
    // If the panel is gone the closing is not done here; the page's onRemoved closes the window
    // when its last tab goes.
    if (length.value() != 0 || alive.expired()) co_return;
    // The page registers this handler, so the panel can reach it without a pointer to the page.
    if (auto* page = ctx->registry().tryFind<CmWindowCloseHandler>(QString()); page && page->closeItself) {
      page->closeItself();
    }
  }

  void showAudioMenu(QPoint at) { spawn(ctx_, "cm audio menu", audioMenu(this, at, alive_)); }

  static Task<void> audioMenu(CmControlPanel* self, QPoint at, std::weak_ptr<bool> alive) {
    // Copied out before the first wait, since self may be dead after it; self is used again only
    // behind the alive test.
    WindowContext* ctx = &self->ctx_;
    auto ffi = self->ffi_;
    // Shares the window's AudioInput when one is registered, else makes one for this call; the
    // shared pointer keeps it through the wait and the menu.
    auto audio = ctx->registry().share<AudioInput>(QString());
    if (!audio) audio = std::make_shared<AudioInput>(*ctx);
    auto read = co_await audio->getDevicesInfo(true);
    if (alive.expired() || !read.ok()) co_return;
    const AudioDevicesInfo info = read.value();
    if (info.devices.empty()) {
      if (auto* views = sessionMessageViews(*ctx)) {
        SessionMsgBoxRequest request;
        request.sessionId = ffi->sessionId;
        request.type = QStringLiteral("custom-nocancel-info");
        request.title = QStringLiteral("Prompt");
        request.text = QStringLiteral("no_audio_input_device_tip");
        views->msgBox(ffi->dialogManager(), request);
      }
      co_return;
    }
    QMenu menu(self);
    menu.setObjectName(QStringLiteral("cmAudioMenu"));
    // A window of its own: it does not take the page's palette.
    menu.setPalette(themePalette(shownThemeMode(*ctx)));
    menu.setStyleSheet(QStringLiteral("QMenu::item{height:18px;}"));
    auto* group = new QActionGroup(&menu);
    group->setExclusive(true);
    const QFontMetrics fm(menu.font());
    for (const QString& name : info.devices) {
      // Cut to 220 pixels first and escaped after, because cutting later could split a doubled &.
      // A single & would mark a mnemonic, so A&B is added as A&&B.
      QString shown = fm.elidedText(name, Qt::ElideRight, 220);
      shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
      QAction* action = menu.addAction(shown);
      action->setCheckable(true);
      action->setChecked(name == info.current);
      // The full name travels as data, as the shown text may be cut or escaped and two long names
      // could look the same.
      action->setData(name);
      group->addAction(action);
    }
    // The whole line is the choice, however it was activated.
    QString chosen;
    bool picked = false;
    // exec runs its own event loop and returns after the choice, so the locals captured by
    // reference are alive when triggered fires.
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction* action) {
      chosen = action->data().toString();
      picked = true;
    });
    menu.exec(at);
    if (!picked || alive.expired()) co_return;
    static_cast<void>(audio->setDevice(chosen, true));
  }

  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  int id_;
  QVBoxLayout* col_;
  CmButtonSet set_;
  bool built_ = false;
  // Owned by the panel alone, so the weak copies expire when the panel is destroyed; the value
  // itself is not read.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- Card ----

class CmCard final : public QWidget {
 public:
  CmCard(WindowContext& ctx, std::shared_ptr<FFI> ffi, int id, std::function<void(int)> firstPaint)
      : QWidget(nullptr), ctx_(ctx), ffi_(std::move(ffi)), id_(id), firstPaint_(std::move(firstPaint)) {
    setObjectName(QStringLiteral("cmCard_") + QString::number(id));
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(0, 0, 0, 0);
    col_->setSpacing(4);
    header_ = new CmHeader(ctx_, ffi_, id_, this);
    col_->addWidget(header_);
    col_->addStretch(1);
    panel_ = new CmControlPanel(ctx_, ffi_, id_, this);
    col_->addWidget(panel_);
    refresh();
  }
  ~CmCard() override { *alive_ = false; }

  int id() const { return id_; }
  CmHeader* header() const { return header_; }
  PrivilegeBoard* board() const { return board_; }
  CmControlPanel* panel() const { return panel_; }

  // Re-reads the client now when shown, else once it shows.
  void refreshWhenShown() {
    // A hidden card only notes that it is out of date and showEvent catches up, so a notification
    // costs no work for cards out of sight.
    if (isVisible()) {
      refresh();
    } else {
      stale_ = true;
    }
  }

  // Re-reads the client in place; the board comes or goes with its tiles.
  void refresh() {
    // Cleared before the client is looked up, so a card whose client has left does not try again
    // at every show.
    stale_ = false;
    auto c = header_->client();
    if (!c) return;
    header_->refresh();
    const auto tiles = permissionTiles(ctx_, *c);
    std::vector<QString> names;
    for (const auto& t : tiles) names.push_back(t.name);
    if (tiles.empty()) {
      // Deleting null does nothing, so a card without a board passes here too. The reset to null
      // lets a later list of tiles build a board again.
      delete board_;
      board_ = nullptr;
    } else if (!board_) {
      board_ = new PrivilegeBoard(ctx_, ffi_, id_, tiles, this);
      // Index 1 puts the board between the header at 0 and the stretch, so the panel stays at the
      // bottom.
      col_->insertWidget(1, board_);
    } else {
      board_->setTiles(tiles);
    }
    panel_->setSet(cmButtonSet(*c, cmPanelInputs(ctx_, *ffi_->serverModel)));
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (stale_) refresh();
  }

  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    if (painted_) return;
    // Set before the timer starts, so repeated paints schedule firstPaint_ once in the card's
    // life.
    painted_ = true;
    // After the first frame: the card's client becomes the current one.
    std::weak_ptr<bool> alive = alive_;
    // The zero timer moves the call out of the painting: making the client current changes models
    // and may rebuild the side page, which must not happen inside a paint event. alive is tested
    // because the card may be deleted before the timer fires.
    ctx_.timers().singleShot(0, [this, alive] {
      if (alive.lock() && *alive.lock() && firstPaint_) firstPaint_(id_);
    });
  }

 private:
  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  int id_;
  std::function<void(int)> firstPaint_;
  QVBoxLayout* col_;
  CmHeader* header_;
  PrivilegeBoard* board_ = nullptr;
  CmControlPanel* panel_;
  bool painted_ = false;
  bool stale_ = false;  // a change came while hidden
  // Here the value counts as well: the destructor sets it to false, and the first-paint callback
  // checks it beside the lock.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- Session bar and recording banner ----

class CmSessionBarView final : public QWidget {
 public:
  CmSessionBarView(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("qorSessionBar"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kCmRed);
    setPalette(pal);
    auto* row = new QHBoxLayout(this);
    // The bar is the window's top row: its left end stays free for the
    // window's own buttons, as the tab frame's title row keeps it.
    row->setContentsMargins(kTitleBarLeftGap, 4, 8, 4);
    row->setSpacing(8);
    shield_ = new QLabel(this);
    shield_->setPixmap(cmIcon(QStringLiteral("assets/shield.svg"), 18, QColor(Qt::white)));
    row->addWidget(shield_);
    row->addStretch(1);
    button_ = new QPushButton(QString::fromUtf16(kEndSessionsText), this);
    button_->setObjectName(QStringLiteral("qorEndSessions"));
    button_->setStyleSheet(
        QStringLiteral("QPushButton{background:white;color:#D71920;font-weight:bold;border:none;"
                       "border-radius:4px;padding:2px 8px;}"));
    row->addWidget(button_);
    // Every connection active at the last build; no click guard.
    QObject::connect(button_, &QPushButton::clicked, this, [this] {
      for (int id : ids_) static_cast<void>(ctx_.bridge().cmCloseConnection(id));
    });
    setFixedHeight(44);
  }
  void set(const std::optional<CmSessionBar>& bar) {
    setVisible(bar.has_value());
    text_ = bar ? bar->text : QString();
    // Painted, not a label: screen readers get the text by this name.
    setAccessibleName(text_);
    // The ids belong to the text shown: the button closes the connections given with the last set,
    // and an empty bar clears them.
    ids_ = bar ? bar->ids : std::vector<int>{};
    update();
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QWidget::paintEvent(event);
    QPainter p(this);
    // The text gets the room between shield and button, less 8 pixels on either side. The maximum
    // with 1 keeps the width positive when the window is too narrow.
    const int left = shield_->geometry().right() + 8;
    const int right = button_->geometry().left() - 8;
    const QRect box(left, 2, std::max(1, right - left), height() - 4);
    QFont f = font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.85));
    p.setFont(f);
    p.setPen(Qt::white);
    // Two lines at most, the second cut with an ellipsis.
    const QFontMetrics fm(f);
    // QTextLayout serves for its line breaking only: it tells where the first line ends, and the
    // lines are then drawn with drawText so that the second can be cut.
    QTextLayout layout(text_, f);
    layout.beginLayout();
    std::vector<QString> lines;
    int start = 0;
    for (int i = 0; i < 2; ++i) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(box.width());
      if (i == 1) {
        // Takes everything from the second line's start to the end of the text, not just that
        // line's part, so the ellipsis appears when a third line would have been needed.
        lines.push_back(fm.elidedText(text_.mid(line.textStart()), Qt::ElideRight, box.width()));
      } else {
        lines.push_back(text_.mid(line.textStart(), line.textLength()).trimmed());
      }
      start = line.textStart() + line.textLength();
    }
    layout.endLayout();
    static_cast<void>(start);
    const int lineHeight = fm.height();
    // Centres the block: the box is 44 - 4 = 40 high, so two lines of 15 start (40 - 30) / 2 = 5
    // below its top.
    int y = box.top() + (box.height() - lineHeight * static_cast<int>(lines.size())) / 2;
    for (const auto& l : lines) {
      p.drawText(QRect(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, l);
      y += lineHeight;
    }
  }

 private:
  WindowContext& ctx_;
  QLabel* shield_;
  QPushButton* button_;
  QString text_;
  std::vector<int> ids_;
};

class CmKayitBarView final : public QWidget {
 public:
  explicit CmKayitBarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qorKayitBar"));
    setFixedHeight(24);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), kCmDark);
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.85));
    p.setFont(f);
    const QString text = QString::fromUtf16(kKayitText);
    const int w = QFontMetrics(f).horizontalAdvance(text);
    // The text ends 10 pixels from the right edge and the dot's centre lies 10 to its left: with a
    // width of 300 and a text of 60, the text starts at 230 and the dot is centred at 220.
    const QRect textRect(width() - 10 - w, 0, w, height());
    p.setPen(kCmRed);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
    p.setPen(Qt::NoPen);
    p.setBrush(kCmRed);
    p.drawEllipse(QPointF(textRect.left() - 10, height() / 2.0), 4, 4);
  }
};

// ---- Side pages ----

// The rows of the shown file-operation log, as a list model: a refresh
// compares the rows it keeps with the log's and tells the view of the rows
// that changed only. A card's lines are made when it is drawn, with words
// translated once for the page's life.
class CmLogModel final : public QAbstractListModel {
 public:
  CmLogModel(WindowContext& ctx, QObject* parent) : QAbstractListModel(parent), words_(ctx) {}

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    switch (role) {
      case Qt::DisplayRole: return rows_[static_cast<std::size_t>(index.row())].path;
      case Qt::ToolTipRole: return plainTooltip(rows_[static_cast<std::size_t>(index.row())].path);
      case kProgressRole: {
        const auto& p = lines(index.row()).progress;
        return p ? QVariant(*p) : QVariant();
      }
      default: return {};
    }
  }

  // Makes the lines on first use and keeps them in the row's slot, which sync empties when the row
  // changes. No bound is checked, so lines_ must be as long as rows_, and the reference is good
  // only until the next sync.
  const CmLogCardLines& lines(int row) const {
    auto& slot = lines_[static_cast<std::size_t>(row)];
    if (!slot) slot = cmLogCardLines(words_, rows_[static_cast<std::size_t>(row)]);
    return *slot;
  }

  // Follows `rows`: rows come or go at the end, changed rows are told as
  // changed, and a row whose card grows or shrinks lays the list out anew.
  void sync(const std::vector<CmFileLog>& rows) {
    const std::size_t old = rows_.size();
    if (rows.size() < old) {
      // Qt wants the first and last row, both inclusive: going from 5 rows to 3 gives 3 and 4.
      // Both vectors shrink between begin and end, so the view never sees them differ in length.
      beginRemoveRows(QModelIndex(), static_cast<int>(rows.size()), static_cast<int>(old) - 1);
      rows_.resize(rows.size());
      lines_.resize(rows.size());
      endRemoveRows();
    }
    bool reshaped = false;
    int runStart = -1;
    // Rows are compared by position up to the shorter of the two lengths; those past it count as
    // removed or inserted.
    const std::size_t common = std::min(old, rows.size());
    for (std::size_t i = 0; i < common; ++i) {
      if (same(rows_[i], rows[i])) {
        // An unchanged row ends a run, and neighbouring changed rows share one signal: with rows
        // 2, 3 and 5 changed, the signals are 2 to 3 and 5 to 5.
        if (runStart >= 0) Q_EMIT dataChanged(index(runStart), index(static_cast<int>(i) - 1), kLineRoles);
        runStart = -1;
        continue;
      }
      // The shapes have to be compared here, before the old row is overwritten.
      reshaped = reshaped || shape(rows_[i]) != shape(rows[i]);
      rows_[i] = rows[i];
      lines_[i].reset();
      if (runStart < 0) runStart = static_cast<int>(i);
    }
    // A run that reaches the last common row has no unchanged row to end it, so it is told here.
    if (runStart >= 0) Q_EMIT dataChanged(index(runStart), index(static_cast<int>(common) - 1), kLineRoles);
    if (rows.size() > old) {
      beginInsertRows(QModelIndex(), static_cast<int>(old), static_cast<int>(rows.size()) - 1);
      rows_.insert(rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(old), rows.end());
      lines_.resize(rows.size());
      endInsertRows();
    }
    if (reshaped) {
      // Makes the view measure its rows again; it comes last, when all rows and slots are in
      // place.
      Q_EMIT layoutAboutToBeChanged();
      Q_EMIT layoutChanged();
    }
  }

  static constexpr int kProgressRole = Qt::UserRole + 1;

 private:
  // A changed row keeps its height unless its shape changed, which lays
  // the whole list out anew instead.
  inline static const QList<int> kLineRoles{Qt::DisplayRole, Qt::ToolTipRole, kProgressRole};

  static bool same(const CmFileLog& a, const CmFileLog& b) {
    // A field left out here would let its change go unseen, so a new field of CmFileLog that the
    // card shows must be added.
    return a.state == b.state && a.id == b.id && a.speed == b.speed && a.finishedSize == b.finishedSize &&
           a.totalSize == b.totalSize && a.action == b.action && a.path == b.path && a.error == b.error;
  }
  // What decides which of a card's lines show, so its height.
  static std::tuple<CmFileAction, bool, bool> shape(const CmFileLog& log) {
    // A speed or finished size that moves on leaves the shape as it is, so ordinary progress costs
    // no new layout; a total that goes from 0 to 10 changes it.
    return {log.action, log.totalSize > 0, log.state == JobState::inProgress};
  }

  // Mutable, like the slots below, because the const lines() fills them while the view measures or
  // paints.
  mutable CmLogWords words_;
  std::vector<CmFileLog> rows_;
  mutable std::vector<std::optional<CmLogCardLines>> lines_;
};

// A file-operation card: the action's icon and label on the left, then
// the path on one line, the total, the speed or state, and the progress.
class CmLogCardDelegate final : public QStyledItemDelegate {
 public:
  CmLogCardDelegate(const CmLogModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  static constexpr int kOuter = 8;  // beside the cards
  static constexpr int kGap = 6;    // between cards, and above the first
  static constexpr int kPad = 9;    // inside a card
  static constexpr int kSpacing = 6;
  static constexpr int kIcon = 24;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const CmLogCardLines& lines = model_.lines(index.row());
    const int lineH = option.fontMetrics.height();
    int column = 0;
    for (const QString* text : {&lines.path, &lines.total, &lines.speed, &lines.state}) {
      // The path line counts even when empty, since paint leaves room for it; the others count
      // only with text. paint must follow the same order and spacing, or the card's content would
      // not fit its height.
      if (text != &lines.path && text->isEmpty()) continue;
      column += (column > 0 ? kSpacing : 0) + lineH;
    }
    if (lines.progress) column += kSpacing + barHeight(option);
    const int mark = lines.icon.isEmpty() ? 0 : kIcon + kSpacing + lineH;
    // With a line height of 16, a path, total and speed take 16 + 22 + 22 = 60, and the icon with
    // its label 24 + 6 + 16 = 46. The larger wins, so the row is 6 + 18 + 60 = 84 high.
    return QSize(std::max(1, option.rect.width()), kGap + 2 * kPad + std::max(column, mark));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const CmLogCardLines& lines = model_.lines(index.row());
    const auto* view = qobject_cast<const QWidget*>(option.widget);
    QStyle* style = view ? view->style() : QApplication::style();
    // The row's rectangle includes the gap above the card, so the card begins kGap lower; sizeHint
    // adds the same kGap once.
    const QRect card = option.rect.adjusted(kOuter, kGap, -kOuter, 0);
    QStyleOptionFrame frame;
    if (view) frame.initFrom(view);
    frame.rect = card;
    frame.palette = option.palette;
    frame.frameShape = QFrame::StyledPanel;
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    frame.state = QStyle::State_None;
    style->drawControl(QStyle::CE_ShapedFrame, &frame, p, view);

    const QColor ink = option.palette.color(QPalette::WindowText);
    const QFontMetrics& fm = option.fontMetrics;
    const int lineH = fm.height();
    const QRect inner = card.adjusted(kPad, kPad, -kPad, -kPad);
    int x = inner.left();
    p->save();
    p->setFont(option.font);
    p->setPen(ink);
    if (!lines.icon.isEmpty()) {
      const int markW = std::max(kIcon, fm.horizontalAdvance(lines.label));
      const int markH = kIcon + kSpacing + lineH;
      const int top = inner.top() + (inner.height() - markH) / 2;
      p->drawPixmap(x + (markW - kIcon) / 2, top, icon(lines.icon, lines.iconTurned, ink));
      p->drawText(QRect(x, top + kIcon + kSpacing, markW, lineH), Qt::AlignCenter, lines.label);
      x += markW + kSpacing;
    }
    // QRect::right() is left + width - 1, so the 1 is added back: with right at 216 and x at 53,
    // 164 pixels are left.
    const int w = inner.right() + 1 - x;
    int y = inner.top();
    // Alone, the path sits in the middle of the card, as the icon does.
    const bool pathAlone = lines.total.isEmpty() && lines.speed.isEmpty() && lines.state.isEmpty() && !lines.progress;
    if (pathAlone) y = inner.top() + (inner.height() - lineH) / 2;
    p->drawText(QRect(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(oneLine(lines.path), Qt::ElideRight, std::max(1, w)));
    y += lineH + kSpacing;
    for (const QString* text : {&lines.total, &lines.speed, &lines.state}) {
      if (text->isEmpty()) continue;
      p->drawText(QRect(x, y, w, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                  fm.elidedText(*text, Qt::ElideRight, std::max(1, w)));
      y += lineH + kSpacing;
    }
    p->restore();
    if (lines.progress) {
      QStyleOptionProgressBar bar;
      if (view) bar.initFrom(view);
      // y has already moved past the last text line and its spacing, the same kSpacing that
      // sizeHint counts before the bar.
      bar.rect = QRect(x, y, w, barHeight(option));
      bar.palette = option.palette;
      bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
      bar.minimum = 0;
      bar.maximum = 1000;
      // The style option takes whole numbers, so the fraction is scaled to thousandths: 0.5
      // becomes 500.
      bar.progress = static_cast<int>(*lines.progress * 1000);
      bar.text = lines.percent;
      bar.textVisible = true;
      bar.textAlignment = Qt::AlignCenter;
      style->drawControl(QStyle::CE_ProgressBar, &bar, p, view);
    }
  }

 private:
  static int barHeight(const QStyleOptionViewItem& option) { return option.fontMetrics.height() + 7; }

  static QString oneLine(QString text) {
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QChar(0x2028), QLatin1Char(' ')).replace(QChar(0x2029), QLatin1Char(' '));
    return text;
  }

  // The few icons in the few inks, drawn once each.
  const QPixmap& icon(const QString& asset, bool turned, const QColor& ink) const {
    // The key holds the asset, the turn and the colour with its alpha, so after a theme change an
    // icon is never served in the old ink.
    const QString key = asset + (turned ? QStringLiteral("|t|") : QStringLiteral("|u|")) + ink.name(QColor::HexArgb);
    auto it = icons_.find(key);
    if (it == icons_.end()) it = icons_.insert(key, cmIcon(asset, kIcon, ink, turned));
    // The reference points into the hash and is good until the next insert; paint uses it at once.
    return *it;
  }

  const CmLogModel& model_;
  mutable QHash<QString, QPixmap> icons_;
};

// The selected client's file-operation log: a list of cards over the
// shown connection's rows, or a picture and a line while it is empty.
class FileTransferLogPage final : public QListView {
 public:
  FileTransferLogPage(WindowContext& ctx, std::shared_ptr<FFI> ffi, QWidget* parent)
      : QListView(parent), ctx_(ctx), ffi_(std::move(ffi)) {
    setObjectName(QStringLiteral("fileTransferLogPage"));
    setFrameShape(QFrame::NoFrame);
    rows_ = new CmLogModel(ctx_, this);
    setModel(rows_);
    setItemDelegate(new CmLogCardDelegate(*rows_, this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    // The cards differ in height with the lines they show, so one row's size cannot stand for the
    // others.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Lies over the viewport as a child of the page and is not part of the list; resizeEvent keeps
    // it in place and refresh shows it while there are no rows.
    empty_ = new QWidget(this);
    auto* col = new QVBoxLayout(empty_);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(6);
    col->addStretch(1);
    emptyPicture_ = new QLabel(empty_);
    emptyPicture_->setAlignment(Qt::AlignCenter);
    col->addWidget(emptyPicture_);
    auto* text = cmPlainLabel(cmTr(ctx_, "No transfers in progress"), empty_);
    text->setObjectName(QStringLiteral("cmLogEmpty"));
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    text->setAlignment(Qt::AlignCenter);
    col->addWidget(text);
    col->addStretch(1);
    drawEmptyPicture();
    sub_ = ffi_->cmFileModel.listenCurrent([this] { refreshSoon(); });
    refresh();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QListView::resizeEvent(event);
    empty_->setGeometry(viewport()->geometry());
  }

  // A changed card keeps its height (one that grows or shrinks comes as a
  // new layout from the model), so a change repaints the view when a
  // changed row is in sight, and nothing else: the list view's own answer
  // lays every row out anew and measures every changed row, which a long
  // log cannot afford at each transfer event.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>&) override {
    const QRect area = viewport()->rect();
    const QModelIndex first = indexAt(area.topLeft());
    const QModelIndex last = indexAt(area.bottomLeft());
    // indexAt gives an invalid index where no card lies, as below the last one. The range then
    // reaches to the first or last row, so at worst there is a repaint too many.
    const int firstRow = first.isValid() ? first.row() : 0;
    const int lastRow = last.isValid() ? last.row() : model()->rowCount() - 1;
    if (bottomRight.row() < firstRow || topLeft.row() > lastRow) return;
    viewport()->update();
  }

  void changeEvent(QEvent* event) override {
    QListView::changeEvent(event);
    // The null test covers an event that comes before the constructor has made empty_. The picture
    // has to be drawn anew because its colour is fixed in the pixmap.
    if (event->type() == QEvent::PaletteChange && empty_ != nullptr) {
      drawEmptyPicture();
      viewport()->update();
    }
  }

 private:
  // Follows the list shown: its own refreshes (removals, new folders,
  // renames) redraw the view as well.
  void followShownList() {
    // currentJobTable gives the rows and not the list that owns them, so the owner is found by
    // comparing addresses. followed_ serves for comparison only and saves a new subscription at
    // each refresh.
    const auto* shown = &ffi_->cmFileModel.currentJobTable();
    for (const auto& [id, list] : ffi_->cmFileModel.jobTables) {
      if (list && &list->rows() == shown) {
        if (list.get() != followed_) {
          followed_ = list.get();
          listSub_ = list->listen([this] { refreshSoon(); });
        }
        return;
      }
    }
    // No list owns the rows shown, so the old subscription is dropped.
    followed_ = nullptr;
    listSub_.reset();
  }

  // The model tells of every job of a "transfer" event: the page follows
  // once, on the next turn.
  void refreshSoon() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before refresh, so a notification that arrives during it queues another one.
          // With the page as context, Qt drops the queued call if the page is destroyed first.
          refreshPending_ = false;
          refresh();
        },
        Qt::QueuedConnection);
  }

  void refresh() {
    // Runs first, as the shown client may have changed since the last refresh and with it the list
    // to listen to.
    followShownList();
    const auto& rows = ffi_->cmFileModel.currentJobTable();
    rows_->sync(rows);
    empty_->setVisible(rows.empty());
  }

  void drawEmptyPicture() {
    emptyPicture_->setPixmap(cmIcon(QStringLiteral("assets/transfer.svg"), 64, palette().color(QPalette::WindowText)));
  }

  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  CmLogModel* rows_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* emptyPicture_ = nullptr;
  Subscription sub_;
  const CmFileLogList* followed_ = nullptr;
  Subscription listSub_;
  bool refreshPending_ = false;
};

// The client page while remote changes are not allowed: no widget in it
// takes the keyboard focus, those made later included (their own focus
// policy is set when they are polished), and a focus that reaches one all
// the same is given back at once, so the technician cannot type into it.
class CmKeyEventBlock final : public QObject {
 public:
  // A child of root, so the filter lives as long as the page it guards.
  explicit CmKeyEventBlock(QWidget* root) : QObject(root) { cover(root); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ChildAdded:
      // A child that has just been added may still be in its constructor, which can set a focus
      // policy afterwards; ChildPolished comes later and overrules that.
      case QEvent::ChildPolished: {
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType()) cover(static_cast<QWidget*>(child));
        return false;
      }
      case QEvent::FocusIn:
        static_cast<QWidget*>(watched)->clearFocus();
        // Returning true keeps the widget from seeing the FocusIn at all.
        return true;
      default:
        return false;
    }
  }

 private:
  void cover(QWidget* widget) {
    for (QWidget* w : widget->findChildren<QWidget*>()) block(w);
    block(widget);
  }
  void block(QWidget* widget) {
    widget->setFocusPolicy(Qt::NoFocus);
    // cover can meet the same widget more than once; removing the filter first leaves a single one
    // on it.
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
  }
};

// The page area of the tab frame: side page on the left, the selected card
// on the right, split by `cmPageWidths`.
class CmPageArea final : public QWidget {
 public:
  CmPageArea(DesktopServerPage& page, QWidget* pageView, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName(QStringLiteral("cmPageArea"));
    // Must exist before rebuildSidePage runs, which returns at once without it and otherwise puts
    // the side page into this layout.
    page_.sideHolder_ = new QWidget(this);
    page_.sideHolder_->setObjectName(QStringLiteral("cmSideHolder"));
    auto* sideLayout = new QVBoxLayout(page_.sideHolder_);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    // Read once, when the area is built; a later change of the option does not alter this area.
    if (allowRemoteCMModification(page_.ctx_)) {
      page_.clientHolder_ = pageView;
      pageView->setParent(this);
    } else {
      // Blocked while a remote technician moves the mouse, and never
      // focused: the technician cannot type into the card.
      new CmKeyEventBlock(pageView);
      page_.clientHolder_ = new RemoteBlock(page_.ctx_, page_.controlPageBlock_, pageView, false, {}, this);
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    page_.layoutPageArea();
  }

 private:
  DesktopServerPage& page_;
};

// ---- Page ----

DesktopServerPage::DesktopServerPage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("desktopServerPage"));
  ffi_ = ctx_.registry().share<FFI>(QString());
  // Without the session object the page stays an empty widget. ffi_ is then null for good, and the
  // methods that need it test it first.
  if (!ffi_) {
    ZLOG_WARN(kServerPageLog, "[DesktopServerPage] no window-global session object");
    return;
  }
  ServerModel& server = *ffi_->serverModel;
  DesktopTabController& tabs = server.tabController();
  // The window's unhandled global events reach the window-global session.
  ffi_->ffiModel->updateEventListener(ffi_->sessionId, QString());
  // An aliasing pointer: it points at the controller of the server model but shares ownership of
  // the FFI, so whoever holds it keeps the whole session object alive.
  auto controller = std::shared_ptr<DesktopTabController>(ffi_, &tabs);
  ctx_.registry().put<DesktopTabController>(QString(), controller);
  ctx_.registry().put<TabHost>(QString(), std::static_pointer_cast<TabHost>(controller));
  tabs.onRemoved = [this](int, const QString&) {
    sweepCards();
    if (ffi_->serverModel->tabController().length() == 0) closeWindow();
  };
  tabs.onSelected = [this](const QString& key) { onTabSelected(key); };
  ffi_->chatModel.inConnectionManager = true;
  std::weak_ptr<bool> alive = alive_;
  // Gives the server model a new card for a client. cards_ keeps just a guarded pointer, since a
  // card may be deleted elsewhere, and sweepCards removes those without a tab.
  server.cardFactory = [this, alive](const std::shared_ptr<Client>& client) -> QObject* {
    if (alive.expired()) return nullptr;
    auto* card = new CmCard(ctx_, ffi_, client->id, [this](int id) { onTabSelected(QString::number(id)); });
    cards_.emplace_back(card);
    watchPointer(card);
    return card;
  };
  auto handler = std::make_shared<CmWindowCloseHandler>();
  handler->ask = [this, alive]() -> bridge::Future<std::optional<bool>> {
    // Answers yes at once when the page is gone or is closing of its own accord; asking then would
    // put up the question a second time.
    if (alive.expired() || closingItself_) return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
    return handleWindowCloseButton();
  };
  handler->closed = [this, alive] {
    if (!alive.expired()) onWindowClose();
  };
  handler->closeItself = [this, alive] {
    if (!alive.expired()) closeWindow();
  };
  ctx_.registry().put<CmWindowCloseHandler>(QString(), handler);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  bar_ = new CmSessionBarView(ctx_, this);
  col->addWidget(bar_);

  // Waiting: the title bar and "Waiting".
  waiting_ = new QWidget(this);
  waiting_->setObjectName(QStringLiteral("cmWaiting"));
  {
    auto* wcol = new QVBoxLayout(waiting_);
    wcol->setContentsMargins(0, 0, 0, 0);
    auto* title = new QWidget(waiting_);
    title->setObjectName(QStringLiteral("cmTitleBar"));
    auto* trow = new QHBoxLayout(title);
    trow->setContentsMargins(6, 4, 6, 4);
    auto* icon = new QLabel(title);
    icon->setObjectName(QStringLiteral("cmAppIcon"));
    icon->setPixmap(cmIcon(QStringLiteral("assets/icon.svg"), 30));
    icon->setFixedSize(30, 30);
    trow->addWidget(icon);
    auto* drag = new QWidget(title);
    drag->setObjectName(QStringLiteral("cmDragArea"));
    // eventFilter starts the window drag from this widget and knows it by its object name, so the
    // name must not change on one side alone.
    drag->installEventFilter(this);
    trow->addWidget(drag, 1);
    auto* close = new QPushButton(title);
    close->setObjectName(QStringLiteral("cmCloseButton"));
    close->setFlat(true);
    close->setFixedSize(30, 30);
    // The tab bar's close glyph, as the session windows' title bars draw it.
    close->setIcon(QIcon(cmIcon(QStringLiteral("assets/tabbar_close.svg"), 36, palette().color(QPalette::WindowText))));
    QObject::connect(close, &QPushButton::clicked, this, [this] { closeWindow(); });
    trow->addWidget(close);
    wcol->addWidget(title);
    auto* text = cmPlainLabel(cmTr(ctx_, "Waiting"), waiting_);
    text->setObjectName(QStringLiteral("cmWaitingText"));
    text->setAlignment(Qt::AlignCenter);
    wcol->addWidget(text, 1);
  }
  col->addWidget(waiting_, 1);

  DesktopTabOptions options;
  options.showMaximize = false;
  options.maxLabelWidth = 100;
  options.onWindowCloseButton = [this, alive]() -> bridge::Future<std::optional<bool>> {
    if (alive.expired()) return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
    return handleWindowCloseButton();
  };
  options.pageViewBuilder = [this](QWidget* pageView) -> QWidget* {
    auto* area = new CmPageArea(*this, pageView, nullptr);
    // Set before rebuildSidePage, because layoutPageArea at its end gives up while pageArea_ is
    // null.
    pageArea_ = area;
    rebuildSidePage();
    return area;
  };
  options.tabExtras = [this, alive](const QString& key) -> std::optional<TabExtras> {
    if (alive.expired()) return std::nullopt;
    TabExtras extras;
    extras.labelTooltip = key;
    // A tab's key is its client's id in decimal. A key without a client leaves the unread count at
    // its default.
    for (const auto& c : ffi_->serverModel->clients) {
      if (QString::number(c->id) == key) extras.unread = c->unreadChatMessageCount.get();
    }
    return extras;
  };
  frame_ = new DesktopTab(ctx_, tabs, std::move(options), this);
  col->addWidget(frame_, 1);
  banner_ = new CmKayitBarView(this);
  col->addWidget(banner_);
  watchPointer(this);

  // The server model and the tabs refresh the whole page, the chat model just the side page. A tab
  // change sweeps the cards first, so refresh does not meet one without a tab.
  subs_.push_back(server.notifier.listen([this] { refresh(); }));
  subs_.push_back(ffi_->chatModel.notifier.listen([this] { rebuildSidePage(); }));
  subs_.push_back(tabs.listen([this] {
    sweepCards();
    refresh();
  }));
  lifecycleObserver_ = ctx_.appLifecycle().addObserver([this, alive](AppLifecycleState state) {
    if (alive.expired() || state != AppLifecycleState::resumed) return;
    if (allowRemoteCMModification(ctx_)) return;
    shouldBeBlocked(ctx_, controlPageBlock_);
    shouldBeBlocked(ctx_, sidePageBlock_);
  });
  refresh();
  // The lambda takes the FFI as a parameter, which is copied into the coroutine's frame. A capture
  // would live in the lambda object, which is gone after this statement while the coroutine may
  // still wait.
  spawn(ctx_, "cm updateClientState", [](std::shared_ptr<FFI> ffi) -> Task<void> {
    static_cast<void>(co_await ffi->serverModel->updateClientState());
  }(ffi_));
}

DesktopServerPage::~DesktopServerPage() {
  // Expires the weak copies first, so that a callback that runs during the teardown finds the page
  // gone.
  alive_.reset();
  if (!ffi_) return;
  if (lifecycleObserver_ != 0) ctx_.appLifecycle().removeObserver(lifecycleObserver_);
  subs_.clear();
  auto& tabs = ffi_->serverModel->tabController();
  // These callbacks hold this, and the controller can outlive the page through the shared FFI, so
  // they are cleared before the cards go.
  tabs.onRemoved = nullptr;
  tabs.onSelected = nullptr;
  ffi_->serverModel->cardFactory = nullptr;
  // Removed only while it is still this controller: another one may have been registered in the
  // meantime and must stay.
  if (ctx_.registry().tryFind<TabHost>(QString()) == &tabs) ctx_.registry().remove<TabHost>(QString());
  if (ctx_.registry().tryFind<DesktopTabController>(QString()) == &tabs) {
    ctx_.registry().remove<DesktopTabController>(QString());
  }
  ctx_.registry().remove<CmWindowCloseHandler>(QString());
  // The cards leave with the frame; tabs still listing them hold guarded
  // pointers.
  delete frame_;
  frame_ = nullptr;
  // Deletes the cards the frame did not take with it. The pointers are guarded, so one already
  // deleted reads as null and the delete does nothing.
  for (const auto& tab : tabs.state().tabs) delete tab.page.data();
  for (const auto& card : cards_) delete card.data();
}

void DesktopServerPage::sweepCards() {
  if (!ffi_) return;
  const auto& tabs = ffi_->serverModel->tabController().state().tabs;
  // A card that is still some tab's page stays, a dead pointer is just forgotten, and the rest are
  // hidden now and deleted later.
  std::erase_if(cards_, [&tabs](const QPointer<QWidget>& card) {
    if (!card) return true;
    for (const auto& tab : tabs) {
      if (tab.page.data() == card.data()) return false;
    }
    // Later: the card may be running one of its own handlers (its "Close").
    card->hide();
    card->deleteLater();
    return true;
  });
}

QWidget* DesktopServerPage::cardOf(int id) const {
  if (!ffi_) return nullptr;
  QObject* page = ffi_->serverModel->tabController().pageOf(QString::number(id));
  // Null both for an unknown id and for a page that is no CmCard.
  return dynamic_cast<CmCard*>(page);
}

void DesktopServerPage::refresh() {
  if (!ffi_) return;
  ServerModel& server = *ffi_->serverModel;
  bar_->set(qorSessionBar(ctx_, server));
  banner_->setVisible(qorKayitBarShown(server));
  // The waiting view and the tab frame exclude each other: the first shows with no client, the
  // second with one or more.
  const bool none = server.clients.empty();
  waiting_->setVisible(none);
  frame_->setVisible(!none);
  for (const auto& tab : server.tabController().state().tabs) {
    if (auto* card = dynamic_cast<CmCard*>(tab.page.data())) card->refreshWhenShown();
  }
  rebuildSidePage();
  frame_->strip().update();
}

void DesktopServerPage::rebuildSidePage() {
  if (!ffi_ || !sideHolder_) return;
  ServerModel& server = *ffi_->serverModel;
  const int i = server.tabController().selected();
  int kind = 0;  // empty
  // The tab index is used as an index into clients, so both lists must keep the same order. The
  // bounds test covers no selection and a client list shorter than the tabs. A file client gives
  // 1, any other 2.
  if (i >= 0 && i < static_cast<int>(server.clients.size())) kind = cmIsFileClient(*server.clients[i]) ? 1 : 2;
  // The page is rebuilt only when its kind changes, so going from one chat client to another keeps
  // the same ChatPage.
  if (kind != sideKind_) {
    sideKind_ = kind;
    delete sidePage_;
    sidePage_ = nullptr;
    QWidget* inner = nullptr;
    if (kind == 1) inner = new FileTransferLogPage(ctx_, ffi_, nullptr);
    if (kind == 2) inner = new ChatPage(ctx_, ffi_->chatModel, ChatPageType::desktopCM);
    if (inner) {
      // Blocked while a remote technician moves the mouse, unless the
      // option allows remote changes.
      sidePage_ = allowRemoteCMModification(ctx_) ? inner : new RemoteBlock(ctx_, sidePageBlock_, inner, true);
      sidePage_->setParent(sideHolder_);
      sideHolder_->layout()->addWidget(sidePage_);
      watchPointer(sidePage_);
    }
  }
  layoutPageArea();
}

void DesktopServerPage::layoutPageArea() {
  if (!pageArea_ || !clientHolder_ || !sideHolder_) return;
  const auto widths = cmPageWidths(pageArea_->width());
  const int h = pageArea_->height();
  // The card sits at the right edge: in an area 700 wide, a client width of 300 starts it at 400.
  // Without a side width the side page is hidden.
  clientHolder_->setGeometry(pageArea_->width() - widths.client, 0, widths.client, h);
  sideHolder_->setVisible(widths.side.has_value());
  if (widths.side) sideHolder_->setGeometry(0, 0, *widths.side, h);
}

void DesktopServerPage::watchPointer(QWidget* widget) {
  widget->installEventFilter(this);
  // With this attribute Qt sends HoverMove as the pointer moves, also to a widget that has no
  // mouse tracking and no button pressed.
  widget->setAttribute(Qt::WA_Hover);
}

bool DesktopServerPage::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::HoverMove) && ffi_) {
    ServerModel& server = *ffi_->serverModel;
    // A press or move over a watched widget cancels the pending hidden timer; 0 means that none is
    // running.
    if (server.hiddenTimer != 0) {
      server.cancelHiddenTimer();
      ZLOG_DEBUG(kServerPageLog, "CM hidden timer has been canceled");
    }
    if (type == QEvent::MouseButtonPress && watched->objectName() == u"cmDragArea") {
      windowManager(ctx_).startDragging();
    }
  }
  if (type == QEvent::ChildAdded) {
    auto* child = static_cast<QChildEvent*>(event)->child();
    // A new child is watched as it comes, and its own later children in turn, as the filter then
    // sees their ChildAdded too.
    if (child->isWidgetType()) watchPointer(static_cast<QWidget*>(child));
  }
  // The events are only observed: the base filter returns false, so the press or move still
  // reaches its widget.
  return QWidget::eventFilter(watched, event);
}

// Makes a tab's client the current one for the chat, the window title and the file log. Both the
// tab controller and a card's first paint call it, so it has to bear two calls for the same
// client.
void DesktopServerPage::onTabSelected(const QString& key) {
  if (!ffi_) return;
  bool ok = false;
  const int id = key.toInt(&ok, 10);
  if (!ok) return;
  std::shared_ptr<Client> client;
  for (const auto& c : ffi_->serverModel->clients) {
    if (c->id == id) client = c;
  }
  if (!client) return;
  const MessageKey chatKey{client->peerId, client->id};
  ffi_->chatModel.changeCurrentKey(chatKey);
  if (client->unreadChatMessageCount.get() > 0) {
    std::weak_ptr<FFI> weak = ffi_;
    std::weak_ptr<Client> weakClient = client;
    // The count is cleared on a later turn and not inside the selection. Both pointers are weak,
    // since the client or the session may go before the timer fires.
    ctx_.timers().singleShot(0, [weak, weakClient, chatKey] {
      auto ffi = weak.lock();
      auto c = weakClient.lock();
      if (!ffi || !c) return;
      c->unreadChatMessageCount.set(0);
      static_cast<void>(ffi->chatModel.showChatPage(chatKey));
    });
  }
  windowManager(ctx_).setTitle(getWindowNameWithId(ctx_, client->peerId));
  // Done before the side page is rebuilt, so that a new log page reads the right client's rows in
  // its constructor.
  ffi_->cmFileModel.updateCurrentClientId(id);
  rebuildSidePage();
}

bridge::Future<std::optional<bool>> DesktopServerPage::handleWindowCloseButton() {
  using Answer = std::optional<bool>;
  // The question is for several tabs only: with 0 or 1 the window closes without asking.
  if (!ffi_ || ffi_->serverModel->tabController().length() < 2) {
    closeWindow();
    return bridge::Future<Answer>::ready(Answer(true));
  }
  auto confirm = ctx_.bridge().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs"));
  const bool ask = option2bool(QStringLiteral("enable-confirm-closing-tabs"), confirm.ok() ? confirm.value() : QString());
  if (!ask) {
    closeWindow();
    return bridge::Future<Answer>::ready(Answer(true));
  }
  auto task = [](DesktopServerPage* self, std::weak_ptr<bool> alive) -> Task<Answer> {
    auto answer = co_await closeConfirmDialog(self->ctx_, self->ffi_->dialogManager());
    // The page may be deleted while the dialog is open; self must not be touched then, and the
    // answer is no.
    if (alive.expired()) co_return Answer(false);
    const bool yes = answer.ok() && answer.value();
    if (yes) self->closeWindow();
    co_return Answer(yes);
  };
  return toFuture(ctx_, task(this, alive_));
}

void DesktopServerPage::closeWindow() {
  // Set before the close request, because closing may come back to the handler's ask, which then
  // says yes instead of asking again.
  closingItself_ = true;
  windowManager(ctx_).close();
}

void DesktopServerPage::onWindowClose() {
  // closed_ makes the shutdown run once, however often the handler is told.
  if (closed_ || !ffi_) return;
  closed_ = true;
  // The context and the FFI are parameters, so the coroutine does not depend on the page, which
  // may be destroyed while it waits.
  auto task = [](WindowContext* ctx, std::shared_ptr<FFI> ffi) -> Task<void> {
    auto closeAll = ffi->serverModel->closeAll(true);
    auto closeSession = ffi->close();
    // Both together; the host terminates once both are done.
    static_cast<void>(co_await std::move(closeAll));
    static_cast<void>(co_await std::move(closeSession));
    // Both results above are dropped, so terminate is called even after a failed close.
    if (bridge::PaPlatformChannel* channel = ctx->paPlatformChannel()) static_cast<void>(channel->terminate());
  };
  spawn(ctx_, "cm onWindowClose", task(&ctx_, ffi_));
}

}  // namespace ui
