/*
 * Shows one of four stacked pages, a login panel, a network error, a loading bar or the main group
 * page, depending on what the user and group models hold. Those observables are the shared state:
 * a change in one of them runs rebuild(), which picks the page, refills the list model and lays
 * out the body. Typing in the search field and tapping a row go to the models first, and the view
 * follows through its listeners. Rows are painted by the delegate purely from the list model's
 * roles.
 */
#include "ui/views/my_group.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/user_model.hpp"
#include "ui/views/ab_dialogs.hpp"
#include "ui/views/address_book.hpp"
#include "ui/views/file_manager_page.hpp"

namespace ui {
namespace {

constexpr int kPaneWidth = 150;
constexpr int kGroupRowHeight = 36;
constexpr int kBadge = 22;

}  // namespace

// The text lives in the window's registry, created on first use and found by its tag afterwards.
// It therefore isn't tied to one MyGroup: a widget built later starts with the text it finds here.
Observable<QString>& searchUserController(WindowContext& ctx) {
  const QString tag = QStringLiteral("searchUserController");
  if (auto* v = ctx.registry().tryFind<Observable<QString>>(tag)) return *v;
  return ctx.registry().putPermanent(tag, std::make_shared<Observable<QString>>());
}

// --- GroupListModel ------------------------------------------------------------

void GroupListModel::setEntries(std::vector<GroupListEntry> entries, QString selected, bool isGroup) {
  // Equal entries avoid a model reset, which would make attached views drop their current index.
  // The selection is kept apart from the entries, so a tap normally ends up here.
  if (entries == entries_) {
    // Only the selection moved: repaint the rows, keep the rest.
    selected_ = std::move(selected);
    isGroup_ = isGroup;
    // The range covers all rows, because both the row losing the selection and the one gaining it
    // change their look. With no rows the last index would be -1, hence the check.
    if (!entries_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {selectedRole});
    return;
  }
  // The fields may change only between begin and end, since views hold indexes into the old rows
  // until they are told of the reset.
  beginResetModel();
  entries_ = std::move(entries);
  selected_ = std::move(selected);
  isGroup_ = isGroup;
  endResetModel();
}

// The list is flat: a valid parent is itself a row, and rows have no children.
int GroupListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const GroupListEntry& e = entries_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case labelRole:
      return e.label;
    case Qt::ToolTipRole:
      // A tooltip treats text that looks like HTML as rich text, so an unescaped label could have
      // its tags applied instead of shown.
      return e.label.toHtmlEscaped();
    case nameRole:
      return e.name;
    case isGroupRole:
      return e.isGroup;
    case meRole:
      return e.me;
    case selectedRole:
      // Worked out on each call from the stored selection, so the entries need no flag of their
      // own that would make them compare unequal after a tap.
      return groupEntrySelected(e, selected_, isGroup_);
    case initialRole:
      return firstGraphemeUpper(e.label);
    default:
      return {};
  }
}

// --- GroupListDelegate ---------------------------------------------------------

GroupListDelegate::GroupListDelegate(QString meText, QObject* parent)
    : QStyledItemDelegate(parent), me_(std::move(meText)) {}

// Rows take the list's width (a list view spans its rows over the viewport);
// only the height is the delegate's.
QSize GroupListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {1, kGroupRowHeight}; }

// Fills the row from both edges inwards: the badge on the left, the "me" tag on the right if the
// row has one, and the label in the space left between them.
void GroupListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  const QPalette& pal = option.palette;
  if (index.data(GroupListModel::selectedRole).toBool()) p->fillRect(r, pal.color(QPalette::Highlight).lighter(170));
  int x = r.left() + 8;
  // Centred vertically: in a row of 36 pixels a badge of 22 starts (36 - 22) / 2 = 7 pixels below
  // the top.
  const QRect badge(x, r.top() + (r.height() - kBadge) / 2, kBadge, kBadge);
  const QString name = index.data(GroupListModel::nameRole).toString();
  if (index.data(GroupListModel::isGroupRole).toBool()) {
    p->drawPixmap(badge, fileManagerIcon(QStringLiteral("assets/device_group.svg"), kBadge, pal.color(QPalette::WindowText)));
  } else {
    p->setPen(Qt::NoPen);
    // The circle's colour is derived from the name, while the letter in it comes from the label.
    p->setBrush(str2color(name, 175));
    p->drawEllipse(badge);
    p->setPen(Qt::white);
    QFont f = option.font;
    f.setPixelSize(12);
    p->setFont(f);
    p->drawText(badge, Qt::AlignCenter, index.data(GroupListModel::initialRole).toString());
  }
  // QRect::right() is left + width - 1, so in a row starting at 0 the badge covers 8 to 29 and the
  // label begins at 37.
  x = badge.right() + 8;
  // The user badge set a 12 pixel font on the painter; the tag and the label need the row's own
  // font, which is also the one measured here.
  p->setFont(option.font);
  const QFontMetrics fm(option.font);
  int right = r.right() - 6;
  if (index.data(GroupListModel::meRole).toBool()) {
    // The extra 8 pixels leave 4 on each side of the centred text.
    const int w = fm.horizontalAdvance(me_) + 8;
    const QRect tag(right - w, r.top() + (r.height() - fm.height() - 2) / 2, w, fm.height() + 2);
    p->setPen(pal.color(QPalette::Mid));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(tag, 3, 3);
    p->setPen(pal.color(QPalette::WindowText));
    p->drawText(tag, Qt::AlignCenter, me_);
    // Moves the label's right limit to the left of the tag, so a long label is elided before it
    // can run into it.
    right = tag.left() - 4;
  }
  p->setPen(pal.color(QPalette::WindowText));
  // In a very narrow list the right limit can lie left of x; the width then becomes 0 instead of
  // negative.
  const QRect text(x, r.top(), std::max(0, right - x), r.height());
  QString label = index.data(GroupListModel::labelRole).toString();
  // Done before eliding, so that the text measured is the same single line that gets drawn.
  label.replace(QLatin1Char('\n'), QLatin1Char(' '));
  p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              fm.elidedText(label, Qt::ElideRight, text.width()));
  p->setPen(pal.color(QPalette::Midlight));
  p->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  p->restore();
}

// --- MyGroup -------------------------------------------------------------------

MyGroup::MyGroup(WindowContext& ctx, FFI& global, QWidget* peersView, std::function<int()> screenHeight,
                 QWidget* parent)
    : QWidget(parent), ctx_(ctx), global_(global), screenHeight_(std::move(screenHeight)), peersView_(peersView) {
  setObjectName(QStringLiteral("myGroup"));
  pages_ = new QStackedLayout(this);
  login_ = abLoginPanel(ctx, global, this);
  networkError_ = new NetworkErrorPanel(ctx, global, this);
  loading_ = new QWidget(this);
  loading_->setObjectName(QStringLiteral("groupLoading"));
  {
    auto* l = new QVBoxLayout(loading_);
    auto* bar = abProgressBar(loading_);
    bar->setFixedSize(120, 4);
    bar->setVisible(true);
    l->addStretch(1);
    l->addWidget(bar, 0, Qt::AlignCenter);
    l->addStretch(1);
  }
  main_ = new QWidget(this);
  main_->setObjectName(QStringLiteral("myGroupMain"));
  for (QWidget* w : {login_, static_cast<QWidget*>(networkError_), loading_, main_}) pages_->addWidget(w);

  // The callbacks below keep this raw pointer, so the group model has to live for as long as they
  // can run.
  GroupModel* groups = &global.groupModel;
  auto* column = new QVBoxLayout(main_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The callback clears the error in the model instead of hiding the banner; the listener on
  // groupLoadError then runs rebuild(), which passes the empty text on.
  banner_ = new ErrorBanner([groups] { groups->groupLoadError.set(QString()); }, main_);
  banner_->setObjectName(QStringLiteral("groupBanner"));
  column->addWidget(banner_);
  body_ = new QBoxLayout(QBoxLayout::LeftToRight);
  body_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(body_, 1);
  pane_ = new QFrame(main_);
  pane_->setObjectName(QStringLiteral("groupPane"));
  pane_->setFrameShape(QFrame::StyledPanel);
  auto* paneColumn = new QVBoxLayout(pane_);
  paneColumn->setContentsMargins(1, 1, 1, 1);
  paneColumn->setSpacing(0);
  search_ = new QLineEdit(pane_);
  search_->setObjectName(QStringLiteral("groupSearch"));
  search_->setFrame(false);
  search_->setPlaceholderText(translate(ctx, QStringLiteral("Search")));
  search_->addAction(QIcon(fileManagerIcon(QStringLiteral("assets/search.svg"), 16, palette().color(QPalette::WindowText))),
                     QLineEdit::LeadingPosition);
  search_->setText(searchUserController(ctx).get());
  paneColumn->addWidget(search_);
  list_ = new QListView(pane_);
  list_->setObjectName(QStringLiteral("groupList"));
  list_->setFrameShape(QFrame::NoFrame);
  // Qt's own selection stays off, because the highlight follows selectedRole; taps arrive through
  // clicked().
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Holds because sizeHint() gives the same height for each row, and it spares the view from
  // measuring them one by one. A delegate with varying heights would need this turned off.
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  model_ = new GroupListModel(list_);
  list_->setModel(model_);
  list_->setItemDelegate(new GroupListDelegate(translate(ctx, QStringLiteral("Me")), list_));
  paneColumn->addWidget(list_, 1);
  body_->addWidget(pane_);
  if (peersView_ != nullptr) {
    // The new parent also takes ownership, so the view passed in is deleted along with the main
    // page. Its stretch of 1 gives it the space the pane doesn't use.
    peersView_->setParent(main_);
    body_->addWidget(peersView_, 1, Qt::Alignment());
  }

  WindowContext* c = &ctx;
  // textEdited is emitted for the user's typing but not for setText(), so text written back into
  // the field by the listener below can't loop into this handler.
  QObject::connect(search_, &QLineEdit::textEdited, this, [c, groups](const QString& text) {
    searchUserController(*c).set(text);
    setGroupSearchText(*groups, text);
  });
  QObject::connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { tap(index.row()); });

  auto again = [this] { rebuild(); };
  UserModel& user = *global.userModel;
  // These and the listeners after them cover the observables that rebuild() and layoutBody() read.
  // A value newly read there needs a listener here too, or the view goes stale.
  for (auto* n : {&user.userName, &user.networkError, &groups->groupLoadError, &groups->searchAccessibleItemNameText,
                  &groups->selectedAccessibleItemName}) {
    subs_.push_back(n->listen(again));
  }
  subs_.push_back(groups->groupLoading.listen(again));
  subs_.push_back(groups->isSelectedDeviceGroup.listen(again));
  subs_.push_back(groups->users.listen(again));
  subs_.push_back(groups->deviceGroups.listen(again));
  subs_.push_back(groups->peers.listen(again));
  subs_.push_back(stateGlobal(ctx).isPortrait.listen(again));
  // The peers view filters by the search and the selection: when they
  // change it filters the records it holds again. The records themselves
  // did not change, so they are not re-read; the group model reloads them
  // when its peers change.
  Peers* groupPeers = &groups->peersModel();
  auto refilterPeers = [groupPeers] { groupPeers->refilter(); };
  subs_.push_back(groups->searchAccessibleItemNameText.listen(refilterPeers));
  subs_.push_back(groups->selectedAccessibleItemName.listen(refilterPeers));
  subs_.push_back(groups->isSelectedDeviceGroup.listen(refilterPeers));
  subs_.push_back(searchUserController(ctx).listen([this] {
    // The comparison matters while typing: the field already holds the text then, and setText()
    // would move the cursor to the end.
    if (search_->text() != searchUserController(ctx_).get()) search_->setText(searchUserController(ctx_).get());
  }));
  // Picks the page for the state as it is now, without waiting for a first change.
  rebuild();
}

MyGroup::~MyGroup() = default;

void MyGroup::tap(int row) {
  // The row is a position in the current entries, so it is checked against them before it is used
  // as an index.
  if (row < 0 || row >= model_->rowCount()) return;
  tapGroupEntry(global_.groupModel, model_->entries()[static_cast<std::size_t>(row)]);
}

// The order of the checks sets the priority: without a user name the login panel shows even if a
// network error is set, and an error goes before loading. An early return leaves the main page as
// it was; it is refilled the next time the checks let it through.
void MyGroup::rebuild() {
  UserModel& user = *global_.userModel;
  GroupModel& groups = global_.groupModel;
  if (user.userName.get().isEmpty()) {
    pages_->setCurrentWidget(login_);
    return;
  }
  if (!user.networkError.get().isEmpty()) {
    networkError_->setError(user.networkError.get());
    pages_->setCurrentWidget(networkError_);
    return;
  }
  // The loading page is for a load with nothing to show yet. If groups, users or peers are already
  // held, a reload keeps the main page up and only the banner learns that loading is going on.
  if (groups.groupLoading.get() && groups.deviceGroups.get().empty() && groups.users.get().empty() &&
      groups.peers.get().empty()) {
    pages_->setCurrentWidget(loading_);
    return;
  }
  pages_->setCurrentWidget(main_);
  banner_->setText(groups.groupLoadError.get(), groups.groupLoading.get());
  model_->setEntries(groupListEntries(groups.deviceGroups.get(), groups.users.get(),
                                      groups.searchAccessibleItemNameText.get(), user.userName.get()),
                     groups.selectedAccessibleItemName.get(), groups.isSelectedDeviceGroup.get());
  list_->doItemsLayout();
  layoutBody();
}

// In portrait the pane sits above the peers view at full width with a limited list; otherwise it
// stands beside it, 150 pixels wide, with a list free to grow. The same widgets serve both, so
// each branch must also lift the limits set by the other.
void MyGroup::layoutBody() {
  const bool portrait = stateGlobal(ctx_).isPortrait.get();
  body_->setDirection(portrait ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  if (portrait) {
    pane_->setMinimumWidth(0);
    pane_->setMaximumWidth(QWIDGETSIZE_MAX);
    // The list takes the height of its rows, up to a sixth of the screen
    // (at least 100).
    const int screen = screenHeight_ ? screenHeight_() : 0;
    const int limit = portraitPaneMaxHeight(screen);
    // An empty list still keeps the height of one row. With a limit of 100, no rows give 36, two
    // rows give 72, and five rows would need 180 but get 100, after which the list scrolls.
    list_->setFixedHeight(std::min(limit, std::max(1, model_->rowCount()) * kGroupRowHeight));
  } else {
    pane_->setFixedWidth(kPaneWidth);
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

}  // namespace ui
