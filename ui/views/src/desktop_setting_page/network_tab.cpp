/*
 * Builds the Network page of the desktop settings and the dialog that edits the proxy. The page is
 * not updated in place: redraw() reads the options and build flags again, makes a new lock card
 * and a new card of rows, and swaps them into the scroll area. A switch starts a coroutine that
 * waits for the store to finish and then asks for such a redraw. Two rows depend on whether a
 * public server is in use, so they are filled into an empty holder once that answer arrives. Work
 * that can finish after its widgets are gone checks a QPointer or the shared alive flag before it
 * touches them.
 */
#include "ui/views/desktop_setting_page/network_tab.hpp"

#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QPaintEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/network_rules.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/desktop_setting_page/setting_page_view.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/setting_widgets/server_settings_dialog.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kNetworkLog{"ui::views::settings"};
const QColor kNetworkAccent = QColor::fromRgba(0xFFD71920);
constexpr int64_t kNetworkTipDelayMs = 1000;
constexpr int kProxyDialogWidth = 500;
constexpr int kProxyLabelWidth = 140;

const QString kWebsocket = QStringLiteral("allow-websocket");
const QString kInsecureTls = QStringLiteral("allow-insecure-tls-fallback");
const QString kDisableUdp = QStringLiteral("disable-udp");

// A failed call is logged at debug level and then counts as false, so callers cannot tell it from
// a real "no". If is_outgoing_only fails, for example, the rows are chosen as for a build that is
// not outgoing only.
bool networkFlag(const bridge::Outcome<bool>& r, const char* what) {
  if (!r) ZLOG_DEBUG(kNetworkLog, "{}: {}", what, r.error().toString().toStdString());
  return r && r.value();
}

bool networkFixed(WindowContext& ctx, const QString& key) {
  return networkFlag(isOptionFixed(ctx, key), "main_is_option_fixed");
}

// The result is null when no session object is registered. Callers have to test it, and then open
// no dialog.
OverlayDialogManager* networkDialogs(WindowContext& ctx) {
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  if (global == nullptr) {
    ZLOG_DEBUG(kNetworkLog, "no window-global session object for the dialog");
    return nullptr;
  }
  return &global->dialogManager();
}

// Translated pieces joined by an empty line.
QString tipOf(WindowContext& ctx, std::initializer_list<const char*> keys) {
  QStringList parts;
  // Keys are read as Latin-1 and translated one by one, so two keys give two paragraphs with an
  // empty line between them.
  for (const char* k : keys) parts << translate(ctx, QString::fromLatin1(k));
  return parts.join(QStringLiteral("\n\n"));
}

// A hairline in the text colour at low opacity (follows the theme).
class NetworkDivider final : public QWidget {
 public:
  explicit NetworkDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("networkDivider"));
    setFixedHeight(1);
  }

 protected:
  // The palette is read at each paint, so a new theme colour shows at the next repaint without
  // rebuilding the row.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QColor c = palette().color(QPalette::WindowText);
    // Alpha runs from 0 to 255, so 40 is about 16 percent opacity.
    c.setAlpha(40);
    p.fillRect(rect(), c);
  }
};

// Callers here pass a null parent and hand the line on to spacedRow() or to the card's list of
// children.
QWidget* divider(QWidget* parent) { return new NetworkDivider(parent); }

// A row added below the card's own ones, spaced as the card spaces them.
// The first one stands where the card has already left its space.
QWidget* spacedRow(QWidget* row, QWidget* parent, bool first) {
  // The top space belongs to a wrapper widget, since the column itself has spacing 0. The row is
  // moved into the wrapper, which then owns it, so callers add the returned holder to their layout
  // and not the row.
  auto* holder = new QWidget(parent);
  auto* margins = new QVBoxLayout(holder);
  margins->setContentsMargins(0, first ? 0 : 4, 0, 0);
  row->setParent(holder);
  margins->addWidget(row);
  return holder;
}

// The switch rows rebuild the tab once the store has completed, so the
// switch then shows the value the core kept.
Task<void> storeSwitch(bridge::Future<void> store, const char* key, std::weak_ptr<bool> alive,
                       std::function<void()> redraw) {
  // A failed store is logged and still leads to the redraw, which puts the switch back to the
  // value read from the core. The key is kept as a bare pointer across the wait, so callers pass
  // string literals, which outlive the coroutine.
  auto r = co_await std::move(store);
  if (!r) ZLOG_DEBUG(kNetworkLog, "storing {} failed: {}", key, r.error().toString().toStdString());
  // This has to be tested after the wait, because the tab may have been destroyed while the store
  // was running.
  if (alive.expired()) co_return;
  redraw();
}

// The holder is a QPointer because a redraw can delete it during the wait. The rows are filled in
// when the core has clearly answered "not public"; a failed call is logged and adds nothing, just
// like a public server.
Task<void> networkServerOptions(WindowContext& ctx, QPointer<QWidget> holder,
                                std::function<void(QWidget*)> fill) {
  auto pub = co_await ctx.bridge().mainIsUsingPublicServer();
  if (!pub) ZLOG_DEBUG(kNetworkLog, "main_is_using_public_server: {}", pub.error().toString().toStdString());
  // A later redraw has replaced the holder: its own answer fills the new one.
  if (!holder || !pub || pub.value()) co_return;
  fill(holder);
}

// The form is loaded before the dialog is shown, so the boxes open with their stored values. The
// dialog manager is looked up after the wait, so the pointer is not held across it.
Task<void> loadProxyDialog(WindowContext& ctx) {
  std::shared_ptr<ProxyForm> form = co_await ProxyForm::load(ctx);
  if (OverlayDialogManager* m = networkDialogs(ctx)) showProxyDialog(*m, std::move(form));
}

// The form and the close function are taken by value, so the coroutine keeps its own copies while
// submit() is suspended. When submit() returns false the dialog stays open, and the listener set
// up in showProxyDialog() shows the form's error.
Task<void> proxyOk(std::shared_ptr<ProxyForm> form, std::function<void(std::optional<bool>)> close) {
  const bool stored = co_await form->submit();
  if (stored) close(true);
}

}  // namespace

// ---- The switch ----

SettingSwitch::SettingSwitch(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("networkSwitch"));
  // Without this a click would neither change the checked state nor emit toggled, which the rows
  // rely on to store the option.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // With a fixed policy the layout keeps the switch at the size hint, 40 by 22, whatever room the
  // row has.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingSwitch::sizeHint() const { return {40, 22}; }

void SettingSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // At 40 by 22 the track is 38 wide and 16 high, starting at (1, 3). Half its height, 8, is the
  // corner radius, which makes the ends round.
  const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
  QColor on = kNetworkAccent;
  QColor off = palette().color(QPalette::Mid);
  // A disabled switch fades its track but keeps the two colours apart, so a fixed or locked option
  // still shows whether it is on.
  if (!isEnabled()) {
    on.setAlpha(110);
    off.setAlpha(110);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? on : off);
  p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  // The thumb is 2 less than the height, so 20 at height 22. It stands at x = 1 when off and at 40
  // - 20 - 1 = 19 when on, which leaves a margin of 1 on either side.
  const qreal d = height() - 2.0;
  const qreal x = isChecked() ? width() - d - 1 : 1;
  QColor thumb = isEnabled() ? QColor(Qt::white) : QColor(0xE0, 0xE0, 0xE0);
  p.setBrush(thumb);
  p.setPen(QPen(QColor(0, 0, 0, 40), 1));
  p.drawEllipse(QRectF(x, 1, d, d));
}

// ---- A row ----

NetworkTile::NetworkTile(WindowContext& ctx, const QString& asset, const QString& title,
                         std::function<void()> onTap, const QString& tooltip, QWidget* trailing, bool enabled,
                         QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), tooltip_(tooltip) {
  setObjectName(QStringLiteral("networkTile"));
  setMinimumHeight(44);
  // Disabling the tile also disables its children, so a locked row takes its switch along with it.
  setEnabled(enabled);
  // The hand cursor marks rows that react to a tap. Switch rows pass an empty onTap and show it
  // over the switch alone.
  if (onTap_ && enabled) setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(12);
  auto* icon = new QLabel(this);
  icon->setPixmap(fileManagerIcon(asset, 20, kNetworkAccent));
  row->addWidget(icon);
  // The title and its help icon share one widget so that hovering over either one brings up the
  // tip, while the rest of the row does not.
  titleArea_ = new QWidget(this);
  auto* titleRow = new QHBoxLayout(titleArea_);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(4);
  title_ = new QLabel(translate(ctx, title), titleArea_);
  title_->setObjectName(QStringLiteral("networkTileTitle"));
  // Translated text is shown as it is; without this a label could take markup in it as rich text.
  title_->setTextFormat(Qt::PlainText);
  QFont f = title_->font();
  f.setPixelSize(15);
  title_->setFont(f);
  paintSettingsLabel(title_, enabled);
  titleRow->addWidget(title_);
  if (!tooltip_.isEmpty()) {
    auto* help = new QLabel(titleArea_);
    help->setObjectName(QStringLiteral("networkTileHelp"));
    help->setPixmap(fileManagerIcon(QStringLiteral("assets/info.svg"), 14, QColor(0x9E, 0x9E, 0x9E)));
    titleRow->addWidget(help);
    // The tip object exists just for rows with a tooltip. The destructor and eventFilter() test it
    // to know whether the filter was installed.
    tip_ = std::make_unique<DelayedToolTip>(ctx, kNetworkTipDelayMs);
    // A plain widget gets no hover events without this attribute, and the filter below would then
    // not see the pointer enter or leave.
    titleArea_->setAttribute(Qt::WA_Hover);
    titleArea_->installEventFilter(this);
  }
  row->addWidget(titleArea_);
  // The stretch takes up the free width and pushes the trailing widget to the right edge.
  row->addStretch(1);
  if (trailing != nullptr) {
    // The tile becomes the parent of the trailing widget and deletes it with itself. switchRow()
    // and udpRow() count on this, as they create their switches without a parent.
    trailing->setParent(this);
    row->addWidget(trailing);
  }
}

NetworkTile::~NetworkTile() {
  // The title area is a child, deleted by the QWidget destructor after tip_ is gone. The filter is
  // removed here, while both still exist.
  if (tip_) titleArea_->removeEventFilter(this);
}

// Hover events start or move the delayed tip, and leaving or pressing ends it. Apart from the
// built-in ToolTip event, which is swallowed, events go on to the title area, so a press on the
// title still counts as a tap on the row.
bool NetworkTile::eventFilter(QObject* watched, QEvent* event) {
  if (watched == titleArea_ && tip_) {
    switch (event->type()) {
      case QEvent::ToolTip:
        return true;  // the delay is ours
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
        tip_->hoverAt(titleArea_, QCursor::pos(), tooltip_);
        break;
      case QEvent::HoverLeave:
      case QEvent::MouseButtonPress:
        tip_->leave();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// QWidget ignores a press by default, and the release would then go to a parent that accepted it.
// Accepting it here brings the matching release to this tile.
void NetworkTile::mousePressEvent(QMouseEvent* event) { event->accept(); }

void NetworkTile::mouseReleaseEvent(QMouseEvent* event) {
  // The tap counts on release and inside the tile, so a press can be called off by dragging away
  // first. The base handler still runs after onTap_, so the action must not delete this tile
  // directly.
  if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint()) &&
      onTap_)
    onTap_();
  QWidget::mouseReleaseEvent(event);
}

// ---- The tab ----

Network::Network(WindowContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx), locked_(networkFlag(ctx.bridge().mainIsInstalled(), "main_is_installed")) {
  setObjectName(QStringLiteral("settingPage_network"));
  // The scroll area has to exist before the first redraw(), which reads its scroll bar at once.
  scroll_ = addPageScrollArea(this);
  redraw();
}

Network::~Network() { *alive_ = false; }

// Rows take their enabled state from locked_ when they are built, so changing the flag needs a
// redraw to have an effect.
void Network::unlock() {
  locked_ = false;
  redraw();
}

// The returned function may outlive the tab, since dialogs and coroutines keep copies of it. The
// QPointer turns a late call into a no-op.
std::function<void()> Network::redrawAction() {
  QPointer<Network> self(this);
  return [self] {
    if (self) self->redraw();
  };
}

void Network::redraw() {
  // The position is read before the old body is replaced, then handed to replacePageBody() along
  // with the new one.
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("networkBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);
  QPointer<Network> self(this);
  lock_ = new LockCard(
      ctx_, QStringLiteral("Unlock Network Settings"),
      [self] {
        if (self) self->unlock();
      },
      body);
  // The lock card is built in the unlocked state too and merely hidden, so lock_ points into the
  // current body after a redraw.
  lock_->setVisible(locked_);
  column->addWidget(lock_);
  // Cleared first because the old pointer belongs to the body being replaced. It stays null when
  // card() returns nothing.
  content_ = nullptr;
  if (QWidget* c = card()) {
    content_ = preventMouseKeyBuilder(locked_, c);
    auto* fit = new QVBoxLayout(content_);
    fit->setContentsMargins(0, 0, 0, 0);
    fit->addWidget(c);
    content_->setObjectName(QStringLiteral("networkContent"));
    column->addWidget(content_);
  }
  column->addStretch(1);
  replacePageBody(scroll_, body, scrolled);
}

// Returns null when the build hides every part, and the page then has no card at all. Otherwise it
// returns the card with the rows known right away, plus a holder for the rows that wait for the
// server answer.
QWidget* Network::card() {
  const NetworkHideFlags hide = networkHideFlags(ctx_);
  // Both answers are passed as false because they are not known yet. The callback further down
  // calls networkRows() again with true and the real outgoing flag.
  const std::vector<NetworkRow> rows = networkRows(hide, false, false);
  if (hide.all()) return nullptr;
  const bool enabled = !locked_;
  std::vector<QWidget*> children;
  // A divider goes in front of each row but the first, so three rows give five children: row,
  // divider, row, divider, row.
  auto add = [&](QWidget* w) {
    if (!children.empty()) children.push_back(divider(nullptr));
    children.push_back(w);
  };
  WindowContext* c = &ctx_;
  for (NetworkRow row : rows) {
    switch (row) {
      case NetworkRow::server: {
        // The dialog gets the redraw function so that the tab can be rebuilt after the server
        // settings were stored.
        std::function<void()> redraw = redrawAction();
        auto* tile = new NetworkTile(
            ctx_, QStringLiteral("assets/computer.svg"), QStringLiteral("ID/Relay Server"),
            [c, redraw] {
              if (OverlayDialogManager* m = networkDialogs(*c)) showServerSettings(*m, redraw);
            },
            QString(), nullptr, enabled);
        tile->setObjectName(QStringLiteral("networkServerRow"));
        add(tile);
        break;
      }
      case NetworkRow::proxy: {
        auto* tile = new NetworkTile(
            ctx_, QStringLiteral("assets/settings_link.svg"), QStringLiteral("Socks5/Http(s) Proxy"),
            [c] { changeSocks5Proxy(*c); }, QString(), nullptr, enabled);
        tile->setObjectName(QStringLiteral("networkProxyRow"));
        add(tile);
        break;
      }
      case NetworkRow::websocket:
        add(switchRow(QStringLiteral("assets/transfer.svg"), QStringLiteral("Use WebSocket"),
                      tipOf(ctx_, {"websocket_tip", "server-oss-not-support-tip"}), kWebsocket));
        break;
      case NetworkRow::insecureTls:
      case NetworkRow::disableUdp:
        break;  // the part below, once the core answered
    }
  }
  // The rows that wait for the public-server answer: nothing until then.
  auto* holder = new QWidget();
  holder->setObjectName(QStringLiteral("networkServerOptions"));
  auto* holderColumn = new QVBoxLayout(holder);
  holderColumn->setContentsMargins(0, 0, 0, 0);
  holderColumn->setSpacing(0);
  // Taken before the holder is pushed. True means no row stands above the late ones, so they start
  // without a divider.
  const bool first = children.empty();
  // Pushed directly and not through add(), because a divider above a holder that stays empty would
  // be left hanging. The callback adds the divider when it has a row to put under it.
  children.push_back(holder);
  QPointer<Network> self(this);
  spawn(ctx_, "networkServerOptions",
        networkServerOptions(ctx_, QPointer<QWidget>(holder), [self, first](QWidget* h) {
          if (!self) return;
          auto* column = static_cast<QVBoxLayout*>(h->layout());
          const bool outgoing = networkFlag(self->ctx_.bridge().isOutgoingOnly(), "is_outgoing_only");
          bool lead = !first;
          // The hide flags are read again, as time has passed since card() ran. With rows above, a
          // private server and a build that is not outgoing only, the holder gets a divider, the
          // TLS row, a divider and the UDP row. The first of these four has top margin 0 and the
          // others 4.
          for (NetworkRow row : networkRows(networkHideFlags(self->ctx_), true, outgoing)) {
            QWidget* w = nullptr;
            if (row == NetworkRow::insecureTls) {
              w = self->switchRow(QStringLiteral("assets/insecure.svg"),
                                  QStringLiteral("Allow insecure TLS fallback"),
                                  tipOf(self->ctx_, {"allow-insecure-tls-fallback-tip"}), kInsecureTls);
            } else if (row == NetworkRow::disableUdp) {
              w = self->udpRow();
            }
            // Rows that card() has already placed come up in this list as well and are skipped
            // here.
            if (w == nullptr) continue;
            if (lead) column->addWidget(spacedRow(divider(nullptr), h, column->count() == 0));
            column->addWidget(spacedRow(w, h, column->count() == 0));
            lead = true;
          }
        }));
  auto* result = new Card(ctx_, QStringLiteral("Network"), children);
  result->setObjectName(QStringLiteral("networkCard"));
  return result;
}

QWidget* Network::switchRow(const QString& asset, const QString& title, const QString& tooltip,
                            const QString& key) {
  auto* toggle = new SettingSwitch();
  auto value = mainGetBoolOptionSync(ctx_, key);
  if (!value)
    ZLOG_DEBUG(kNetworkLog, "option {}: {}", key.toStdString(), value.error().toString().toStdString());
  // The state is set before toggled is connected; in the other order, building a row with a stored
  // "on" would write the option again. A failed read shows as off.
  toggle->setChecked(value && value.value());
  // A fixed option disables the switch and leaves the row enabled, so its title keeps its normal
  // colour and its tooltip still works.
  toggle->setEnabled(!locked_ && !networkFixed(ctx_, key));
  WindowContext* c = &ctx_;
  std::weak_ptr<bool> alive = alive_;
  std::function<void()> redraw = redrawAction();
  // The switch is the context object, so the connection ends with it. The coroutine gets its own
  // copies of what it needs, because the redraw at its end replaces this very switch.
  QObject::connect(toggle, &SettingSwitch::toggled, toggle, [c, key, alive, redraw](bool on) {
    spawn(*c, "networkSwitch", storeSwitch(mainSetBoolOption(*c, key, on), "switch option", alive, redraw));
  });
  auto* tile = new NetworkTile(ctx_, asset, title, {}, tooltip, toggle, !locked_);
  tile->setObjectName(key);
  return tile;
}

QWidget* Network::udpRow() {
  auto* toggle = new SettingSwitch();
  // This option is handled as a raw string. Just "Y" counts as on, so an unset value or a failed
  // read shows off, and switching off writes "N" explicitly.
  auto value = ctx_.bridge().mainGetOptionSync(kDisableUdp);
  if (!value)
    ZLOG_DEBUG(kNetworkLog, "main_get_option_sync disable-udp: {}", value.error().toString().toStdString());
  toggle->setChecked(value && value.value() == QStringLiteral("Y"));
  toggle->setEnabled(!locked_ && !networkFixed(ctx_, kDisableUdp));
  WindowContext* c = &ctx_;
  std::weak_ptr<bool> alive = alive_;
  std::function<void()> redraw = redrawAction();
  QObject::connect(toggle, &SettingSwitch::toggled, toggle, [c, alive, redraw](bool on) {
    auto store = c->bridge().mainSetOption(kDisableUdp, on ? QStringLiteral("Y") : QStringLiteral("N"));
    spawn(*c, "disableUdp", storeSwitch(std::move(store), "disable-udp", alive, redraw));
  });
  auto* tile =
      new NetworkTile(ctx_, QStringLiteral("assets/cloud_off.svg"), QStringLiteral("Disable UDP"), {},
                      tipOf(ctx_, {"disable-udp-tip", "server-oss-not-support-tip"}), toggle, !locked_);
  tile->setObjectName(kDisableUdp);
  return tile;
}

// ---- The proxy dialog ----

void changeSocks5Proxy(WindowContext& ctx) { spawn(ctx, "changeSocks5Proxy", loadProxyDialog(ctx)); }

void showProxyDialog(OverlayDialogManager& manager, std::shared_ptr<ProxyForm> form) {
  WindowContext* ctx = &manager.windowContext();
  // The result of the dialog is dropped on purpose: by the time it closes with true, proxyOk() has
  // already had the form store the values.
  static_cast<void>(manager.show<bool>([ctx, form](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("proxyDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(kProxyDialogWidth - 60);
    content->setMaximumWidth(kProxyDialogWidth);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    auto label = [&](const QString& text) {
      auto* l = new QLabel(text, content);
      l->setObjectName(QStringLiteral("proxyLabel"));
      l->setTextFormat(Qt::PlainText);
      l->setMinimumWidth(kProxyLabelWidth);
      l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      l->setFixedHeight(36);
      return l;
    };
    const Qt::InputMethodHints hints = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;

    // "Server", its help icon, then the address box with the error under it.
    auto* serverCell = new QWidget(content);
    auto* serverRow = new QHBoxLayout(serverCell);
    serverRow->setContentsMargins(0, 0, 0, 0);
    serverRow->setSpacing(4);
    serverRow->addStretch(1);
    serverRow->addWidget(label(translate(*ctx, QStringLiteral("Server"))));
    auto* help = new QLabel(serverCell);
    help->setObjectName(QStringLiteral("proxyHelp"));
    help->setPixmap(fileManagerIcon(QStringLiteral("assets/info.svg"), 14, QColor(0x9E, 0x9E, 0x9E)));
    help->setToolTip(plainToolTip(translate(*ctx, QStringLiteral("default_proxy_tip"))));
    serverRow->addWidget(help);
    grid->addWidget(serverCell, 0, 0, Qt::AlignTop);
    DialogTextField::Options po;
    // An error the form already holds is shown from the start. Later changes come in through the
    // listener below.
    if (!form->error.get().isEmpty()) po.errorText = form->error.get();
    auto* proxyField = new DialogTextField(form->proxy, std::move(po), content);
    proxyField->setObjectName(QStringLiteral("proxyServerField"));
    // The captions stand in the left column of the grid, so the field's own one is hidden.
    proxyField->caption()->hide();
    proxyField->edit()->setInputMethodHints(hints);  // the field's set-up clears them
    grid->addWidget(proxyField, 0, 1);

    grid->addWidget(label(translate(*ctx, QStringLiteral("Username")) + QStringLiteral(":")), 1, 0,
                    Qt::AlignTop);
    DialogTextField::Options uo;
    auto* userField = new DialogTextField(form->username, std::move(uo), content);
    userField->setObjectName(QStringLiteral("proxyUserField"));
    userField->caption()->hide();
    userField->edit()->setInputMethodHints(hints);
    grid->addWidget(userField, 1, 1);

    grid->addWidget(label(translate(*ctx, QStringLiteral("Password")) + QStringLiteral(":")), 2, 0,
                    Qt::AlignTop);
    PasswordField::Options pwo;
    pwo.title = QString();
    pwo.hintText = QString();
    auto* passwordField = new PasswordField(*ctx, form->password, std::move(pwo), content);
    passwordField->setObjectName(QStringLiteral("proxyPasswordField"));
    passwordField->field()->caption()->hide();
    // The limit is optional; without one the box keeps its default maximum length.
    if (auto max = form->maxPasswordLength()) passwordField->field()->edit()->setMaxLength(*max);
    grid->addWidget(passwordField, 2, 1);
    grid->setColumnStretch(1, 1);

    auto* busy = new QProgressBar(content);
    busy->setObjectName(QStringLiteral("proxyProgress"));
    // An empty range makes the bar run as a busy indicator with no percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(4);
    busy->setVisible(form->busy.get());
    grid->addWidget(busy, 3, 0, 1, 2);

    const bool fixed = form->fixed();
    for (QWidget* w : std::initializer_list<QWidget*>{proxyField, userField, passwordField})
      w->setEnabled(!fixed);

    // The form is shared with the submit coroutine and can outlive the dialog, so the listeners
    // check that their widgets still exist.
    QPointer<DialogTextField> proxyView(proxyField);
    QPointer<QProgressBar> busyView(busy);
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(form->error.listen([form, proxyView] {
      if (!proxyView) return;
      const QString text = form->error.get();
      proxyView->setErrorText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }));
    subs->push_back(form->busy.listen([form, busyView] {
      if (busyView) busyView->setVisible(form->busy.get());
    }));
    // The listeners hold the form they listen to. Clearing the subscriptions with the dialog keeps
    // the form from being held by its own listeners.
    QObject::connect(dialog, &QObject::destroyed, [subs] { subs->clear(); });

    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("proxyCancel"));
    std::vector<QWidget*> actions{cancelButton};
    // Stays empty for a fixed proxy, which then has neither an OK button nor an action for Enter.
    std::function<void()> submit;
    if (!fixed) {
      submit = [ctx, form, close] { spawn(*ctx, "proxyOk", proxyOk(form, close)); };
      QPushButton* ok = dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog);
      ok->setObjectName(QStringLiteral("proxyOk"));
      actions.push_back(ok);
    }

    CustomAlertDialog::Options o;
    o.title = dialogTitle(*ctx, QStringLiteral("Socks5/Http(s) Proxy"), dialog);
    o.content = content;
    o.actions = std::move(actions);
    o.onSubmit = submit;  // none while fixed: Enter does nothing
    o.onCancel = cancel;
    o.maxContentWidth = kProxyDialogWidth;
    dialog->build(std::move(o));
    // Focus is set after build(), when the field has its place in the dialog. Fixed fields are
    // disabled and could not take it.
    if (!fixed) proxyField->edit()->setFocus();
    return dialog;
  }));
}

}  // namespace ui::settings
