/*
 * A drop-down with search, in two forms: a line edit with a completer, or a painted face that
 * opens a popup holding a search field and a list. Both show the same model through Proxy, which
 * hides rows by what was typed and looks each one up in items_ by row number, so the model and
 * items_ must keep the same order. A pick in either form ends in choose(), which closes the popup,
 * stores the value and then calls onChosen. The typed text lives in the one proxy, so openPopup()
 * clears it before showing the list.
 */
#include "ui/views/search_drop_down.hpp"

#include <QCompleter>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/views/file_manager_page.hpp"

namespace ui {
namespace {

constexpr int kItemHeight = 36;
constexpr int kDividerHeight = 4;
constexpr int kValueRole = Qt::UserRole + 1;
constexpr int kIndexRole = Qt::UserRole + 2;
constexpr int64_t kItemToolTipMs = 500;

}  // namespace

// Filters by reading the owner's items_ directly, with the source row as the index, instead of
// reading the model's data.
class SearchDropDown::Proxy final : public QSortFilterProxyModel {
 public:
  explicit Proxy(SearchDropDown& owner) : QSortFilterProxyModel(&owner), owner_(owner) {}
  void setTyped(const QString& typed) {
    typed_ = typed;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override {
    const auto i = static_cast<std::size_t>(row);
    // setItems() replaces items_ before the model is refilled, so an old row may have no item for
    // a moment.
    if (i >= owner_.items_.size()) return false;
    const Item& item = owner_.items_[i];
    // Dividers separate groups in the full list only; any typed text hides them.
    if (item.divider) return typed_.isEmpty();
    if (typed_.isEmpty()) return true;
    // Without a custom filter this is a search for a part of the text that ignores case: "AB"
    // finds "Cable".
    return owner_.filter_ ? owner_.filter_(item, typed_) : item.text.toLower().contains(typed_.toLower());
  }

 private:
  SearchDropDown& owner_;
  QString typed_;
};

SearchDropDown::SearchDropDown(WindowContext& ctx, bool editable, QWidget* parent)
    : QWidget(parent), editable_(editable), itemTip_(std::make_unique<DelayedToolTip>(ctx, kItemToolTipMs)) {
  setObjectName(QStringLiteral("searchDropDown"));
  model_ = new QStandardItemModel(this);
  proxy_ = new Proxy(*this);
  proxy_->setSourceModel(model_);
  setFocusPolicy(Qt::StrongFocus);
  if (editable_) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("searchDropDownEdit"));
    row->addWidget(edit_, 1);
    auto* arrow = new QToolButton(this);
    arrow->setObjectName(QStringLiteral("searchDropDownArrow"));
    arrow->setArrowType(Qt::DownArrow);
    arrow->setAutoRaise(true);
    QObject::connect(arrow, &QToolButton::clicked, this, [this] { openPopup(); });
    row->addWidget(arrow);
    completer_ = new QCompleter(proxy_, this);
    // Proxy already does the filtering. Qt's own prefix match on top of it would drop rows that
    // match in the middle or through a custom filter.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setCompletionRole(Qt::DisplayRole);
    completer_->popup()->setMouseTracking(true);
    completer_->popup()->viewport()->installEventFilter(this);
    edit_->setCompleter(completer_);
    // textEdited fires for the user's typing but not for setText(), so setCurrentValue() does not
    // narrow the list or open it.
    QObject::connect(edit_, &QLineEdit::textEdited, this, [this](const QString& typed) {
      proxy_->setTyped(typed);
      completer_->complete();
    });
    QObject::connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
                     [this](const QModelIndex& index) {
                       const QString value = index.data(kValueRole).toString();
                       // Divider rows store a null value and are refused here. An item whose value
                       // is empty but not null still passes.
                       if (index.data(kIndexRole).isValid() && !value.isNull()) choose(value);
                     });
  }
}

SearchDropDown::~SearchDropDown() {
  // The popup is created without a parent, so Qt does not delete it along with this widget.
  if (popup_ != nullptr) delete popup_;
}

void SearchDropDown::setItems(std::vector<Item> items) {
  // items_ has to be in place before the model is filled, because the proxy consults it as rows
  // are added.
  items_ = std::move(items);
  fillModel();
  update();
}

void SearchDropDown::setFilter(Filter filter) {
  filter_ = std::move(filter);
  proxy_->invalidate();
}

// Read when a popup is built, so a popup that is already open keeps its old hint.
void SearchDropDown::setSearchHint(const QString& hint) { hint_ = hint; }

// Adds one row for each item, dividers included, so that row N of the model is items_[N], as Proxy
// expects.
void SearchDropDown::fillModel() {
  model_->clear();
  int index = 0;
  for (const Item& item : items_) {
    auto* row = new QStandardItem(item.divider ? QString() : item.text);
    row->setData(item.divider ? QString() : item.value, kValueRole);
    row->setData(index++, kIndexRole);
    row->setSizeHint(QSize(-1, item.divider ? kDividerHeight : kItemHeight));
    if (item.divider) {
      row->setFlags(Qt::NoItemFlags);
    } else {
      row->setToolTip(item.text);
      row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    model_->appendRow(row);
  }
}

// A value that matches no item is returned as it is, so a value outside the list can still be
// shown. With duplicates the first item wins.
QString SearchDropDown::textOf(const QString& value) const {
  for (const Item& item : items_) {
    if (!item.divider && item.value == value) return item.text;
  }
  return value;
}

// Does not call onChosen. In the editable form the text is looked up only at this moment, so items
// set later do not change what the field shows.
void SearchDropDown::setCurrentValue(const QString& value) {
  current_ = value;
  if (edit_ != nullptr) edit_->setText(textOf(value));
  update();
}

QString SearchDropDown::text() const { return edit_ != nullptr ? edit_->text() : textOf(current_); }

void SearchDropDown::setFaceHeight(int height) {
  faceHeight_ = height;
  updateGeometry();
}

QSize SearchDropDown::sizeHint() const {
  if (edit_ != nullptr) return QWidget::sizeHint();
  return {160, faceHeight_};
}

// Although const, this changes the filter shared with the list, and the typed text stays in force
// until the next setTyped(). A visible divider adds an empty string to the result.
QStringList SearchDropDown::visibleValues(const QString& typed) const {
  proxy_->setTyped(typed);
  QStringList out;
  for (int r = 0; r < proxy_->rowCount(); ++r) out << proxy_->index(r, 0).data(kValueRole).toString();
  return out;
}

void SearchDropDown::choose(const QString& value) {
  closePopup();
  // An empty value counts as a choice only if some item really has it. Other values are accepted
  // without a check against the items.
  if (value.isEmpty() && std::none_of(items_.begin(), items_.end(),
                                      [&](const Item& i) { return !i.divider && i.value == value; })) {
    return;
  }
  setCurrentValue(value);
  // Comes last, so the callback sees the new value in text() and finds the popup closed.
  if (onChosen) onChosen(value);
}

void SearchDropDown::paintEvent(QPaintEvent*) {
  if (edit_ != nullptr) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = isEnabled() ? palette().color(QPalette::WindowText)
                                  : palette().color(QPalette::Disabled, QPalette::WindowText);
  const QRect area = rect().adjusted(10, 0, -10, 0);
  const int arrow = 10;
  p.setPen(text);
  p.drawText(area.adjusted(0, 0, -arrow - 8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(textOf(current_), Qt::ElideRight, area.width() - arrow - 8));
  // At a width of 160 the area spans x 10 to 149. The arrow is centred on 144 and covers 139 to
  // 149, while the text gets 140 - 18 = 122 pixels before it is elided.
  const QPointF c(area.right() - arrow / 2.0, height() / 2.0);
  QPainterPath path;
  path.moveTo(c + QPointF(-arrow / 2.0, -arrow / 4.0));
  path.lineTo(c + QPointF(arrow / 2.0, -arrow / 4.0));
  path.lineTo(c + QPointF(0, arrow / 4.0));
  path.closeSubpath();
  p.fillPath(path, text);
}

void SearchDropDown::mouseReleaseEvent(QMouseEvent* event) {
  // The release must still be inside the widget, so dragging off before letting go cancels the
  // click.
  if (edit_ == nullptr && event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->position().toPoint())) {
    openPopup();
  }
}

void SearchDropDown::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

void SearchDropDown::openPopup() {
  if (edit_ != nullptr) {
    // The arrow button offers the full list whatever the edit holds, so the filter left by earlier
    // typing is dropped.
    proxy_->setTyped(QString());
    completer_->complete();
    return;
  }
  if (popup_ != nullptr) {
    // A Qt::Popup window hides itself on a press outside, without going through closePopup(). The
    // pointer is then still set but the frame is hidden, and a new one is built.
    if (popup_->isVisible()) return;
    closePopup();  // closed by a press outside
  }
  popup_ = new QFrame(nullptr, Qt::Popup);
  popup_->setObjectName(QStringLiteral("searchDropDownPopup"));
  // Keeps the frame alive when Qt closes it, so popup_ stays valid until closePopup() or the
  // destructor deletes it.
  popup_->setAttribute(Qt::WA_DeleteOnClose, false);
  popup_->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(popup_);
  column->setContentsMargins(4, 4, 4, 4);
  search_ = new QLineEdit(popup_);
  search_->setObjectName(QStringLiteral("searchDropDownSearch"));
  search_->setPlaceholderText(hint_);
  column->addWidget(search_);
  list_ = new QListView(popup_);
  list_->setObjectName(QStringLiteral("searchDropDownList"));
  list_->setModel(proxy_);
  // Dividers are 4 pixels high and items 36, so the view has to ask for the height of each row.
  list_->setUniformItemSizes(false);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setMouseTracking(true);
  list_->viewport()->installEventFilter(this);
  column->addWidget(list_);
  proxy_->setTyped(QString());
  // The popup is the context object, so this connection and the one below end with it.
  QObject::connect(search_, &QLineEdit::textChanged, popup_, [this](const QString& typed) { proxy_->setTyped(typed); });
  QObject::connect(list_, &QListView::clicked, popup_, [this](const QModelIndex& index) {
    // Divider rows carry no flags, so a click on one leaves the popup open.
    if (!(index.flags() & Qt::ItemIsEnabled)) return;
    const QString value = index.data(kValueRole).toString();
    // Chosen after the popup goes: the choice may rebuild this widget.
    QMetaObject::invokeMethod(this, [this, value] { choose(value); }, Qt::QueuedConnection);
  });
  int rowsHeight = 0;
  for (const Item& item : items_) rowsHeight += item.divider ? kDividerHeight : kItemHeight;
  const int width = std::max(this->width(), 200);
  // The list's share grows with the rows up to eight items: three items and a divider give 3 * 36
  // + 4 = 112, while ten items are capped at 288 and scroll.
  popup_->resize(width, std::min(rowsHeight, kItemHeight * 8) + search_->sizeHint().height() + 16);
  popup_->move(mapToGlobal(QPoint(0, height())));
  popup_->show();
  search_->setFocus();
}

// Watches the viewports of the completer's list and the popup's list. Objects whose parent is not
// an item view go straight to the base class.
bool SearchDropDown::eventFilter(QObject* watched, QEvent* event) {
  auto* viewport = qobject_cast<QWidget*>(watched);
  auto* view = viewport != nullptr ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
  if (view == nullptr) return QWidget::eventFilter(watched, event);
  // An item's text shows after the pointer rests on it for 500 ms of the
  // window's timers, in place of Qt's own delay.
  switch (event->type()) {
    case QEvent::ToolTip:
      // Swallowed, so that Qt's own tooltip does not appear as well.
      return true;
    case QEvent::MouseMove: {
      auto* move = static_cast<QMouseEvent*>(event);
      const QModelIndex index = view->indexAt(move->position().toPoint());
      // Between rows or on a divider there is no tooltip data, so the text passed is empty.
      itemTip_->hoverAt(viewport, move->globalPosition().toPoint(), index.data(Qt::ToolTipRole).toString());
      break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Hide:
      itemTip_->leave();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void SearchDropDown::closePopup() {
  itemTip_->leave();
  if (popup_ == nullptr) return;
  QFrame* gone = popup_;
  // The members are cleared before hide(), which sends events back through eventFilter(), so a
  // nested call finds no popup and returns early. deleteLater() then lets a handler of the popup
  // that is still running finish first.
  popup_ = nullptr;
  search_ = nullptr;
  list_ = nullptr;
  gone->hide();
  gone->deleteLater();
}

// The pointer alone is not enough, since a popup dismissed by a press outside stays allocated
// while hidden.
bool SearchDropDown::popupOpen() const { return popup_ != nullptr && popup_->isVisible(); }

}  // namespace ui
