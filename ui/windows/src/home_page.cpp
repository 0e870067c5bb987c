/*
 * Builds the desktop home page: a left pane with the logo, the device's own ID and at most one
 * help card, beside the connection page unless the build is incoming-only. The constructor creates
 * the model, then the widgets, then the subscriptions, because the callbacks rebuild or measure
 * widgets that must already exist. Model and update-URL changes both lead to rebuildHelpCards,
 * which replaces the card and, in incoming-only builds, schedules a window refit. Timer, lifecycle
 * and status callbacks hold a weak copy of alive_, which the destructor resets, so they do nothing
 * once the page is going away.
 */
#include "ui/windows/home_page.hpp"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/host_services.hpp"
#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/home_page_model.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/app_lifecycle.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/remote_block_view.hpp"
#include "ui/views/shared_controls.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/update_dialog.hpp"
#include "ui/windows/connection_page.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kHomePageLog{"ui::windows"};

// Wait in milliseconds before refitLater measures the column. Requests are not merged: each starts
// its own timer, and the equal-size check in updateWindowSize turns the surplus ones into no-ops.
constexpr int kRefitDelayMs = 300;

// QLabel's default format detects rich text. Forcing plain text makes a string such as "<b>x</b>"
// appear as written.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// The help card's gradient panel.
class CardPanel final : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  // The base paint is not called, so no QFrame border is drawn. The gradient is computed from the
  // current rect and therefore follows a resize.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0xE0, 0x4F, 0x5F));
    g.setColorAt(1, QColor(0xD7, 0x19, 0x20));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(rect(), 8, 8);
  }
};

// A failed outcome counts as false; r is tested first so that value() is read only on success.
bool syncTrueOf(const bridge::Outcome<bool>& r) { return r && r.value(); }

// An empty link is ignored, and a failed launch is only logged, so callers get no result to
// handle.
void openLink(WindowContext& ctx, const QString& link) {
  if (link.isEmpty()) return;
  if (!openWebLink(urlLauncher(ctx), link)) ZLOG_DEBUG(kHomePageLog, "link not opened");
}

}  // namespace

DesktopHomePage::DesktopHomePage(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("homePage"));
  const HomeBuild build = HomeBuild::of(ctx);
  // Both flags must be set before buildLeftPane runs, since it chooses its width and contents from
  // them.
  incomingOnly_ = build.incomingOnly;
  outgoingOnly_ = build.outgoingOnly;
  FFI& ffi = ctx.registry().find<FFI>(QString());
  // The model polls and registers "stop-service" before the connection
  // page's status view looks it up.
  model_ = std::make_unique<HomePageModel>(ctx, *ffi.serverModel);

  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("homeContent"));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildLeftPane());
  // An incoming-only page has no connection page, so connectionPage() is null there and callers
  // must check it.
  if (!incomingOnly_) {
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    connection_ = new ConnectionPage(ctx, content);
    // Stretch 1 gives the connection page the width left over by the fixed-width left pane.
    row->addWidget(connection_, 1);
  }
  block_ = buildRemoteBlock(ctx, blockFlag_, content, true, canBeBlocked);
  block_->setParent(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(block_);

  std::weak_ptr<bool> alive = alive_;
  modelSub_ = model_->listen([this] { rebuildHelpCards(); });
  updateUrlSub_ = stateGlobal(ctx).updateUrl.listen([this] { rebuildHelpCards(); });
  // Only a return to the resumed state re-evaluates blockFlag_, the same flag the remote block was
  // built with. The returned id is kept because the destructor needs it to unregister.
  lifecycleObserver_ = static_cast<int>(ctx.appLifecycle().addObserver([this, alive](AppLifecycleState s) {
    if (alive.expired() || s != AppLifecycleState::resumed) return;
    shouldBeBlocked(ctx_, blockFlag_, canBeBlocked);
  }));
  // Shows the card for the model's present state instead of waiting for the first change.
  rebuildHelpCards();
  if (incomingOnly_) {
    // The first fit is queued rather than run here, so it measures after construction. The later
    // refit queued by rebuildHelpCards changes nothing if the column's size is still the same.
    ctx.timers().singleShot(0, [this, alive] {
      if (!alive.expired()) updateWindowSize();
    });
  }
}

DesktopHomePage::~DesktopHomePage() {
  // Goes first so that callbacks still pending find the weak pointer expired before any member is
  // destroyed.
  alive_.reset();
  ctx_.appLifecycle().removeObserver(lifecycleObserver_);
}

// Stacks the column from top to bottom according to the build flags and returns the pane without a
// parent; adding it to the constructor's row layout gives it one.
QWidget* DesktopHomePage::buildLeftPane() {
  auto* pane = new QWidget();
  pane->setObjectName(QStringLiteral("leftPane"));
  pane->setFixedWidth(incomingOnly_ ? 280 : 200);
  pane->setAutoFillBackground(true);
  auto* scroll = new QScrollArea(pane);
  scroll->setFrameShape(QFrame::NoFrame);
  // The column takes the viewport's width, so long text wraps instead of needing the horizontal
  // bar, which is switched off below.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  leftColumn_ = new QWidget();
  leftColumn_->setObjectName(QStringLiteral("leftColumn"));
  auto* column = new QVBoxLayout(leftColumn_);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  if (!outgoingOnly_) column->addWidget(buildPresetPasswordWarning(ctx_));
  if (ctx_.isCustomClient()) column->addWidget(loadPowered(ctx_));
  column->addWidget(new LogoView(ctx_, defaultAssetRoot(), leftColumn_));
  // The tip.
  if (!outgoingOnly_) {
    auto* title = plainLabel(translate(ctx_, QStringLiteral("Your Desktop")), leftColumn_);
    title->setObjectName(QStringLiteral("tipTitle"));
    QFont f = title->font();
    f.setPointSize(16);
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
  }
  auto* tip = plainLabel(
      translate(ctx_, outgoingOnly_ ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")),
      leftColumn_);
  tip->setObjectName(QStringLiteral("tip"));
  tip->setWordWrap(true);
  column->addWidget(tip);
  if (!outgoingOnly_) column->addWidget(buildIdBoard(leftColumn_));
  // The card has a container of its own, so rebuildHelpCards can empty that layout without
  // disturbing the column's other widgets or the card's position.
  auto* cards = new QWidget(leftColumn_);
  cards->setObjectName(QStringLiteral("helpCards"));
  cardArea_ = new QVBoxLayout(cards);
  cardArea_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(cards);
  // With no connection page to hold it, the status view goes here. Its callback asks for a refit
  // because the window follows the column's size.
  if (incomingOnly_) {
    auto* divider = new QFrame(leftColumn_);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    std::weak_ptr<bool> alive = alive_;
    column->addWidget(new OnlineStatusWidget(
        ctx_,
        [this, alive] {
          if (!alive.expired()) refitLater();
        },
        leftColumn_));
  }
  column->addStretch();
  scroll->setWidget(leftColumn_);
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->addWidget(scroll, 1);
  // Without an ID board there is no settings button, so this gear takes its place. It sits outside
  // the scroll area and stays visible while the column scrolls.
  if (outgoingOnly_) {
    auto* gear = new QToolButton(pane);
    gear->setObjectName(QStringLiteral("settingsGear"));
    gear->setText(QStringLiteral("\u2699"));
    gear->setAutoRaise(true);
    gear->setToolTip(translate(ctx_, QStringLiteral("Settings")));
    WindowContext* c = &ctx_;
    QObject::connect(gear, &QToolButton::clicked, pane, [c] { openFirstSettingsTab(*c); });
    paneLayout->addWidget(gear, 0, Qt::AlignLeft);
  }
  return pane;
}

QWidget* DesktopHomePage::buildIdBoard(QWidget* parent) {
  auto* board = new QWidget(parent);
  board->setObjectName(QStringLiteral("idBoard"));
  auto* row = new QHBoxLayout(board);
  row->setContentsMargins(0, 0, 0, 0);
  auto* accent = new QFrame(board);
  accent->setFixedWidth(2);
  accent->setStyleSheet(QStringLiteral("background: #D71920;"));
  row->addWidget(accent);
  auto* column = new QVBoxLayout();
  auto* header = new QHBoxLayout();
  header->addWidget(plainLabel(translate(ctx_, QStringLiteral("ID")), board));
  header->addStretch();
  auto* settings = new QToolButton(board);
  settings->setObjectName(QStringLiteral("idSettingsButton"));
  settings->setText(QStringLiteral("\u22EE"));
  settings->setAutoRaise(true);
  settings->setToolTip(translate(ctx_, QStringLiteral("Settings")));
  WindowContext* c = &ctx_;
  QObject::connect(settings, &QToolButton::clicked, board, [c] { DesktopTabPage::onAddSetting(*c); });
  header->addWidget(settings);
  column->addLayout(header);
  idField_ = new QLineEdit(board);
  idField_->setObjectName(QStringLiteral("deviceId"));
  idField_->setReadOnly(true);
  idField_->setFrame(false);
  idField_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; }"));
  QFont big = idField_->font();
  big.setPointSize(15);
  idField_->setFont(big);
  // Double clicks go to eventFilter, which copies the whole ID; the line edit's own handling would
  // select just one group, such as "456" in "123 456 789".
  idField_->installEventFilter(this);
  column->addWidget(idField_);
  row->addLayout(column);
  ServerModel& server = *ctx_.registry().find<FFI>(QString()).serverModel;
  idField_->setText(server.serverId->text());
  // The QPointer turns null when the field is destroyed, so a late notification is ignored. The
  // server model is held by plain pointer and must outlive the field.
  QPointer<QLineEdit> field(idField_);
  ServerModel* s = &server;
  idSub_ = server.notifier.listen([field, s] {
    if (field) field->setText(s->serverId->text());
  });
  return board;
}

// Returns null when no card is shown. A replaced card leaves the layout at once, so it is not
// returned while its deletion is pending.
QWidget* DesktopHomePage::helpCard() const {
  if (cardArea_ == nullptr || cardArea_->count() == 0) return nullptr;
  return cardArea_->itemAt(0)->widget();
}

void DesktopHomePage::rebuildHelpCards() {
  while (QLayoutItem* item = cardArea_->takeAt(0)) {
    // Deletion is deferred because the rebuild may come from a click inside this very card, as
    // with its close button; deleting it directly would destroy the sender during its own signal.
    // The layout item is separate and belongs to the caller after takeAt.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (QWidget* card = buildHelpCard(cardArea_->parentWidget())) cardArea_->addWidget(card);
  if (incomingOnly_ && isInHomePage(ctx_)) refitLater();
}

// Turns the model's choice into a widget, or null when there is nothing to show or the card is
// hidden. The quit kind is a bare button without the gradient panel.
QWidget* DesktopHomePage::buildHelpCard(QWidget* parent) {
  const HelpCard card = model_->helpCard(stateGlobal(ctx_).updateUrl.get());
  WindowContext* c = &ctx_;
  if (card.kind == HelpCardKind::none || card.hidden) return nullptr;
  if (card.kind == HelpCardKind::quit) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("quitCard"));
    auto* row = new QHBoxLayout(box);
    row->addStretch();
    auto* quit = new QPushButton(translate(ctx_, QStringLiteral("Quit")), box);
    quit->setObjectName(QStringLiteral("quitButton"));
    QObject::connect(quit, &QPushButton::clicked, box, [c] { windowManager(*c).close(); });
    row->addWidget(quit);
    return box;
  }
  auto* panel = new CardPanel(parent);
  panel->setObjectName(QStringLiteral("helpCard"));
  // Keeps the untranslated text, so a card can be identified by a key such as "config_input"
  // whatever the language.
  panel->setProperty("cardText", card.text);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 12, 12, 12);
  // Child labels inherit this palette, which makes their text white on the red gradient.
  QPalette white = panel->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  panel->setPalette(white);
  if (card.closeButton) {
    auto* close = new QToolButton(panel);
    close->setObjectName(QStringLiteral("helpCardClose"));
    close->setText(QStringLiteral("\u2715"));
    close->setAutoRaise(true);
    QObject::connect(close, &QToolButton::clicked, panel, [this] { model_->closeUpdateCard(); });
    column->addWidget(close, 0, Qt::AlignRight);
  }
  if (!card.title.isEmpty()) {
    auto* title = plainLabel(translate(ctx_, card.title), panel);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
  }
  if (!card.text.isEmpty()) {
    auto* text = plainLabel(translate(ctx_, card.text), panel);
    text->setObjectName(QStringLiteral("helpCardText"));
    text->setWordWrap(true);
    column->addWidget(text);
  }
  if (!card.button.isEmpty()) {
    // Copied because card is a local that no longer exists when the button is clicked.
    const HelpCardKind kind = card.kind;
    const QString link = card.link;
    auto action = [this, c, kind] {
      switch (kind) {
        case HelpCardKind::update:
          // An installed program updates in place, using the URL current at the click, not the one
          // from when the card was built. If it is not installed, or the query fails, the download
          // page opens instead.
          if (syncTrueOf(c->bridge().mainIsInstalled())) {
            handleUpdate(*c, stateGlobal(*c).updateUrl.get());
          } else {
            openLink(*c, downloadPageUrl());
          }
          break;
        default:
          model_->configure(kind);
          break;
      }
    };
    auto* button = new FixedWidthButton(ctx_, action, card.button, panel);
    button->setObjectName(QStringLiteral("helpCardButton"));
    column->addWidget(button, 0, Qt::AlignHCenter);
  }
  if (!card.help.isEmpty() && !card.link.isEmpty()) {
    auto* help = plainLabel(translate(ctx_, card.help), panel);
    help->setObjectName(QStringLiteral("helpCardLink"));
    QFont f = help->font();
    f.setUnderline(true);
    help->setFont(f);
    help->setAlignment(Qt::AlignCenter);
    help->setCursor(Qt::PointingHandCursor);
    // The label is no real hyperlink: eventFilter reads this property on mouse release and opens
    // the address.
    help->setProperty("link", card.link);
    help->installEventFilter(this);
    column->addWidget(help);
  }
  return panel;
}

void DesktopHomePage::refitLater() {
  std::weak_ptr<bool> alive = alive_;
  ctx_.timers().singleShot(kRefitDelayMs, [this, alive] {
    // The home page check is repeated here because the user may have switched tabs during the
    // delay.
    if (!alive.expired() && isInHomePage(ctx_)) updateWindowSize();
  });
}

// Compares the column's size hint with the last stored one, not with the window, so a window
// resized by hand is left alone until the content changes.
void DesktopHomePage::updateWindowSize() {
  if (leftColumn_ == nullptr) return;
  const QSize rendered = leftColumn_->sizeHint();
  if (!rendered.isValid()) return;
  const QSizeF size(rendered);
  if (size == incomingOnlyHomeSize(ctx_)) return;
  // Stored before the window size is read, since that is the stored size plus a margin of (2, 38):
  // a 280 by 500 column gives a 282 by 538 window.
  setIncomingOnlyHomeSize(ctx_, size);
  windowManager(ctx_).setSize(getIncomingOnlyHomeSize(ctx_));
}

bool DesktopHomePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == idField_ && event->type() == QEvent::MouseButtonDblClick) {
    // The ID as shown, grouped.
    ctx_.clipboard().setText(idField_->text());
    showToast(ctx_, translate(ctx_, QStringLiteral("Copied")));
    return true;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    // An absent property gives an invalid QVariant, so releases on the ID field fall through to
    // the base class and only help labels open a link.
    const QVariant link = watched->property("link");
    if (link.isValid()) {
      openLink(ctx_, link.toString());
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
