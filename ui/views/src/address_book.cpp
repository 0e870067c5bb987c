/*
 * Builds the address book panel around a peers view, plus the error banner, login page and network
 * error page it uses. A stacked layout shows one of three pages, and rebuild() picks it from the
 * user state and refreshes the main page. The constructor listens to the user, model and window
 * state, while followBook() holds a second set of listeners tied to the current book and swaps
 * them when the book changes. Tag chips have their own path through rebuildChips(), so a plain
 * rebuild() leaves them alone. Callbacks keep raw pointers to the context and the models, which
 * must outlive the panel.
 */
#include "ui/views/address_book.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ab_panel_rules.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/ab_dialogs.hpp"
#include "ui/views/address_book_tag.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/flow_layout.hpp"
#include "ui/views/my_group.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/search_drop_down.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kAbPanelLog{"ui::views"};
constexpr int kTagColumnWidth = 200;

// A label that shortens its text to the width it gets. The full text is stored apart from the
// shown one, so widening the label brings hidden words back.
class ElidedText final : public QLabel {
 public:
  using QLabel::QLabel;
  // A QLabel normally asks for room for its whole text. A minimum width of 0 lets the layout
  // squeeze the label, so a long error cannot force the window wider.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  void setFullText(const QString& text) {
    full_ = text;
    // Tooltips render text that looks like markup as rich text, so the text is escaped to keep
    // tags in a message from taking effect.
    setToolTip(text.toHtmlEscaped());
    refit();
  }
  const QString& fullText() const { return full_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    refit();
  }

 private:
  void refit() {
    // One line: line breaks of server texts show as spaces.
    QString flat = full_;
    // Flattening comes before eliding so that the width is measured on the line really shown. Each
    // character is replaced by itself: "a\r\nb" becomes "a", two spaces, "b".
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The contents width can drop below zero when the widget is smaller than its margins, hence
    // the clamp to 0.
    setText(fontMetrics().elidedText(flat, Qt::ElideRight, std::max(0, contentsRect().width())));
  }
  QString full_;
};

// Makes a text entry whose label is created by the build callback, once the menu supplies its
// style and parent. The callback copies the text but keeps only the pointer of name, so callers
// must pass a string literal or something that lives as long.
std::shared_ptr<MenuEntryButton> abMenuButton(const QString& text, const char* name, std::function<void()> action) {
  auto build = [text, name](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(style.size);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.colour);
    label->setPalette(p);
    return label;
  };
  return std::make_shared<MenuEntryButton>(build, std::move(action), QMargins(12, 0, 12, 0), true);
}

// A failed lookup counts as not fixed, so the control that depends on the option stays enabled.
bool optionFixed(WindowContext& ctx, const QString& key) {
  auto fixed = isOptionFixed(ctx, key);
  return fixed && fixed.value();
}

// "Y" when on; off is "N" for a custom client, else the default.
QString localFlag(WindowContext& ctx, bool on) {
  if (on) return QStringLiteral("Y");
  return ctx.isCustomClient() ? QStringLiteral("N") : QString();
}

QString badgeAsset(AbBadgeIcon icon) {
  switch (icon) {
    case AbBadgeIcon::personal:
      return QStringLiteral("assets/cloud_off.svg");
    case AbBadgeIcon::read:
      return QStringLiteral("assets/eye.svg");
    case AbBadgeIcon::readWrite:
      return QStringLiteral("assets/edit.svg");
    case AbBadgeIcon::fullControl:
      return QStringLiteral("assets/shield.svg");
    case AbBadgeIcon::owner:
      return QStringLiteral("assets/person.svg");
  }
  // Reached only by a value outside the enumerators; the caller then gets an empty path.
  return {};
}

}  // namespace

// --- shared pieces -------------------------------------------------------

ErrorBanner::ErrorBanner(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("errorBanner"));
  // A plain child widget does not paint its palette background by itself; without this the Window
  // colour set below would not show.
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0xFF, 0xEB, 0xEE));
  p.setColor(QPalette::WindowText, QColor(0xB7, 0x1C, 0x1C));
  setPalette(p);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 4, 4, 4);
  auto* label = new ElidedText(this);
  label->setObjectName(QStringLiteral("errorBannerText"));
  label->setTextFormat(Qt::PlainText);
  // setText() and text() cast label_ back to ElidedText with static_cast, so it must always point
  // to an object of that class.
  label_ = label;
  row->addWidget(label_, 1);
  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("errorBannerClose"));
  close_->setAutoRaise(true);
  close_->setIcon(QIcon(fileManagerIcon(QStringLiteral("assets/close.svg"), 16, p.color(QPalette::WindowText))));
  QObject::connect(close_, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  row->addWidget(close_);
  setVisible(false);
}

// The text is stored even while loading, but the banner stays hidden until a later call passes
// loading as false. An empty text hides it as well.
void ErrorBanner::setText(const QString& text, bool loading) {
  static_cast<ElidedText*>(label_)->setFullText(text);
  setVisible(!loading && !text.isEmpty());
}

// Returns the full message, not the shortened one on screen.
QString ErrorBanner::text() const { return static_cast<ElidedText*>(label_)->fullText(); }

// Creates a page with a centred login button. It does not watch the login result: the result
// handler captures nothing from the page, so it may run after the page is gone, and AddressBook
// changes page through its userName listener.
QWidget* abLoginPanel(WindowContext& ctx, FFI& global, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QStringLiteral("loginPanel"));
  auto* layout = new QVBoxLayout(page);
  auto* button = new QPushButton(translate(ctx, QStringLiteral("Login")), page);
  button->setObjectName(QStringLiteral("panelLogin"));
  FFI* g = &global;
  QObject::connect(button, &QPushButton::clicked, page, [g] {
    g->settingsDialogs().loginDialog(*g).then([](bridge::Outcome<std::optional<bool>> r) {
      if (!r) ZLOG_DEBUG(kAbPanelLog, "loginDialog: {}", r.error().toString().toStdString());
    });
  });
  layout->addStretch(1);
  layout->addWidget(button, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return page;
}

NetworkErrorPanel::NetworkErrorPanel(WindowContext& ctx, FFI& global, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("networkErrorPanel"));
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(this);
  text_->setObjectName(QStringLiteral("networkErrorText"));
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignCenter);
  auto* retry = new QPushButton(translate(ctx, QStringLiteral("Retry")), this);
  retry->setObjectName(QStringLiteral("networkErrorRetry"));
  // A weak pointer keeps the button from extending the life of the user model; once the model is
  // gone, a click does nothing.
  std::weak_ptr<UserModel> user = global.userModel;
  QObject::connect(retry, &QPushButton::clicked, this, [user] {
    if (auto u = user.lock()) {
      // A failed refresh is only logged here. The message on the panel changes through
      // AddressBook, which listens to networkError and calls setError().
      u->refreshCurrentUser().then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kAbPanelLog, "refreshCurrentUser: {}", r.error().toString().toStdString());
      });
    }
  });
  layout->addStretch(1);
  layout->addWidget(text_);
  layout->addWidget(retry, 0, Qt::AlignCenter);
  layout->addStretch(1);
}

void NetworkErrorPanel::setError(const QString& text) { text_->setText(text); }

// --- AddressBook ----------------------------------------------------------

AddressBook::AddressBook(WindowContext& ctx, FFI& global, QWidget* peersView, const Observable<bool>& hideTagsPanel,
                         QWidget* parent)
    : QWidget(parent), ctx_(ctx), global_(global), hideTags_(hideTagsPanel), peersView_(peersView) {
  setObjectName(QStringLiteral("addressBook"));
  pages_ = new QStackedLayout(this);
  login_ = abLoginPanel(ctx, global, this);
  networkError_ = new NetworkErrorPanel(ctx, global, this);
  main_ = new QWidget(this);
  main_->setObjectName(QStringLiteral("addressBookMain"));
  pages_->addWidget(login_);
  pages_->addWidget(networkError_);
  pages_->addWidget(main_);

  auto* column = new QVBoxLayout(main_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  progress_ = abProgressBar(main_);
  column->addWidget(progress_);
  AbModel* ab = &global.abModel;
  // Closing clears the errors in the model, not in the banner. The listeners on listPullError and
  // on the book's pullError then lead to rebuild(), which sets the empty text.
  pullBanner_ = new ErrorBanner([ab] { ab->clearPullErrors(); }, main_);
  pullBanner_->setObjectName(QStringLiteral("abPullBanner"));
  column->addWidget(pullBanner_);
  // The book is looked up at click time, so the error cleared is that of the book current then,
  // not of the one current when the banner was made.
  pushBanner_ = new ErrorBanner([ab] { ab->current().pushError.set(QString()); }, main_);
  pushBanner_->setObjectName(QStringLiteral("abPushBanner"));
  column->addWidget(pushBanner_);
  body_ = new QBoxLayout(QBoxLayout::LeftToRight);
  body_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(body_, 1);

  tagColumn_ = new QFrame(main_);
  tagColumn_->setObjectName(QStringLiteral("abTagColumn"));
  tagColumn_->setFrameShape(QFrame::StyledPanel);
  auto* tags = new QVBoxLayout(tagColumn_);
  tags->setContentsMargins(6, 6, 6, 6);
  tags->setSpacing(4);
  chooser_ = new SearchDropDown(ctx, false, tagColumn_);
  chooser_->setObjectName(QStringLiteral("abChooser"));
  chooser_->setSearchHint(translate(ctx, QStringLiteral("Search")));
  // The search matches the untranslated names.
  chooser_->setFilter([](const SearchDropDown::Item& item, const QString& typed) {
    // Reuses the list search on a list of one name: a non-empty result means that this item
    // matches.
    return !abChooserSearch({item.value}, typed).isEmpty();
  });
  WindowContext* c = &ctx;
  // Switches the model to the chosen book and stores the name as a local option. The two calls run
  // independently, so a failed save is logged but does not undo the switch.
  chooser_->onChosen = [ab, c](const QString& name) {
    if (name.isEmpty()) return;
    ab->setCurrentName(name).then([](bridge::Outcome<void>) {});
    c->bridge().setLocalUiOption(QStringLiteral("current-ab-name"), name).then([](bridge::Outcome<void> r) {
      if (!r) ZLOG_DEBUG(kAbPanelLog, "set_local_ui_option: {}", r.error().toString().toStdString());
    });
  };
  tags->addWidget(chooser_);
  auto* header = new QWidget(tagColumn_);
  header->setObjectName(QStringLiteral("abTagHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(4, 0, 0, 0);
  headerRow->addWidget(abPlainLabel(translate(ctx, QStringLiteral("Tags")), "abTagsTitle", header), 1);
  menuButton_ = new QToolButton(header);
  menuButton_->setObjectName(QStringLiteral("abTagMenuButton"));
  menuButton_->setAutoRaise(true);
  menuButton_->setIcon(QIcon(fileManagerIcon(QStringLiteral("assets/dots.svg"), 16, palette().color(QPalette::WindowText))));
  // The menu is opened from eventFilter() instead of a clicked signal, because the filter sees the
  // mouse position at which the menu should appear.
  menuButton_->installEventFilter(this);
  headerRow->addWidget(menuButton_);
  tags->addWidget(header);
  tagScroll_ = new QScrollArea(tagColumn_);
  tagScroll_->setObjectName(QStringLiteral("abTagPane"));
  tagScroll_->setWidgetResizable(true);
  tagScroll_->setFrameShape(QFrame::NoFrame);
  // With a resizable content widget and no horizontal bar, chips wrap at the viewport width and
  // the pane scrolls only vertically.
  tagScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipsBox_ = new QWidget(tagScroll_);
  chipsBox_->setObjectName(QStringLiteral("abChips"));
  chipsFlow_ = new FlowLayout(chipsBox_);
  tagScroll_->setWidget(chipsBox_);
  tags->addWidget(tagScroll_, 1);
  badges_ = new QWidget(tagColumn_);
  badges_->setObjectName(QStringLiteral("abBadges"));
  auto* badgeRow = new QHBoxLayout(badges_);
  badgeRow->setContentsMargins(0, 0, 0, 0);
  // This stretch pushes the badges to the right and must stay the first item of the row:
  // rebuildBadges() removes everything after index 0.
  badgeRow->addStretch(1);
  tags->addWidget(badges_);
  body_->addWidget(tagColumn_);
  if (peersView_ != nullptr) {
    // From here the peers view is a child of the main page and is destroyed with it.
    peersView_->setParent(main_);
    body_->addWidget(peersView_, 1);
  }

  auto again = [this] { rebuild(); };
  UserModel& user = *global.userModel;
  subs_.push_back(user.userName.listen(again));
  subs_.push_back(user.networkError.listen(again));
  subs_.push_back(ab->currentName.listen([this] {
    // Following comes first, so that the chips already belong to the new book when rebuild()
    // reaches layoutBody(), which measures them in portrait.
    followBook();
    rebuild();
  }));
  subs_.push_back(ab->addressbooksChanged.listen([this] {
    followBook();
    rebuild();
  }));
  subs_.push_back(ab->legacyMode.listen(again));
  subs_.push_back(ab->sortTags.listen([this] { rebuildChips(); }));
  subs_.push_back(ab->listPullError.listen(again));
  // Nothing drawn in this panel depends on the filter mode, so only the peer list is reloaded.
  subs_.push_back(ab->filterByIntersection.listen([ab] { ab->refreshTab(); }));
  subs_.push_back(hideTags_.listen(again));
  subs_.push_back(stateGlobal(ctx).isPortrait.listen(again));
  followBook();
  rebuild();
}

AddressBook::~AddressBook() = default;

// Moves the per-book listeners to the current book. Calling it again for the same book returns
// early, which makes it cheap to run on every change of the book list. The shared pointer in book_
// keeps the followed book alive until the next switch.
void AddressBook::followBook() {
  std::shared_ptr<BaseAb> now = global_.abModel.currentShared();
  if (now == book_ && !bookSubs_.empty()) return;
  book_ = now;
  // The old handles go before new ones are added; otherwise changes in the previous book would
  // keep triggering rebuilds.
  bookSubs_.clear();
  if (!book_) return;
  auto again = [this] { rebuild(); };
  // A change of tags needs new chips only, while the loading, peers and error listeners need the
  // whole page state worked out again.
  bookSubs_.push_back(book_->tags.listen([this] { rebuildChips(); }));
  bookSubs_.push_back(book_->abLoading.listen(again));
  bookSubs_.push_back(book_->peers.listen(again));
  bookSubs_.push_back(book_->pullError.listen(again));
  bookSubs_.push_back(book_->pushError.listen(again));
  // The peers view filters by the selection: it reloads its list when the
  // selection changes.
  bookSubs_.push_back(book_->selectedTags.listen([this] { global_.abModel.refreshTab(); }));
  rebuildChips();
}

// Chooses the page in a fixed order: no user name shows the login page, then a network error shows
// its panel, and only then comes the main page. The early returns leave the main page's widgets as
// they were; they are refreshed by the next call that gets this far.
void AddressBook::rebuild() {
  UserModel& user = *global_.userModel;
  if (user.userName.get().isEmpty()) {
    pages_->setCurrentWidget(login_);
    return;
  }
  if (!user.networkError.get().isEmpty()) {
    networkError_->setError(user.networkError.get());
    pages_->setCurrentWidget(networkError_);
    return;
  }
  pages_->setCurrentWidget(main_);
  AbModel& ab = global_.abModel;
  const bool loading = ab.currentAbLoading();
  // The progress bar appears only while a book without content loads. Reloading a book that
  // already has entries keeps them on screen without the bar.
  progress_->setVisible(loading && ab.currentAbEmpty());
  pullBanner_->setText(ab.abPullError(), loading);
  pushBanner_->setText(ab.currentAbPushError(), loading);
  tagColumn_->setVisible(!hideTags_.get());
  rebuildChooser();
  // Badges must come before layoutBody(). On a return from portrait it is rebuildBadges() that
  // shows them again, as layoutBody() only ever hides them.
  rebuildBadges();
  layoutBody();
}

// Applies the sizes for the current orientation. Portrait stacks the tag column above the peers
// view; otherwise the column stands beside it at a fixed width. Both branches set the limits the
// other one changes, so it can run repeatedly and in either direction.
void AddressBook::layoutBody() {
  const bool portrait = stateGlobal(ctx_).isPortrait.get();
  body_->setDirection(portrait ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  chooser_->setFaceHeight(portrait ? 40 : 48);
  chooser_->setFixedHeight(portrait ? 40 : 48);
  if (portrait) {
    // setFixedWidth() in the other branch sets both minimum and maximum, so both have to be
    // released for the column to span the window.
    tagColumn_->setMinimumWidth(0);
    tagColumn_->setMaximumWidth(QWIDGETSIZE_MAX);
    // The tag pane follows its content up to a sixth of the window height
    // (at least 100).
    const int limit = portraitPaneMaxHeight(window() != nullptr ? window()->height() : height());
    // The chips wrap, so their height depends on the width. The floor of 100 avoids measuring
    // against a viewport that has no real width yet.
    const int content = chipsFlow_->heightForWidth(std::max(tagScroll_->viewport()->width(), 100));
    // With a limit of 150, content of 60 gives a pane of 60 and content of 400 gives 150 with
    // scrolling. With no chips the pane still gets 26, the height of one chip.
    tagScroll_->setMaximumHeight(std::min(limit, std::max(content, 26)));
    badges_->setVisible(false);
  } else {
    tagColumn_->setFixedWidth(kTagColumnWidth);
    tagScroll_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

void AddressBook::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the portrait layout depends on the size, through the window height and the wrapping of
  // chips; the other one uses fixed values.
  if (stateGlobal(ctx_).isPortrait.get()) layoutBody();
}

// Fills the chooser with untranslated names as values and translated ones as labels, so selection
// and storage do not depend on the language. When the chooser is hidden its old items are left in
// place, since the next visible pass replaces them.
void AddressBook::rebuildChooser() {
  AbModel& ab = global_.abModel;
  const QStringList names = ab.addressBookNames();
  const bool visible = abChooserVisible(ab.legacyMode.get(), ab.currentName.get(), names);
  chooser_->setVisible(visible);
  if (!visible) return;
  std::vector<SearchDropDown::Item> items;
  for (const AbChooserItem& i : abChooserItems(names)) items.push_back({i.name, ab.translatedName(i.name), i.divider});
  chooser_->setItems(std::move(items));
  chooser_->setCurrentValue(ab.currentName.get());
  // A fixed option disables the chooser, as the choice is stored under this same key.
  chooser_->setEnabled(!optionFixed(ctx_, QStringLiteral("current-ab-name")));
}

// Replaces all chips with new ones in the order given by abTagPaneNames(). Selection changes do
// not come through here: each chip listens to the selection and repaints itself.
void AddressBook::rebuildChips() {
  while (QLayoutItem* item = chipsFlow_->takeAt(0)) {
    // deleteLater() waits for the event loop, so a chip whose own handler is still running is not
    // destroyed under it. The layout item is no widget, and takeAt() hands it to the caller, who
    // must delete it.
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  if (!book_) return;
  const bool writable = book_->canWrite();
  // The aliasing constructor yields a pointer to selectedTags that shares ownership of the whole
  // book, so a chip can read the selection for as long as it exists, even after the panel has
  // moved to another book.
  std::shared_ptr<const Observable<QStringList>> selected(book_, &book_->selectedTags);
  std::weak_ptr<BaseAb> weak = book_;
  for (const QString& name : abTagPaneNames(book_->tags.get(), global_.abModel.sortTags.get())) {
    auto* chip = new AddressBookTag(
        ctx_, name, selected,
        [weak, name] {
          if (auto b = weak.lock()) b->selectedTags.set(toggledTag(b->selectedTags.get(), name));
        },
        writable, chipsBox_);
    chipsFlow_->addWidget(chip);
  }
  // In portrait the pane height follows the chips, so a new set has to be measured again.
  if (stateGlobal(ctx_).isPortrait.get()) layoutBody();
}

// Lists the chips in layout order. The pointers stay valid only until the next rebuildChips(),
// which schedules the chips for deletion.
std::vector<AddressBookTag*> AddressBook::chips() const {
  std::vector<AddressBookTag*> out;
  for (int i = 0; i < chipsFlow_->count(); ++i) {
    if (auto* chip = dynamic_cast<AddressBookTag*>(chipsFlow_->itemAt(i)->widget())) out.push_back(chip);
  }
  return out;
}

void AddressBook::rebuildBadges() {
  auto* row = static_cast<QHBoxLayout*>(badges_->layout());
  // Index 0 holds the stretch added in the constructor, so the loop stops at one item and takes
  // from index 1.
  while (row->count() > 1) {
    QLayoutItem* item = row->takeAt(1);
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  const bool portrait = stateGlobal(ctx_).isPortrait.get();
  const auto list = abPermissionBadges(ctx_, global_.abModel.current(), global_.abModel.legacyMode.get());
  badges_->setVisible(!portrait && !list.empty());
  const QColor colour = palette().color(QPalette::WindowText);
  for (const AbBadge& badge : list) {
    auto* icon = new QLabel(badges_);
    icon->setObjectName(QStringLiteral("abBadge"));
    icon->setPixmap(fileManagerIcon(badgeAsset(badge.icon), 16, colour));
    icon->setToolTip(badge.tooltip.toHtmlEscaped());
    icon->setProperty("badgeIcon", static_cast<int>(badge.icon));
    row->addWidget(icon);
  }
}

// Remembers where the button was pressed and opens the menu there on release. A release without
// any earlier press uses the middle of the button. The event is passed on afterwards, so the
// button still handles it and draws its pressed state.
bool AddressBook::eventFilter(QObject* watched, QEvent* event) {
  if (watched == menuButton_) {
    if (event->type() == QEvent::MouseButtonPress) {
      menuAt_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      menuAtSet_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      openTagMenu(menuAtSet_ ? menuAt_ : menuButton_->mapToGlobal(menuButton_->rect().center()));
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Builds the menu anew on each opening, so switches start from the current settings and the
// entries fit the book's mode and write permission.
void AddressBook::openTagMenu(QPoint globalPos) {
  AbModel* ab = &global_.abModel;
  FFI* g = &global_;
  WindowContext* c = &ctx_;
  const bool writable = ab->current().canWrite();
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  // Adds a switch backed by a local option. The helper captures by reference because it is used
  // only inside this call, whereas the setter outlives the call and therefore holds its own
  // copies.
  auto switchEntry = [&](AbMenuEntry kind, const QString& text, bool current, std::function<void(bool)> apply) {
    const QString key = abMenuOptionKey(kind);
    auto value = std::make_shared<Observable<bool>>(current);
    auto enabled = std::make_shared<Observable<bool>>(!optionFixed(ctx_, key));
    auto setter = [c, key, apply = std::move(apply)](bool on) {
      auto done = c->bridge().mainSetLocalOption(key, localFlag(*c, on));
      // The model is updated at once, without waiting for the option to be written. For the tag
      // order this reaches rebuildChips() through the sortTags listener.
      if (apply) apply(on);
      return done;
    };
    entries.push_back(std::make_shared<MenuEntrySwitchSync>(setter, value, text, true, enabled, QMargins(12, 0, 12, 0)));
  };
  for (AbMenuEntry e : abTagMenuEntries(ab->legacyMode.get(), writable)) {
    switch (e) {
      case AbMenuEntry::addId:
        entries.push_back(abMenuButton(translate(ctx_, QStringLiteral("Add ID")), "abMenuAddId",
                                       [g] { addIdToCurrentAbDialog(*g); }));
        break;
      case AbMenuEntry::addTag:
        entries.push_back(abMenuButton(translate(ctx_, QStringLiteral("Add Tag")), "abMenuAddTag",
                                       [g] { abAddTagDialog(*g); }));
        break;
      case AbMenuEntry::unselectAll:
        entries.push_back(abMenuButton(translate(ctx_, QStringLiteral("Unselect all tags")), "abMenuUnselect",
                                       [ab] { ab->unsetSelectedTags(); }));
        break;
      case AbMenuEntry::sortTags:
        switchEntry(e, translate(ctx_, QStringLiteral("Sort tags")), ab->shouldSortTags(),
                    [ab](bool on) { ab->sortTags.set(on); });
        break;
      case AbMenuEntry::syncRecent: {
        const QString key = abMenuOptionKey(e);
        auto value = std::make_shared<Observable<bool>>(ab->shouldSyncAb());
        auto enabled = std::make_shared<Observable<bool>>(!optionFixed(ctx_, key));
        // Does not use switchEntry: the model takes the new value itself through a task, which is
        // turned into the future that the switch expects.
        auto setter = [c, ab](bool on) { return toFuture(c->tasks(), ab->setShouldAsync(on)); };
        entries.push_back(std::make_shared<MenuEntrySwitchSync>(setter, value,
                                                                translate(ctx_, QStringLiteral("Sync with recent sessions")),
                                                                true, enabled, QMargins(12, 0, 12, 0)));
        break;
      }
      case AbMenuEntry::filterIntersection:
        switchEntry(e, translate(ctx_, QStringLiteral("Filter by intersection")), ab->filterAbTagByIntersection(),
                    [ab](bool on) { ab->filterByIntersection.set(on); });
        break;
      case AbMenuEntry::divider:
        entries.push_back(std::make_shared<MenuEntryDivider>());
        break;
      case AbMenuEntry::webConsole:
        entries.push_back(abMenuButton(translate(ctx_, QStringLiteral("ab_web_console_tip")), "abMenuWebConsole", [c] {
          // The address is requested on click. A failed request becomes an empty string, which
          // goes through the same check as any other address.
          c->bridge().mainGetApiServer().then([c](bridge::Outcome<QString> r) {
            const QString url = r ? r.value() : QString();
            // Only an http or https address opens; anything else is logged.
            if (!openWebLink(urlLauncher(*c), url)) ZLOG_DEBUG(kAbPanelLog, "web console not opened");
          });
        }));
        break;
    }
  }
  showMenu(ctx_, buildMenuItems(ctx_, entries, MenuConfig{}), QRect(globalPos, QSize(0, 0)), 8).then([](bridge::Outcome<void>) {});
}

// --- the window's panels -----------------------------------------------------

ViewPeerTabPanels::ViewPeerTabPanels(WindowContext& ctx, const Observable<bool>& hideTagsPanel,
                                     std::function<int()> screenHeight)
    : ctx_(ctx), hideTags_(hideTagsPanel), screenHeight_(std::move(screenHeight)) {}

// Without the shared models there is nothing to build on, so the peers view is returned unchanged
// and the caller still has a widget to show. The new panel has no parent; the caller has to place
// it.
QWidget* ViewPeerTabPanels::addressBook(QWidget* peersView) {
  FFI* global = ctx_.registry().tryFind<FFI>(QString());
  if (global == nullptr || !global->userModel) return peersView;
  return new AddressBook(ctx_, *global, peersView, hideTags_);
}

// Same fallback as addressBook(): with no models, the bare peers view comes back.
QWidget* ViewPeerTabPanels::myGroup(QWidget* peersView) {
  FFI* global = ctx_.registry().tryFind<FFI>(QString());
  if (global == nullptr || !global->userModel) return peersView;
  return new MyGroup(ctx_, *global, peersView, screenHeight_);
}

}  // namespace ui
