/*
 * Builds the desktop settings page, with a fixed-width tab list on the left, a stack holding one
 * page per tab on the right, and blocking layers wrapped around both. A click on a tab entry only
 * calls tap on the shared SettingPageState; the view changes when that state's page controller or
 * selected tab notifies it, and follow then re-reads both. Changes in remote modification or in
 * the video connection count go to a second redraw that blocks and dims the content. A separate
 * lock card runs its unlock callback through either a PIN dialog or an administrator check.
 */
#include "ui/views/desktop_setting_page/setting_page_view.hpp"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/desktop_setting_page/display_tab.hpp"
#include "ui/views/desktop_setting_page/general_tab.hpp"
#include "ui/views/desktop_setting_page/network_tab.hpp"
#include "ui/views/desktop_setting_page/about_tab.hpp"
#include "ui/views/desktop_setting_page/account_tab.hpp"
#include "ui/views/desktop_setting_page/printer_tab.hpp"
#include "ui/views/desktop_setting_page/safety_tab.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/desktop_setting_page/unlock_pin_views.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/remote_block_view.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kSettingPageViewLog{"ui::views::settings"};
// The value is in ARGB order: FF is full opacity and D71920 the red. name() leaves the alpha out,
// so the style sheets below receive "#d71920".
const QColor kSettingPageAccent = QColor::fromRgba(0xFFD71920);

const char* settingTabIcon(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general:
      return "assets/settings_gear.svg";
    case SettingsTabKey::safety:
      return "assets/lock.svg";
    case SettingsTabKey::network:
      return "assets/settings_link.svg";
    case SettingsTabKey::display:
      return "assets/display.svg";
    case SettingsTabKey::account:
      return "assets/person.svg";
    case SettingsTabKey::printer:
      return "assets/file.svg";
    case SettingsTabKey::about:
      return "assets/info.svg";
  }
  // Reached only by a value that matches no enumerator above. The switch has no default, so
  // compilers can warn when a new tab key lacks an icon.
  return "assets/info.svg";
}

// Takes unlock by value so that the coroutine frame owns it across the await. ctx is only a
// reference and must outlive the task. A failed check is logged and ends like a refusal, without
// calling unlock.
Task<void> lockAskAdministrator(WindowContext& ctx, std::function<void()> unlock) {
  auto granted = co_await callMainCheckSuperUserPermission(ctx);
  if (!granted) {
    ZLOG_DEBUG(kSettingPageViewLog, "administrator check failed: {}", granted.error().toString().toStdString());
    co_return;
  }
  // An empty std::function would throw when called, hence the second test.
  if (granted.value() && unlock) unlock();
}

}  // namespace

TabInfo::TabInfo(WindowContext& ctx, SettingsTabKey key, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), key_(key), onTap_(std::move(onTap)) {
  setObjectName(QStringLiteral("settingTab_") + settingsTabKeyName(key));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(48);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 8, 0);
  row->setSpacing(12);
  bar_ = new QWidget(this);
  bar_->setFixedWidth(4);
  bar_->setAttribute(Qt::WA_StyledBackground, true);
  row->addWidget(bar_);
  icon_ = new QLabel(this);
  row->addWidget(icon_);
  label_ = new QLabel(translate(ctx, settingsTabLabel(key)), this);
  label_->setTextFormat(Qt::PlainText);
  row->addWidget(label_, 1);
  // Must come last, because setSelected writes to bar_, icon_ and label_. Every entry starts
  // unselected until the view's follow marks the current one.
  setSelected(false);
}

void TabInfo::setSelected(bool selected) {
  selected_ = selected;
  bar_->setStyleSheet(selected ? QStringLiteral("background: %1;").arg(kSettingPageAccent.name())
                               : QStringLiteral("background: transparent;"));
  const QColor iconColour = selected ? kSettingPageAccent : palette().color(QPalette::WindowText);
  icon_->setPixmap(fileManagerIcon(QString::fromLatin1(settingTabIcon(key_)), 20, iconColour));
  // An empty style sheet drops the accent and lets the label return to its inherited text colour.
  label_->setStyleSheet(selected ? QStringLiteral("QLabel { color: %1; }").arg(kSettingPageAccent.name()) : QString());
}

// The unselected icon takes the theme's text colour.
void TabInfo::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The icon is a pixmap tinted when it was drawn, so it can't follow a new palette by itself.
  // Passing selected_ back in redraws it without changing the selection.
  if (event->type() == QEvent::PaletteChange) setSelected(selected_);
}

// QWidget ignores presses by default, which would hand the press, and the release after it, to a
// parent. Accepting it makes this entry receive the release.
void TabInfo::mousePressEvent(QMouseEvent* event) { event->accept(); }

void TabInfo::mouseReleaseEvent(QMouseEvent* event) {
  // The release arrives here even after the pointer was dragged away, so the position is checked
  // to let the user cancel. With the fixed height of 48, y = 47 still counts as a tap and y = 48
  // does not.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
  QWidget::mouseReleaseEvent(event);
}

QWidget* defaultSettingPage(WindowContext& ctx, SettingsTabKey key, QWidget* parent) {
  if (key == SettingsTabKey::safety) return new Safety(ctx, parent);
  if (key == SettingsTabKey::general) return new General(ctx, generalTabHooks(ctx), parent);
  if (key == SettingsTabKey::display) return new Display(ctx, parent);
  if (key == SettingsTabKey::network) return new Network(ctx, parent);
  if (key == SettingsTabKey::account) return new Account(ctx, parent);
  if (key == SettingsTabKey::printer) return new Printer(ctx, parent);
  if (key == SettingsTabKey::about) return new About(ctx, parent);
  // A key without a branch above gets an empty page, named after the key, so the caller never
  // receives null.
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("settingPage_") + settingsTabKeyName(key));
  return page;
}

SettingPageView::SettingPageView(WindowContext& ctx, SettingsTabKey initialPage, SettingPageFactory pages,
                                 QWidget* parent)
    : QWidget(parent), ctx_(ctx), state_(std::make_unique<SettingPageState>(ctx, initialPage)) {
  setObjectName(QStringLiteral("desktopSettingPage"));
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("settingPageContent"));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* left = new QWidget(content);
  left->setObjectName(QStringLiteral("settingTabList"));
  left->setFixedWidth(200);
  auto* column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QLabel(translate(ctx_, QStringLiteral("Settings")), left);
  header->setObjectName(QStringLiteral("settingHeader"));
  header->setTextFormat(Qt::PlainText);
  QFont title = header->font();
  title.setPixelSize(22);
  title.setBold(true);
  header->setFont(title);
  header->setStyleSheet(
      QStringLiteral("QLabel { color: %1; padding: 16px 8px 16px 20px; }").arg(kSettingPageAccent.name()));
  column->addWidget(header);
  auto* scroll = new QScrollArea(left);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* list = new QWidget(scroll);
  auto* listColumn = new QVBoxLayout(list);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(0);
  // The tap handlers copy this raw pointer while state_ keeps ownership, so state_ must not be
  // replaced as long as the entries can be clicked.
  SettingPageState* s = state_.get();
  for (SettingsTabKey key : state_->keys()) {
    auto* entry = new TabInfo(ctx_, key, [s, key] { s->tap(key); }, list);
    entries_.push_back(entry);
    listColumn->addWidget(entry);
  }
  listColumn->addStretch(1);
  scroll->setWidget(list);
  column->addWidget(scroll, 1);
  row->addWidget(left);

  auto* divider = new QFrame(content);
  divider->setObjectName(QStringLiteral("settingDivider"));
  divider->setFixedWidth(1);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  row->addWidget(divider);

  stack_ = new QStackedWidget(content);
  stack_->setObjectName(QStringLiteral("settingPages"));
  // Runs over the same keys as the tab list and adds exactly one widget for each, because follow
  // uses the controller's page number as a stack index. A missing factory or a null page becomes a
  // blank widget; if the third key were skipped instead, the fourth page would sit at index 2
  // rather than 3.
  for (SettingsTabKey key : state_->keys()) {
    QWidget* page = pages ? pages(ctx_, key, stack_) : nullptr;
    stack_->addWidget(page != nullptr ? page : new QWidget(stack_));
  }
  row->addWidget(stack_, 1);

  // Connection block inside, pointer block outside.
  auto* holder = new QWidget();
  auto* grid = new QGridLayout(holder);
  grid->setContentsMargins(0, 0, 0, 0);
  connectionBlock_ = preventMouseKeyBuilder(false, content);
  grid->addWidget(connectionBlock_, 0, 0);
  veil_ = new QWidget(holder);
  veil_->setObjectName(QStringLiteral("settingConnectionVeil"));
  veil_->setAttribute(Qt::WA_StyledBackground, true);
  // The veil only dims; mouse events pass through it, and the blocking itself is left to
  // connectionBlock_.
  veil_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  veil_->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 128);"));
  veil_->hide();
  // Shares cell 0, 0 with connectionBlock_, so the layout stretches the veil over exactly the same
  // area.
  grid->addWidget(veil_, 0, 0);
  remoteBlock_ = buildRemoteBlock(ctx_, state_->block(), holder, false,
                                  [](WindowContext& c) { return canBeBlocked(c); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(remoteBlock_);

  pageSub_ = state_->controller().listen([this] { follow(); });
  tabSub_ = state_->selectedTab().listen([this] { follow(); });
  remoteSub_ = state_->remoteModification().listen([this] { redrawConnectionBlock(); });
  videoSub_ = stateGlobal(ctx_).videoConnCount.listen([this] { redrawConnectionBlock(); });
  // The entries were built unselected, so the initial page and highlight are set here without
  // waiting for a change.
  follow();
}

// The callbacks capture this and use state_ and the child widgets. Resetting the subscriptions in
// the destructor body drops them while all of those still exist, whatever the order in which
// members are declared.
SettingPageView::~SettingPageView() {
  pageSub_ = {};
  tabSub_ = {};
  remoteSub_ = {};
  videoSub_ = {};
}

// isVisible would also be false whenever a parent window is not shown; isHidden reflects the
// veil's own flag.
bool SettingPageView::veilShown() const { return !veil_->isHidden(); }

void SettingPageView::follow() {
  const int page = state_->controller().page();
  // An out-of-range page leaves the current one in place: with 5 pages, both -1 and 5 are ignored.
  // The highlight below comes from selectedTab, not from this index.
  if (page >= 0 && page < stack_->count()) stack_->setCurrentIndex(page);
  for (TabInfo* entry : entries_) entry->setSelected(entry->key() == state_->selectedTab().get());
}

// Both listeners recompute the whole state from connectionBlocked, so it doesn't matter which
// source changed first.
void SettingPageView::redrawConnectionBlock() {
  const bool blocked = state_->connectionBlocked();
  connectionBlock_->setBlocked(blocked);
  veil_->setVisible(blocked);
  // Widgets in one grid cell overlap in sibling order, so the veil is lifted above the content it
  // has to dim.
  if (blocked) veil_->raise();
}

LockCard::LockCard(WindowContext& ctx, const QString& label, std::function<void()> unlock, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingLock"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(15, 15, 0, 0);
  auto* card = new SettingSurface(this);
  card->setObjectName(QStringLiteral("settingLockCard"));
  card->setFixedWidth(540);
  auto* inner = new QHBoxLayout(card);
  inner->setContentsMargins(12, 12, 12, 12);
  button_ = new QPushButton(translate(ctx, label), card);
  button_->setObjectName(QStringLiteral("settingLockButton"));
  button_->setIcon(QIcon(fileManagerIcon(QStringLiteral("assets/shield.svg"), 20, Qt::white)));
  button_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                        "border-radius: 4px; padding: 8px 16px; }")
                             .arg(kSettingPageAccent.name()));
  button_->setMinimumHeight(36);
  inner->addWidget(button_, 1);
  outer->addWidget(card, 0, Qt::AlignLeft);
  WindowContext* c = &ctx;
  // The handler keeps its own unlock and passes a copy on each click, so the button works
  // repeatedly. It holds ctx by pointer, so the context must outlive the card; using this as the
  // connection's context object ends the connection with the card.
  QObject::connect(button_, &QPushButton::clicked, this, [c, unlock = std::move(unlock)] { lockPressed(*c, unlock); });
}

// Picks one of two ways to ask, and never calls unlock directly. A stored PIN that is not disabled
// leads to the PIN dialog; an empty PIN, a disabled one or a failed read leads to the
// administrator check.
void lockPressed(WindowContext& ctx, std::function<void()> unlock) {
  auto pin = ctx.bridge().mainGetUnlockPin();
  if (!pin) ZLOG_DEBUG(kSettingPageViewLog, "main_get_unlock_pin failed: {}", pin.error().toString().toStdString());
  // The PIN is read only to choose between the PIN and the prompt.
  const bool hasPin = pin && !pin.value().isEmpty();
  if (hasPin && !isUnlockPinDisabled(ctx)) {
    checkUnlockPinDialog(ctx, std::move(unlock));
    return;
  }
  // The answer is handled inside the coroutine, which calls unlock itself if permission is
  // granted.
  spawn(ctx, "lockAskAdministrator", lockAskAdministrator(ctx, std::move(unlock)));
}

}  // namespace ui::settings
