/*
 * Shows the port-forward page of one peer and runs the session behind it. The constructor starts
 * the session and builds a banner above a table, which holds either the editable rule list or one
 * fixed RDP row. Rules are not edited in place: adding or removing goes to the bridge, and on
 * success refreshTunnelConfig() reads the peer record again into forwards_, whose listener
 * rebuilds rows and banner. Callbacks that touch the page hold a weak pointer to alive_ and test
 * it first. dispose() ends the session once, whether called early or by the destructor.
 */
#include "ui/views/port_forward_page.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/overlay.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPortForwardLog{"ui::views"};

constexpr int kFrame = 20;
constexpr int kBannerHeight = 45;
constexpr int kBannerGap = 8;
constexpr int kHeaderHeight = 25;
constexpr int kRuleRowHeight = 60;
constexpr int kArrowGap = 30;
constexpr int kActionWidth = 100;
constexpr int kRdpButtonWidth = 120;
constexpr int kRuleTextSize = 20;

// Draws the SVG as a one-colour icon. The asset path is relative to the executable's directory,
// not the working directory. If the file can't be loaded, the result is a transparent pixmap of
// the requested size, so the layout around the icon stays the same.
QPixmap portForwardIcon(const QString& asset, int size, const QColor& colour) {
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(asset);
  QSvgRenderer renderer(path);
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  if (!renderer.isValid()) return pixmap;
  QPainter p(&pixmap);
  renderer.render(&p);
  // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the fill lands
  // just where the SVG left ink. With the default mode the result would be a solid square.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), colour);
  return pixmap;
}

QColor iconColour(WindowContext& ctx) {
  return isDarkTheme(ctx) ? QColor(0xC8, 0xC8, 0xC8) : QColor(0x60, 0x60, 0x60);
}

// The grey shade of every other rule row.
QColor greyRow(WindowContext& ctx) {
  return isDarkTheme(ctx) ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xF0, 0xF0, 0xF0);
}

// The format is set to plain text because QLabel otherwise guesses, and a host name that looks
// like markup would be rendered as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// A widget that fills itself with one colour.
class Filled final : public QWidget {
 public:
  Filled(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}
  void setColour(QColor colour) {
    colour_ = colour;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // An invalid colour paints nothing and lets the table's background through.
    // buildTunnelDataRow() passes QColor() for the rows that are not grey.
    if (colour_.isValid()) QPainter(this).fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

// The table's box: the theme's field colour inside a one-pixel light-grey
// border, so that the grey rule rows stand out from it.
class TableBox final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(QColor(0xD0, 0xD0, 0xD0));
    // A one-pixel line is centred on its coordinates, so the half-pixel inset puts it exactly on
    // the outer pixels: for a width of 100 the edges run at 0.5 and 99.5, which are pixel columns
    // 0 and 99.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

// Lays a row out under the header's columns: three equal columns with the
// arrow gap after the first, then the action column.
QHBoxLayout* columnsLayout(QWidget* row) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// The stretch of 1 shares the width between the columns, while the alignment keeps the widget at
// its preferred size inside its column instead of filling it.
void addColumn(QHBoxLayout* layout, QWidget* w, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  layout->addWidget(w, 1, align);
}

// Centres content in a box of fixed width. The box takes over content as its child, so callers may
// pass a widget without a parent; null gives an empty column that still holds its width.
QWidget* fixedColumn(QWidget* content, int width, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setFixedWidth(width);
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  if (content != nullptr) {
    content->setParent(box);
    l->addWidget(content, 0, Qt::AlignCenter);
  }
  return box;
}

}  // namespace

// Builds the widgets after the session has started. localPort_ and rowsLayout_ are set only on the
// way through buildTunnel(), which the RDP variant skips; addRule() and rebuildRows() therefore
// test them for null.
PortForwardPage::PortForwardPage(WindowContext& ctx, Args args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)) {
  setObjectName(QStringLiteral("portForwardPage"));
  const QString& id = args_.id;
  // A session object with a fresh session ID, started as a port-forward (or
  // RDP) session.
  ffi_ = std::make_shared<FFI>(ctx_);
  SessionStartOptions o;
  o.isPortForward = true;
  o.isRdp = args_.isRDP;
  o.forceRelay = args_.forceRelay.value_or(false);
  o.isSharedPassword = args_.isSharedPassword.value_or(false);
  o.password = args_.password.value_or(QString());
  o.connToken = args_.connToken;
  ffi_->start(id, o);
  // dispose() forms the same tag to take the entry out again, so the prefix has to change in both
  // places.
  ctx_.registry().put<FFI>(QStringLiteral("pf_") + id, ffi_);
  ZLOG_DEBUG(kPortForwardLog, "Port forward page init success with id {}", id.toStdString());

  // The session's dialogs go into the page's overlay.
  const QString overlayKey = OverlayDirectory::of(ctx_).freshKey();
  overlay_ = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayKey, this);
  overlay_->setObjectName(QStringLiteral("portForwardOverlay"));
  ffi_->dialogManager().setOverlayState(std::make_shared<OverlayKeyState>(ctx_, overlayKey));

  auto* screen = new QWidget();
  screen->setObjectName(QStringLiteral("portForwardScreen"));
  screen->setAutoFillBackground(true);
  auto* frame = new QVBoxLayout(screen);
  frame->setContentsMargins(kFrame, kFrame, kFrame, kFrame);
  frame->setSpacing(0);
  body_ = new QWidget(screen);
  body_->setObjectName(QStringLiteral("portForwardBody"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // buildPrompt() creates its widgets as children of body_, so body_ has to be set before this
  // call.
  column->addWidget(buildPrompt());
  auto* table = new TableBox(body_);
  table->setObjectName(QStringLiteral("portForwardTable"));
  auto* tableLayout = new QVBoxLayout(table);
  // TableBox paints its border on its own surface. Without this one-pixel margin the child would
  // cover it.
  tableLayout->setContentsMargins(1, 1, 1, 1);
  tableLayout->setSpacing(0);
  tableLayout->addWidget(args_.isRDP ? buildRdp() : buildTunnel());
  column->addWidget(table, 1);
  frame->addWidget(body_);
  // Nothing shows until the rules were read (the RDP variant reads none).
  rulesRead_ = args_.isRDP;
  body_->setVisible(rulesRead_);
  overlay_->setContent(screen);
  screen->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(overlay_);

  // Rows and banner both depend on forwards_ alone, so code that changes the rules sets forwards_
  // and calls neither function itself.
  subs_.push_back(forwards_.listen([this] {
    rebuildRows();
    refreshBanner();
  }));
  // Row colours and close icons are fixed when a row is built, so a theme change needs new rows,
  // not just a repaint.
  subs_.push_back(onThemeChanged(ctx_, [this] { rebuildRows(); }));
  // Gives the banner its starting state: shown for RDP, hidden for a tunnel page as long as
  // forwards_ is empty.
  refreshBanner();
}

// The order matters. dispose() dismisses the dialogs while their overlay still exists; resetting
// alive_ then turns pending callbacks into no-ops, and clearing subs_ stops the listeners. The
// overlay is deleted here because the QWidget base would delete it only after this class's members
// are gone.
PortForwardPage::~PortForwardPage() {
  dispose();
  alive_.reset();
  subs_.clear();
  delete overlay_;
  overlay_ = nullptr;
}

QWidget* PortForwardPage::buildPrompt() {
  auto* banner = new Filled(QColor(0x2E, 0x7D, 0x32), body_);
  banner->setObjectName(QStringLiteral("portForwardBanner"));
  banner->setFixedHeight(kBannerHeight);
  auto* l = new QVBoxLayout(banner);
  l->setContentsMargins(12, 4, 12, 4);
  l->setSpacing(0);
  auto* title = plainLabel(translate(ctx_, QStringLiteral("Listening ...")), banner);
  title->setObjectName(QStringLiteral("portForwardListening"));
  QPalette white = title->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(white);
  auto* tip = plainLabel(translate(ctx_, QStringLiteral("not_close_tcp_tip")), banner);
  tip->setObjectName(QStringLiteral("portForwardTip"));
  QPalette grey = tip->palette();
  grey.setColor(QPalette::WindowText, QColor(0xDD, 0xDD, 0xDD));
  tip->setPalette(grey);
  QFont small = tip->font();
  small.setPixelSize(11);
  tip->setFont(small);
  l->addWidget(title);
  l->addWidget(tip);
  // The space below the banner hides with it.
  auto* holder = new QWidget(body_);
  holder->setObjectName(QStringLiteral("portForwardPrompt"));
  auto* hl = new QVBoxLayout(holder);
  // The holder is 45 + 8 = 53 pixels high, and hiding it gives the table all of them. With the gap
  // outside the holder, 8 empty pixels would stay above the table.
  hl->setContentsMargins(0, 0, 0, kBannerGap);
  hl->setSpacing(0);
  banner->setParent(holder);
  hl->addWidget(banner);
  banner_ = holder;
  return holder;
}

// The header lines up with the rows because both use columnsLayout(), kArrowGap after the first
// column and kActionWidth for the last. The RDP table passes false, as its row has no button at
// the end; the three columns then share that width.
QWidget* PortForwardPage::buildHeader(bool withAction) {
  auto* header = new QWidget();
  header->setObjectName(QStringLiteral("portForwardHeader"));
  header->setFixedHeight(kHeaderHeight);
  auto* l = columnsLayout(header);
  addColumn(l, plainLabel(translate(ctx_, QStringLiteral("Local Port")), header));
  l->addSpacing(kArrowGap);
  addColumn(l, plainLabel(translate(ctx_, QStringLiteral("Remote Host")), header));
  addColumn(l, plainLabel(translate(ctx_, QStringLiteral("Remote Port")), header));
  if (withAction) {
    l->addWidget(
        fixedColumn(plainLabel(translate(ctx_, QStringLiteral("Action")), nullptr), kActionWidth, header));
  }
  return header;
}

QLineEdit* PortForwardPage::buildTunnelInputCell(const QString& objectName, bool port) {
  auto* cell = new QLineEdit();
  cell->setObjectName(objectName);
  if (port) {
    // An edit after which the whole text is no port empties the cell.
    connect(cell, &QLineEdit::textEdited, cell, [cell](const QString& text) {
      // textEdited reports the user's edits and not changes made by code, so this setText()
      // doesn't call the handler again.
      if (!isPortCellText(text)) cell->setText(QString());
    });
  } else {
    // A placeholder is not part of text(): a cell left blank hands readAddRow() an empty string,
    // not this word.
    cell->setPlaceholderText(QStringLiteral("localhost"));
  }
  return cell;
}

QWidget* PortForwardPage::buildTunnelAddRow() {
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("portForwardAddRow"));
  row->setFixedHeight(kRuleRowHeight);
  auto* l = columnsLayout(row);
  localPort_ = buildTunnelInputCell(QStringLiteral("portForwardLocalPort"), true);
  remoteHost_ = buildTunnelInputCell(QStringLiteral("portForwardRemoteHost"), false);
  remotePort_ = buildTunnelInputCell(QStringLiteral("portForwardRemotePort"), true);
  localPort_->setParent(row);
  remoteHost_->setParent(row);
  remotePort_->setParent(row);
  // The input cells are added without an alignment, unlike in addColumn(), so that they fill the
  // width of their columns.
  l->addWidget(localPort_, 1);
  auto* arrow = new QLabel(row);
  arrow->setObjectName(QStringLiteral("portForwardArrow"));
  arrow->setFixedWidth(kArrowGap);
  arrow->setAlignment(Qt::AlignCenter);
  arrow->setPixmap(portForwardIcon(QStringLiteral("assets/arrow_right.svg"), 18, iconColour(ctx_)));
  l->addWidget(arrow);
  l->addWidget(remoteHost_, 1);
  l->addSpacing(8);
  l->addWidget(remotePort_, 1);
  addButton_ = new QPushButton(translate(ctx_, QStringLiteral("Add")));
  addButton_->setObjectName(QStringLiteral("portForwardAdd"));
  // Using this as the connection's context is not enough: Qt drops such connections in the QObject
  // destructor, which runs after the page's own. The weak pointer expires earlier, as soon as
  // ~PortForwardPage() resets alive_.
  std::weak_ptr<bool> alive = alive_;
  connect(addButton_, &QPushButton::clicked, this, [this, alive] {
    // The outcome is dropped here because addRule() has already logged a failed call.
    if (!alive.expired()) addRule().then([](bridge::Outcome<void>) {});
  });
  l->addWidget(fixedColumn(addButton_, kActionWidth, row));
  return row;
}

QWidget* PortForwardPage::buildTunnelDataRow(const PortForward& rule, bool grey) {
  auto* row = new Filled(grey ? greyRow(ctx_) : QColor(), nullptr);
  row->setObjectName(QStringLiteral("portForwardRule"));
  row->setFixedHeight(kRuleRowHeight);
  auto* l = columnsLayout(row);
  const auto big = [&](const QString& text, const char* name) {
    auto* label = plainLabel(text, row);
    label->setObjectName(QString::fromLatin1(name));
    QFont f = label->font();
    f.setPixelSize(kRuleTextSize);
    label->setFont(f);
    return label;
  };
  addColumn(l, big(QString::number(rule.localPort), "portForwardRuleLocalPort"));
  l->addSpacing(kArrowGap);
  auto* host = big(rule.remoteHost, "portForwardRuleRemoteHost");
  // Tooltips detect rich text on their own, so characters that could pass for markup are escaped.
  // The label needs no escaping, being plain text.
  host->setToolTip(rule.remoteHost.toHtmlEscaped());
  host->setMinimumWidth(0);
  // Ignored keeps a long host name from widening its column, which would push this row out of line
  // with the header. What doesn't fit is cut off, and the tooltip carries the name.
  host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  addColumn(l, host);
  addColumn(l, big(QString::number(rule.remotePort), "portForwardRuleRemotePort"));
  auto* close = new QToolButton();
  close->setObjectName(QStringLiteral("portForwardRemove"));
  close->setAutoRaise(true);
  close->setIcon(QIcon(portForwardIcon(QStringLiteral("assets/close.svg"), 20, iconColour(ctx_))));
  close->setIconSize(QSize(20, 20));
  // The port is copied because rule refers into the list held by forwards_, which is replaced when
  // the rules are read again. It is also what identifies the rule in removeRule().
  const int localPort = rule.localPort;
  std::weak_ptr<bool> alive = alive_;
  connect(close, &QToolButton::clicked, this, [this, alive, localPort] {
    if (!alive.expired()) removeRule(localPort).then([](bridge::Outcome<void>) {});
  });
  l->addWidget(fixedColumn(close, kActionWidth, row));
  return row;
}

QWidget* PortForwardPage::buildTunnel() {
  auto* scroll = new QScrollArea();
  scroll->setObjectName(QStringLiteral("portForwardList"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The box follows the width of the viewport, so the columns spread over the whole table; when
  // the rows need more height than there is, it grows and scrolls.
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  rowsBox_ = new QWidget();
  rowsBox_->setAutoFillBackground(false);
  rowsBox_->setObjectName(QStringLiteral("portForwardRows"));
  rowsLayout_ = new QVBoxLayout(rowsBox_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  QWidget* header = buildHeader(true);
  header->setParent(rowsBox_);
  rowsLayout_->addWidget(header);
  QWidget* add = buildTunnelAddRow();
  add->setParent(rowsBox_);
  rowsLayout_->addWidget(add);
  // rebuildRows() counts on this order: header at index 0, add row at 1, stretch last. Another
  // fixed row above the rules would mean changing its starting index.
  rowsLayout_->addStretch(1);
  scroll->setWidget(rowsBox_);
  return scroll;
}

// The RDP variant has one fixed row and no rule list. Its host and port cells are plain labels,
// and the button in the first column asks the session for a new RDP connection through newRdp().
QWidget* PortForwardPage::buildRdp() {
  auto* box = new QWidget();
  box->setObjectName(QStringLiteral("portForwardRdp"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QWidget* header = buildHeader(false);
  header->setParent(box);
  column->addWidget(header);
  auto* row = new QWidget(box);
  row->setObjectName(QStringLiteral("portForwardRdpRow"));
  row->setFixedHeight(kRuleRowHeight);
  auto* l = columnsLayout(row);
  rdpButton_ = new QPushButton(translate(ctx_, QStringLiteral("New RDP")), row);
  rdpButton_->setObjectName(QStringLiteral("portForwardNewRdp"));
  rdpButton_->setFixedWidth(kRdpButtonWidth);
  std::weak_ptr<bool> alive = alive_;
  connect(rdpButton_, &QPushButton::clicked, this, [this, alive] {
    if (!alive.expired()) newRdp();
  });
  addColumn(l, rdpButton_);
  auto* arrow = new QLabel(row);
  arrow->setFixedWidth(kArrowGap);
  arrow->setAlignment(Qt::AlignCenter);
  arrow->setPixmap(portForwardIcon(QStringLiteral("assets/arrow_right.svg"), 18, iconColour(ctx_)));
  l->addWidget(arrow);
  const auto big = [&](const char* text) {
    auto* label = plainLabel(QString::fromLatin1(text), row);
    QFont f = label->font();
    f.setPixelSize(kRuleTextSize);
    label->setFont(f);
    return label;
  };
  addColumn(l, big("localhost"));
  addColumn(l, big("RDP"));
  column->addWidget(row);
  column->addStretch(1);
  return box;
}

void PortForwardPage::rebuildRows() {
  if (rowsLayout_ == nullptr) return;
  // Deleting a widget also removes it from its layout at once, so the layout is back to header,
  // add row and stretch before the new rows go in. A pointer that is already null is harmless to
  // delete.
  for (auto& row : ruleRows_) delete row.data();
  ruleRows_.clear();
  const PortForwards& rules = forwards_.get();
  // After the header and the add row, before the stretch.
  int at = 2;
  // With two rules the rows go in at 2 and 3 and the stretch moves from 2 to 4. Even indexes are
  // grey, so the first rule is a grey row.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    QWidget* row = buildTunnelDataRow(rules[i], i % 2 == 0);
    row->setParent(rowsBox_);
    rowsLayout_->insertWidget(at++, row);
    ruleRows_.emplace_back(row);
  }
}

// Returns the rows in rule order, leaving out those already deleted. The pointers are good until
// the next rebuildRows(), which deletes every row.
std::vector<QWidget*> PortForwardPage::ruleRows() const {
  std::vector<QWidget*> rows;
  for (const auto& row : ruleRows_) {
    if (row) rows.push_back(row.data());
  }
  return rows;
}

void PortForwardPage::refreshBanner() {
  if (banner_ != nullptr) banner_->setVisible(args_.isRDP || !forwards_.get().empty());
}

// Reads the peer record synchronously and replaces the rules with those found in it. If the call
// fails or the record can't be parsed, the reason is logged and forwards_ keeps the rules it had,
// so a failed read doesn't empty the table.
void PortForwardPage::refreshTunnelConfig() {
  if (args_.isRDP || disposed_) return;
  auto record = ctx_.bridge().mainGetPeerSync(args_.id);
  if (!record) {
    ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] main_get_peer_sync: {}",
               record.error().toString().toStdString());
  } else if (auto rules = readPortForwards(record.value().toStdString()); !rules) {
    ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] Failed to read the port forwards of {}: {}",
               args_.id.toStdString(), rules.error().text);
  } else {
    forwards_.set(std::move(rules).value());
  }
  // This also runs after a failed read. Otherwise one bad record would leave the page blank, with
  // no add row to work with.
  if (!rulesRead_) {
    rulesRead_ = true;
    body_->setVisible(true);
  }
}

// Sends the add row's rule to the session. A disposed page, the RDP variant or cells that don't
// form a rule give a future that is already settled, with no bridge call and the cells left as
// typed.
bridge::Future<void> PortForwardPage::addRule() {
  if (disposed_ || localPort_ == nullptr) return bridge::Future<void>::ready({});
  const auto rule = readAddRow(localPort_->text(), remoteHost_->text(), remotePort_->text());
  if (!rule) return bridge::Future<void>::ready({});
  bridge::Promise<void> done;
  auto future = done.future();
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge()
      .sessionAddPortForward(ffi_->sessionId, rule->localPort, rule->remoteHost, rule->remotePort)
      .then([this, alive, done](bridge::Outcome<void> r) {
        // The page is gone, so no member may be touched, but the promise is still settled; a
        // caller waiting on the future would otherwise wait for ever.
        if (alive.expired()) return done.settle(r);
        if (!r) {
          ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] session_add_port_forward: {}",
                     r.error().toString().toStdString());
          return done.settle(r);
        }
        // The cells are cleared only after success, so a failed call leaves the typed values in
        // place for another try.
        localPort_->clear();
        remoteHost_->clear();
        remotePort_->clear();
        refreshTunnelConfig();
        // Settled after the refresh, so a caller that waits for the future finds the rules already
        // read again.
        done.settle(r);
      });
  return future;
}

// Removes the rule that listens on localPort. It follows the pattern of addRule(): on failure the
// rows stay as they are, on success the record is read again before the future settles.
bridge::Future<void> PortForwardPage::removeRule(int localPort) {
  if (disposed_) return bridge::Future<void>::ready({});
  bridge::Promise<void> done;
  auto future = done.future();
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge()
      .sessionRemovePortForward(ffi_->sessionId, localPort)
      .then([this, alive, done](bridge::Outcome<void> r) {
        if (alive.expired()) return done.settle(r);
        if (!r) {
          ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] session_remove_port_forward: {}",
                     r.error().toString().toStdString());
          return done.settle(r);
        }
        refreshTunnelConfig();
        done.settle(r);
      });
  return future;
}

void PortForwardPage::newRdp() {
  if (disposed_) return;
  // The callback touches no member of the page, so unlike those in addRule() and removeRule() it
  // needs no alive_ check.
  ctx_.bridge().sessionNewRdp(ffi_->sessionId).then([](bridge::Outcome<void> r) {
    if (!r)
      ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] session_new_rdp: {}",
                 r.error().toString().toStdString());
  });
}

void PortForwardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first show and every show of the tab again read the rules.
  refreshTunnelConfig();
}

bool PortForwardPage::eventFilter(QObject* watched, QEvent* event) {
  // The screen covers the page: its first paint is the page's.
  if (event->type() != QEvent::Paint || painted_) return QWidget::eventFilter(watched, event);
  // Set before the timer is started, so further paints can't queue a second call.
  painted_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The filter runs before the screen has handled the paint event. The zero timer puts the call
  // off until control is back in the event loop, after this paint.
  ctx_.timers().singleShot(0, [this, alive] {
    if (!alive.expired()) afterFirstPaint();
  });
  return QWidget::eventFilter(watched, event);
}

void PortForwardPage::afterFirstPaint() {
  // The page may have been disposed of between the paint and the timer.
  if (disposed_) return;
  if (args_.tabController != nullptr && args_.tabController->onSelected)
    args_.tabController->onSelected(args_.id);
}

void PortForwardPage::dispose() {
  if (disposed_) return;
  // Set before the calls below, so a call that comes back into dispose() returns at once. The
  // other operations test the same flag and do nothing from here on.
  disposed_ = true;
  std::shared_ptr<FFI> ffi = ffi_;
  ffi->close().then([](bridge::Outcome<void> r) {
    if (!r)
      ZLOG_DEBUG(kPortForwardLog, "[PortForwardPage] session close: {}", r.error().toString().toStdString());
  });
  ffi->dialogManager().dismissAll();
  const QString tag = QStringLiteral("pf_") + args_.id;
  // The tag depends on the peer's ID alone, so a newer page for the same peer may have put its own
  // session there. Comparing the pointers keeps this page from removing that one.
  if (ctx_.registry().tryFind<FFI>(tag) == ffi.get()) ctx_.registry().remove<FFI>(tag);
}

}  // namespace ui
