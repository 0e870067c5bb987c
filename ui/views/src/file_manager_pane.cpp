// One pane of the file-transfer page: title, navigation and action rows,
// the location bar, the column header and the list of the shown folder.
#include <QAbstractListModel>
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEasingCurve>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_controller.hpp"
#include "ui/models/file_fetcher.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/list_search.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/shared_controls.hpp"
#include "ui/views/shared_views.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// Builds a pane and ties it to one file controller and a view state of its own. User actions
// change the controller or the state; the constructor's listeners then reset the model, rebuild
// the location bar or repaint what depends on the change. The list model holds a snapshot of the
// shown entries, while the row painter, the tooltips and the header read the same column widths
// from the state. The state has to exist before the rows, header and list are built, since they
// refer to it. Timers, bridge answers and menu actions may arrive late, so they go through a weak
// liveness token or a weak FFI.
const zyk_common::log::Target kFilePaneLog{"ui::views"};
const QColor kFmRed(0xD7, 0x19, 0x20);
const QColor kSelectedRow(0xE2, 0x3A, 0x40);
const QColor kFmGrey(0x94, 0x94, 0x94);
constexpr int64_t kRowToolTipMs = 500;
constexpr int64_t kButtonToolTipMs = 300;
constexpr int64_t kBreadScrollDelayMs = 200;
constexpr int64_t kBreadScrollAnimationMs = 200;
constexpr int kCellGap = 2;

// Shows a tooltip of its widget after a delay of the window's timers.
class ToolTipFilter final : public QObject {
 public:
  // The filter is a child of the widget it watches, so the widget deletes it and callers need not
  // keep the pointer. WA_Hover is required: without it Qt sends no hover events and the delay
  // would not start.
  ToolTipFilter(WindowContext& ctx, QWidget* owner, int64_t delayMs, QString text)
      : QObject(owner), owner_(owner), tip_(ctx, delayMs), text_(std::move(text)) {
    owner->setAttribute(Qt::WA_Hover);
    owner->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ToolTip:
        return true;  // Qt's own delay is not ours
      case QEvent::HoverEnter:
      case QEvent::HoverMove:
        // Repeated moves are harmless while the delay runs, because hoverAt() ignores a call with
        // the same text. Once the tip is on screen the timer is gone, so the next move hides it
        // and starts the delay anew.
        tip_.hoverAt(owner_, QCursor::pos(), text_);
        break;
      case QEvent::HoverLeave:
      case QEvent::MouseButtonPress:
        // A press also ends the hover, so no tip pops up over a menu or dialog that the click
        // opens.
        tip_.leave();
        break;
      default:
        break;
    }
    // The hover and press events are only observed; returning false lets the widget handle them as
    // usual.
    return false;
  }

 private:
  QWidget* owner_;
  DelayedToolTip tip_;
  QString text_;
};

QLabel* fmPlainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// A menu entry's text. Its colour is also a sheet of its own: the menu
// stands below the window's root sheet, whose polish would otherwise bring
// back the palette the label had before it was set.
QLabel* fmMenuLabel(const QString& text, const QColor& colour, QWidget* parent) {
  auto* label = fmPlainLabel(text, "menuLabel", parent);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  // HexArgb keeps the alpha of the colour, which the shorter name form would drop.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
  return label;
}

QLabel* fmPictureLabel(const QPixmap& pixmap, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap);
  // A pixmap's size is in device pixels while widgets are laid out in logical ones. A 36 pixel
  // picture at ratio 2 gets an 18 by 18 label.
  label->setFixedSize(pixmap.size() / std::max<qreal>(1, pixmap.devicePixelRatio()));
  return label;
}

// Draws an arrowhead that points right at 0 quarter turns, down at 1 and up at 3, since positive
// rotation is clockwise on screen. The shape is built around the origin after moving there, so it
// turns about the centre of the box.
void paintChevron(QPainter& p, const QRectF& box, const QColor& colour, int quarterTurns) {
  p.save();
  p.translate(box.center());
  p.rotate(90.0 * quarterTurns);
  // The stroke scales with the box but stays at least 1.5 wide: a 20 pixel box gives s = 5 and a
  // pen of 2.5, while an 8 pixel box gives s = 2 and the minimum applies.
  const qreal s = std::min(box.width(), box.height()) / 4;
  QPen pen(colour, std::max<qreal>(1.5, s / 2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(-s / 2, -s);
  path.lineTo(s / 2, 0);
  path.lineTo(-s / 2, s);
  p.drawPath(path);
  p.restore();
}

}  // namespace

// ---- shared pieces ----

QPixmap fileManagerIcon(const QString& asset, int size, const QColor& colour, int quarterTurns) {
  const qreal dpr = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  // The key has to name everything that changes the pixels. The turns are masked with 3, so -1 and
  // 3 share one entry, and the pixel ratio keeps screens of different scale apart.
  const QString key = QStringLiteral("fm:%1:%2:%3:%4:%5")
                          .arg(asset)
                          .arg(size)
                          .arg(colour.rgba(), 8, 16, QLatin1Char('0'))
                          .arg(quarterTurns & 3)
                          .arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  // Rounding up avoids a picture smaller than its logical size: 18 at a ratio of 1.25 is 22.5, so
  // 23 device pixels are drawn.
  const int px = static_cast<int>(std::ceil(size * dpr));
  QPixmap pixmap(px, px);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral("%1/%2").arg(defaultAssetRoot(), asset));
  if (renderer.isValid()) {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the centre to the origin, turns, and moves back. Without the two shifts the picture
    // would turn about its top left corner and leave the pixmap.
    p.translate(px / 2.0, px / 2.0);
    p.rotate(90.0 * (quarterTurns & 3));
    p.translate(-px / 2.0, -px / 2.0);
    renderer.render(&p, QRectF(0, 0, px, px));
    // The fill below has to cover the unrotated pixmap, so the turn is undone first.
    p.resetTransform();
    // SourceIn replaces the colour of the drawn pixels and scales it by their alpha, which keeps
    // the smooth edges and leaves the empty parts transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), colour);
  } else {
    ZLOG_DEBUG(kFilePaneLog, "No picture {}", asset.toStdString());
  }
  // Set after painting, so that the painter above works in plain device pixels. An asset that
  // fails to load reaches this point as an empty transparent picture and is cached too, so the
  // failed load is not repeated at each paint.
  pixmap.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// Collects the pane's colours from three theme sources: the palette, the tab bar theme and the
// window outline. Nothing is stored, so a caller that asks at paint time follows a theme change
// without further work.
FileManagerColors fileManagerColors(WindowContext& ctx) {
  const bool dark = isDarkTheme(ctx);
  const QPalette p = themePalette(dark ? ThemeMode::dark : ThemeMode::light);
  const TabbarTheme tabbar = tabbarTheme(ctx);
  FileManagerColors c;
  c.dark = dark;
  c.background = p.color(QPalette::Window);
  c.card = p.color(QPalette::Base);
  c.hover = p.color(QPalette::AlternateBase);
  c.tabLabel = tabbar.selectedTextColor;
  c.icon = tabbar.unSelectedIconColor;
  c.disabled = dark ? QColor(0x61, 0x61, 0x61) : QColor(0xBD, 0xBD, 0xBD);
  c.border = themeColors(ctx).windowOutline;
  return c;
}

QString plainToolTip(const QString& text) {
  // Rich text that draws the text itself: markup in peer names shows as
  // written.
  return QStringLiteral("<span style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</span>");
}

// The pending timer's callback holds a bare pointer to this object, so it must be cancelled before
// the object goes.
DelayedToolTip::~DelayedToolTip() { leave(); }

// Starts the delay for a text, or restarts it when the text changes. The position passed with the
// first call is the one used, so moves inside the same cell while waiting do not shift the tip.
void DelayedToolTip::hoverAt(QWidget* owner, const QPoint& globalPos, const QString& text) {
  if (text == text_ && timer_ && ctx_.timers().isActive(*timer_)) return;
  // Drops the old delay and hides a tip that is showing, before the new text is stored; leave()
  // clears text_, so the order matters. An empty text stops here with nothing scheduled.
  leave();
  text_ = text;
  if (text.isEmpty()) return;
  // The widget may be deleted during the delay, in which case the guard turns null and no tip is
  // shown.
  QPointer<QWidget> guard(owner);
  timer_ = ctx_.timers().singleShot(delayMs_, [this, guard, globalPos, text] {
    // Marks the delay as finished, so the next hoverAt() does not ask about a timer that has
    // already fired.
    timer_.reset();
    if (guard) QToolTip::showText(globalPos, plainToolTip(text), guard);
  });
}

void DelayedToolTip::leave() {
  if (timer_) ctx_.timers().cancel(*timer_);
  timer_.reset();
  text_.clear();
  // QToolTip is shared by the whole application, so this hides whichever tip is visible, not just
  // one of this object.
  if (QToolTip::isVisible()) QToolTip::hideText();
}

// ---- the list ----

class FileListModel final : public QAbstractListModel {
 public:
  explicit FileListModel(FileManagerViewState& state, QObject* parent)
      : QAbstractListModel(parent), state_(state) {
    rows_ = state_.shownEntries();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A list has no children; answering 0 for a valid parent is what Qt expects of a flat model.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const Entry& e = *rows_[static_cast<std::size_t>(index.row())];
    // Only the name is offered here; the row painter and the tooltips take the whole entry from
    // entryAt() instead.
    if (role == Qt::DisplayRole) return e.name;
    return {};
  }
  void reset() {
    // The swap has to happen between the begin and end calls, or the view would keep indexes into
    // the old rows.
    beginResetModel();
    rows_ = state_.shownEntries();
    endResetModel();
  }
  // Returns null outside the rows. Mouse handlers rely on this: an invalid index has row -1, so a
  // point below the last row yields no entry.
  std::shared_ptr<Entry> entryAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
  }
  const EntryList& rows() const { return rows_; }

 private:
  FileManagerViewState& state_;
  EntryList rows_;
};

namespace {

// The cells of a row at the column widths.
struct RowCells {
  QRectF name, modified, size;
};
// Splits a row into its three cells. With a name width of 200 and a modified width of 100 from
// left 0, the name covers 0 to 200, modified 202 to 302, and size starts at 304 and takes what is
// left. Painting and tooltips both use this, so the tip matches the cell drawn under the pointer.
RowCells rowCells(const QRectF& row, FileColumnWidths& c) {
  RowCells cells;
  const qreal nameW = c.nameColWidth.get();
  const qreal modW = c.modifiedColWidth.get();
  cells.name = QRectF(row.left(), row.top(), nameW, row.height());
  cells.modified = QRectF(cells.name.right() + kCellGap, row.top(), modW, row.height());
  // When the first two columns fill the row, the remainder would be negative; it is held at zero.
  cells.size = QRectF(cells.modified.right() + kCellGap, row.top(),
                      std::max<qreal>(0, row.right() - cells.modified.right() - kCellGap), row.height());
  return cells;
}

// Paints a whole row itself. Selection and the context menu mark come from the view state and not
// from Qt's selection model, so a change there needs a repaint of the viewport, which the pane's
// listeners ask for.
class FileRowDelegate final : public QStyledItemDelegate {
 public:
  FileRowDelegate(WindowContext& ctx, FileManagerViewState& state, FileListModel& model, QObject* parent)
      : QStyledItemDelegate(parent), ctx_(ctx), state_(state), model_(model) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    // The width is nominal. The height is fixed for each row, which the view's uniform item sizes
    // setting depends on.
    return {100, FileManagerViewState::kRowHeight};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    auto entry = model_.entryAt(index.row());
    if (!entry) return;
    const FileManagerColors colours = fileManagerColors(ctx_);
    const auto& selected = state_.selectedItems().items();
    // Compares shared pointers, so an entry counts as selected by identity and not by name. The
    // selection must therefore hold the same Entry objects as the model.
    const bool isSelected = std::find(selected.begin(), selected.end(), entry) != selected.end();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the centre of a one pixel outline on pixel centres, so it stays
    // sharp and inside the row.
    const QRectF row = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The outline marks the row whose context menu is open, whether or not that row is selected.
    p->setPen(state_.contextMenuRow.get() == entry ? QPen(kSelectedRow, 1) : Qt::NoPen);
    p->setBrush(isSelected ? kSelectedRow : colours.card);
    p->drawRoundedRect(row, 5, 5);
    const RowCells cells = rowCells(QRectF(option.rect), state_.columns);
    // Icon and name.
    const int iconSize = 16;
    const QRectF iconBox(cells.name.left() + 6, cells.name.center().y() - iconSize / 2.0, iconSize, iconSize);
    if (entry->isDrive()) {
      p->setOpacity(0.7);
      p->drawImage(iconBox, iconHardDrive());
      p->setOpacity(1);
    } else {
      // Entry types below 4 get the folder picture and the rest the file picture; drives were
      // handled in the branch before.
      const QString asset =
          entry->entryType < 4 ? QStringLiteral("assets/folder.svg") : QStringLiteral("assets/file.svg");
      p->drawPixmap(iconBox.topLeft(), fileManagerIcon(asset, iconSize, colours.tabLabel));
    }
    QFont nameFont = option.font;
    p->setFont(nameFont);
    // The text starts 28 pixels into the cell: 6 before the icon, 16 for it and 6 after it.
    const QRectF nameBox = cells.name.adjusted(iconSize + 12, 0, -2, 0);
    const QString name = nonBreakingName(entry->name);
    p->setPen(isSelected ? QColor(Qt::white) : option.palette.color(QPalette::Text));
    p->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, static_cast<int>(nameBox.width())));
    // Modified and size.
    const QColor minor = isSelected ? QColor(255, 255, 255, 179) : kFmGrey;
    // The alpha of 179 leaves the two lesser columns at about 70 percent white on the red of a
    // selected row.
    p->setPen(minor);
    QFont modFont = option.font;
    modFont.setPixelSize(12);
    p->setFont(modFont);
    p->drawText(cells.modified, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                QFontMetrics(modFont).elidedText(fileModifiedText(*entry), Qt::ElideRight,
                                                 static_cast<int>(cells.modified.width())));
    QFont sizeFont = option.font;
    sizeFont.setPixelSize(10);
    p->setFont(sizeFont);
    p->drawText(cells.size, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                QFontMetrics(sizeFont).elidedText(fileSizeText(*entry), Qt::ElideRight,
                                                  static_cast<int>(cells.size.width())));
    p->restore();
  }

  static QString nonBreakingName(const QString& name) {
    QString out = name;
    // A non-breaking space offers no place for a line break, so a name with spaces stays in one
    // piece. The string is for display only; tooltips and file operations use the entry's own
    // name.
    out.replace(QLatin1Char(' '), QChar(0x00A0));
    return out;
  }

 private:
  WindowContext& ctx_;
  FileManagerViewState& state_;
  FileListModel& model_;
};

// The list: clicks go to the pane's rules; the view's own selection is off.
class FileListView final : public QListView {
 public:
  // The view's own selection, editing and native tooltips are switched off, because this class
  // turns mouse events into calls on the pane. Mouse tracking is on so that moves without a button
  // reach the tooltip logic.
  FileListView(WindowContext& ctx, FileManagerView& pane, FileListModel& model, QWidget* parent)
      : QListView(parent), pane_(pane), model_(model), tip_(ctx, kRowToolTipMs) {
    setObjectName(QStringLiteral("fileList"));
    setSelectionMode(QAbstractItemView::NoSelection);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);
  }

 protected:
  // Only notes where the press happened; the action follows on release. The base class is not
  // called, so Qt's own press handling does not run. A press on empty space stores -1.
  void mousePressEvent(QMouseEvent* event) override {
    tip_.leave();
    pressRow_ = indexAt(event->position().toPoint()).row();
    if (event->button() == Qt::RightButton) pressGlobal_ = event->globalPosition().toPoint();
    event->accept();
  }
  // Qt sends the second press of a quick pair as a double click. Handling it as a press keeps
  // pressRow_ current, so its release counts as a further tap.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const int row = indexAt(event->position().toPoint()).row();
    auto entry = model_.entryAt(row);
    // Press and release must meet on the same row: pressing row 3 and letting go over row 4 does
    // nothing, and neither does a release over empty space.
    if (!entry || row != pressRow_) return;
    if (event->button() == Qt::LeftButton) {
      const Qt::KeyboardModifiers mods = event->modifiers();
      pane_.state().onTap(entry, {mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::ShiftModifier)});
    } else if (event->button() == Qt::RightButton) {
      // The menu opens where the button went down, not where it was released.
      pane_.openContextMenu(entry, pressGlobal_);
    }
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    auto entry = model_.entryAt(index.row());
    if (!entry) {
      tip_.leave();
      return;
    }
    const RowCells cells = rowCells(QRectF(visualRect(index)), pane_.state().columns);
    QString text;
    if (cells.name.contains(pos)) {
      text = entry->name;
    } else if (cells.modified.contains(pos)) {
      text = fileModifiedText(*entry);
    } else {
      // Whatever lies outside the first two cells counts as size, the narrow gaps between the
      // cells included.
      text = fileSizeText(*entry);
    }
    tip_.hoverAt(this, event->globalPosition().toPoint(), text);
  }
  void enterEvent(QEnterEvent* event) override {
    // Typed characters go to the pane under the pointer.
    setFocus(Qt::MouseFocusReason);
    QListView::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    tip_.leave();
    QListView::leaveEvent(event);
  }
  bool viewportEvent(QEvent* event) override {
    // Swallowed so that Qt's own tip does not appear beside the delayed one.
    if (event->type() == QEvent::ToolTip) return true;
    return QListView::viewportEvent(event);
  }

 private:
  FileManagerView& pane_;
  FileListModel& model_;
  DelayedToolTip tip_;
  int pressRow_ = -1;
  QPoint pressGlobal_;
};

// One column title: text, sort mark; a tap sorts.
class HeaderTitle final : public QWidget {
 public:
  HeaderTitle(FileManagerView& pane, SortBy sortBy, QString title, QWidget* parent)
      : QWidget(parent), pane_(pane), sortBy_(sortBy), title_(std::move(title)) {
    setObjectName(QStringLiteral("headerTitle_") + sortByText(sortBy));
    setCursor(Qt::PointingHandCursor);
  }
  // Empty when the list is not sorted by this column; otherwise true for ascending and false for
  // descending. It is read from the controller at each call, so a repaint is enough after the sort
  // changes.
  std::optional<bool> mark() const {
    FileController& c = pane_.controller();
    return headerSortMark(sortBy_, c.sortBy.get(), c.sortAscending);
  }
  const QString& title() const { return title_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto m = mark();
    const int arrow = m ? 16 : 0;
    // Sixteen pixels are kept free for the mark when there is one. In a title 100 wide the text
    // then gets 4 to 82, so even a cut text leaves room for the mark at 84 to 98.
    QRectF textBox = QRectF(rect()).adjusted(4, 0, -arrow - 2, 0);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(title_, Qt::ElideRight, static_cast<int>(textBox.width())));
    if (m) {
      // The mark follows the end of the text, or the end of the box when the text is longer and
      // was cut.
      const qreal tw = std::min<qreal>(fontMetrics().horizontalAdvance(title_), textBox.width());
      const QRectF box(textBox.left() + tw + 2, (height() - 14) / 2.0, 14, 14);
      // Up for ascending, down for descending.
      paintChevron(p, box, palette().color(QPalette::WindowText), *m ? 3 : 1);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the title cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The current mark decides the next one, through headerTapMark(). The title is not repainted
    // from here; the pane's listener on the sort column does that.
    pane_.controller().changeSortStyle(sortBy_, headerTapMark(mark()));
  }

 private:
  FileManagerView& pane_;
  SortBy sortBy_;
  QString title_;
};

}  // namespace

// The column header. Dragging a divider changes the widths in the view state and not the widgets;
// the pane listens to those widths and calls relayout(), which moves the titles, while the list
// repaints its cells from the same values.
class FileHeaderView final : public QWidget {
 public:
  FileHeaderView(WindowContext& ctx, FileManagerView& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("fileHeader"));
    setFixedHeight(FileManagerViewState::kHeaderHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    name_ = new HeaderTitle(pane, SortBy::name, translate(ctx, QStringLiteral("Name")), this);
    modified_ = new HeaderTitle(pane, SortBy::modified, translate(ctx, QStringLiteral("Modified")), this);
    size_ = new HeaderTitle(pane, SortBy::size, translate(ctx, QStringLiteral("Size")), this);
    FileColumnWidths& c = pane.state().columns;
    // The divider keeps a reference into the pane's state, so the state has to outlive the
    // header's use. A drag is passed on as the pair of widths on either side of the divider.
    auto* first = new DraggableDivider([&c](double dx) { c.onDrag(c.nameColWidth, c.modifiedColWidth, dx); },
                                       QMargins(1, 4, 1, 4), this);
    first->setObjectName(QStringLiteral("nameDivider"));
    auto* second = new DraggableDivider([&c](double dx) { c.onDrag(c.modifiedColWidth, c.sizeColWidth, dx); },
                                        QMargins(1, 4, 1, 4), this);
    second->setObjectName(QStringLiteral("modifiedDivider"));
    row->addWidget(name_);
    row->addWidget(first);
    row->addWidget(modified_);
    row->addWidget(second);
    // Size has the stretch and no fixed width, so it takes the remaining space, as the size cell
    // of a row does.
    row->addWidget(size_, 1);
    relayout();
  }
  void relayout() {
    FileColumnWidths& c = pane_.state().columns;
    // Widths are kept as fractions and widgets need whole pixels, so 180.6 becomes 181. The lower
    // bound is there because a fixed width may not be negative.
    name_->setFixedWidth(std::max(0, static_cast<int>(std::lround(c.nameColWidth.get()))));
    modified_->setFixedWidth(std::max(0, static_cast<int>(std::lround(c.modifiedColWidth.get()))));
    update();
  }

 private:
  FileManagerView& pane_;
  HeaderTitle* name_;
  HeaderTitle* modified_;
  HeaderTitle* size_;
};

// The red square with the platform picture, or a spinner while the core
// has not named the platform.
class FilePlatformBox final : public QWidget {
 public:
  explicit FilePlatformBox(FileManagerView& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    setObjectName(QStringLiteral("platformBox"));
    setFixedSize(50, 50);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
  }
  // Replaces the picture and may be called more than once. Deleting the old one clears the guarded
  // pointer and takes the widget out of the layout. The picture's size of 34 plus the two margins
  // of 8 fills the box of 50.
  void showPlatform(const QString& platform) {
    delete picture_.data();
    picture_ = getPlatformImage(defaultAssetRoot(), platform, 34);
    picture_->setObjectName(QStringLiteral("platformPicture"));
    picture_->setParent(this);
    layout()->addWidget(picture_);
    // Changing a widget's parent hides it, so it has to be shown again explicitly.
    picture_->show();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kFmRed);
    p.drawRoundedRect(rect(), 8, 8);
    if (pane_.platformPending_) {
      QPen pen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree and positive means counterclockwise, so the negative
      // start turns the arc clockwise. Each step moves it 30 degrees: step 3 starts at -90
      // degrees, and 12 steps make a full turn.
      p.drawArc(QRectF(15, 15, 20, 20), -pane_.spinnerStep_ * 30 * 16, 270 * 16);
    }
  }

 private:
  FileManagerView& pane_;
  QPointer<QWidget> picture_;
};

namespace {

// The Send or Receive button: red while something is selected, paler while
// not; enabled only for a valid selection.
class TransferButton final : public QAbstractButton {
 public:
  TransferButton(WindowContext& ctx, bool isLocal, QWidget* parent)
      : QAbstractButton(parent), ctx_(ctx), isLocal_(isLocal) {
    setObjectName(QStringLiteral("transferButton"));
    setText(translate(ctx, isLocal ? QStringLiteral("Send") : QStringLiteral("Receive")));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(36);
  }
  // Kept apart from the enabled flag: the colour says whether something is selected, while
  // refreshActions() enables the button only for a valid selection. A selection that is not valid
  // thus shows full red but cannot be pressed.
  void setHasSelection(bool on) {
    hasSelection_ = on;
    update();
  }
  QColor fill() const {
    QColor c = kFmRed;
    // An alpha of 0xAA is 170 of 255, so the pane behind shows through by a third.
    if (!hasSelection_) c.setAlpha(0xAA);
    return c;
  }
  QColor foreground() const {
    if (hasSelection_) return Qt::white;
    return fileManagerColors(ctx_).dark ? kFmGrey : QColor(0xEF, 0xEF, 0xF2);
  }
  // The 40 covers the gap of 6 beside the arrow and 17 on either side. A text 30 wide asks for 86,
  // and its content of 52 is then centred at x = 17.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 16 + 40, 36}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(rect(), 8, 8);
    const QColor fg = foreground();
    // The same arrow serves both directions, turned by half a circle for Receive, where it also
    // stands before the text instead of after it.
    const QPixmap arrow = fileManagerIcon(QStringLiteral("assets/arrow.svg"), 16, fg, isLocal_ ? 0 : 2);
    const int tw = fontMetrics().horizontalAdvance(text());
    const int total = tw + 6 + 16;
    int x = (width() - total) / 2;
    p.setPen(fg);
    const int y = (height() - 16) / 2;
    if (isLocal_) {
      p.drawText(QRect(x, 0, tw, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
      p.drawPixmap(x + tw + 6, y, arrow);
    } else {
      p.drawPixmap(x, y, arrow);
      p.drawText(QRect(x + 22, 0, tw, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
  }

 private:
  WindowContext& ctx_;
  bool isLocal_;
  bool hasSelection_ = false;
};

// A breadcrumb: its label; a press opens its path.
class CrumbButton final : public QLabel {
 public:
  CrumbButton(const QString& text, std::function<void()> onPressed, QWidget* parent)
      : QLabel(parent), onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("breadCrumb"));
    setTextFormat(Qt::PlainText);
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(4, 0, 4, 0);
  }

 protected:
  // The release is not passed on, so it does not travel up to the location box, which would take
  // it as a tap and switch the bar's mode.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onPressed_) onPressed_();
  }

 private:
  std::function<void()> onPressed_;
};

class ChevronView final : public QWidget {
 public:
  ChevronView(QColor colour, int quarterTurns, int size, QWidget* parent)
      : QWidget(parent), colour_(colour), turns_(quarterTurns) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintChevron(p, QRectF(rect()), colour_, turns_);
  }

 private:
  QColor colour_;
  int turns_;
};

// A plain clickable area (the drop-down of the breadcrumbs).
class TapArea final : public QWidget {
 public:
  TapArea(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// The location bar's box: card colour, radius 8; a press that no child
// takes switches the bar's mode.
class LocationBox final : public QWidget {
 public:
  LocationBox(WindowContext& ctx, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), ctx_(ctx), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("locationBar"));
    setMinimumHeight(32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fileManagerColors(ctx_).card);
    p.drawRoundedRect(rect(), 8, 8);
  }
  // Qt hands a mouse event that a child ignores to its parent. A release on the empty part of the
  // breadcrumb row therefore arrives here, while crumbs and the drop-down keep theirs.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && onTap_) onTap_();
  }

 private:
  WindowContext& ctx_;
  std::function<void()> onTap_;
};

// A round toolbar button with one picture. Its colours come from the
// window's theme at each paint, so a theme change needs only a repaint.
class FileToolButton final : public QAbstractButton {
 public:
  FileToolButton(WindowContext& ctx, QString asset, int quarterTurns, QWidget* parent)
      : QAbstractButton(parent), ctx_(ctx), asset_(std::move(asset)), quarterTurns_(quarterTurns) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }
  // An icon of 18 with a padding of 8 on both sides asks for 34 by 34.
  QSize sizeHint() const override { return {kIcon + 2 * kPadding, kIcon + 2 * kPadding}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const FileManagerColors colours = fileManagerColors(ctx_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hovered_ ? colours.hover : colours.card);
    // The background is inset by the padding, so in a button of 34 the filled part is 18 wide,
    // directly behind the picture.
    p.drawRoundedRect(QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding), 8, 8);
    QPixmap picture = fileManagerIcon(asset_, kIcon, colours.tabLabel, quarterTurns_);
    if (!isEnabled()) {
      QStyleOption option;
      option.initFrom(this);
      // Lets the current style grey the picture out. The style may return a pixmap of another size
      // or pixel ratio, which is why the size is measured from the result below.
      picture = style()->generatedIconPixmap(QIcon::Disabled, picture, &option);
    }
    const QSizeF size = QSizeF(picture.size()) / std::max<qreal>(1, picture.devicePixelRatio());
    p.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), picture);
  }
  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  static constexpr int kIcon = 18;
  static constexpr int kPadding = 8;
  WindowContext& ctx_;
  QString asset_;
  int quarterTurns_;
  bool hovered_ = false;
};

}  // namespace

// ---- the pane ----

FileManagerView::FileManagerView(WindowContext& ctx, std::shared_ptr<FFI> ffi, bool isLocal, QWidget* parent)
    : QWidget(parent), ctx_(ctx), ffi_(std::move(ffi)), isLocal_(isLocal) {
  setObjectName(isLocal ? QStringLiteral("localPane") : QStringLiteral("remotePane"));
  setAcceptDrops(true);
  FileController& c = controller();
  // Created before any row or view, because the header and the model read it in their constructors
  // and the list's handlers reach it through state().
  state_ = std::make_unique<FileManagerViewState>(ctx_, ffi_->weak(), c);
  searchBuffer_ = std::make_unique<TimeoutStringBuffer>(ctx_.clock());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  column->addWidget(buildTitleRow());
  column->addWidget(buildNavigationRow());
  column->addWidget(buildActionRow());
  header_ = new FileHeaderView(ctx_, *this, this);
  column->addWidget(header_);
  model_ = new FileListModel(*state_, this);
  auto* list = new FileListView(ctx_, *this, *model_, this);
  list->setModel(model_);
  list->setItemDelegate(new FileRowDelegate(ctx_, *state_, *model_, list));
  list_ = list;
  column->addWidget(list_, 1);
  // Typed characters on the list are gathered in the search buffer and handed to the state, with
  // separate callbacks for stepping on and for a new search.
  auto* finder = new ListSearchActionListener(
      *searchBuffer_, [this](const QString& b) { state_->onNext(b); },
      [this](const QString& b) { state_->onSearch(b); }, list_);
  list_->installEventFilter(finder);

  std::weak_ptr<bool> alive = alive_;
  // Lets the state scroll the list without knowing the widget. The target is rounded and held
  // within the scroll bar's range.
  state_->scrollTo = [this](double y) {
    QScrollBar* bar = list_->verticalScrollBar();
    bar->setValue(std::clamp(static_cast<int>(std::lround(y)), bar->minimum(), bar->maximum()));
  };
  state_->focusLocation = [this, alive] {
    // Deferred by a zero timer because a mode change may still be replacing the field.
    // locationField_ is looked up when the timer fires, so the focus goes to the field that exists
    // then, or nowhere in breadcrumb mode.
    ctx_.timers().singleShot(0, [this, alive] {
      if (!alive.expired() && locationField_ != nullptr) locationField_->setFocus(Qt::OtherFocusReason);
    });
  };
  // keepEntries() comes first, since reset() reads the shown entries back from the same state.
  const auto relist = [this] {
    state_->keepEntries();
    model_->reset();
  };
  subs_.push_back(c.directory.listen([this, relist] {
    relist();
    rebuildBreadcrumbs();
    // The text is replaced only while a path is shown in the field. In search mode the field holds
    // the search text and stays as it is.
    if (state_->locationStatus.get() == LocationStatus::pathLocation && locationField_ != nullptr) {
      locationField_->setText(controller().directory.get()->path);
    }
    breadCrumbScrollToEnd();
  }));
  // A new search text changes which entries are shown but not the folder, so the model is reset
  // without keepEntries().
  subs_.push_back(state_->searchText.listen([this] { model_->reset(); }));
  // The selection lives outside the model, so no model signal reports the change and the rows have
  // to be repainted by hand.
  subs_.push_back(c.selectedItems().listen([this] {
    refreshActions();
    list_->viewport()->update();
  }));
  subs_.push_back(c.sortBy.listen([this] { header_->update(); }));
  subs_.push_back(c.options.listen([this] { rebuildBreadcrumbs(); }));
  const auto columnsChanged = [this] {
    static_cast<FileHeaderView*>(header_)->relayout();
    list_->viewport()->update();
  };
  subs_.push_back(state_->columns.nameColWidth.listen(columnsChanged));
  subs_.push_back(state_->columns.modifiedColWidth.listen(columnsChanged));
  subs_.push_back(state_->columns.sizeColWidth.listen(columnsChanged));
  subs_.push_back(state_->contextMenuRow.listen([this] { list_->viewport()->update(); }));
  subs_.push_back(state_->locationStatus.listen([this] { rebuildLocation(); }));
  subs_.push_back(onThemeChanged(ctx_, [this] {
    // The location bar's pictures are drawn in the theme's colours: built
    // again, keeping what is being typed.
    const bool editing = locationField_ != nullptr;
    const QString typed = editing ? locationField_->text() : QString();
    const bool focused = editing && locationField_->hasFocus();
    // Refills the field from the state or the folder path, which would lose unsaved typing; the
    // text and focus read beforehand are put back afterwards.
    rebuildLocation();
    if (editing && locationField_ != nullptr) {
      locationField_->setText(typed);
      if (focused) locationField_->setFocus(Qt::OtherFocusReason);
    } else {
      breadCrumbScrollToEnd();
    }
    refreshActions();
    update();
  }));
  // The listeners handle later changes; these calls produce the first picture. They come last
  // because they need the widgets made above, such as the location box, the search slot and the
  // action buttons.
  relist();
  rebuildLocation();
  refreshActions();
  rebuildTitle();
}

// Expiring the token first makes callbacks that are still queued return at their check. The
// subscriptions and the two state callbacks hold a bare pointer to the pane, so they are dropped
// while the pane's members still exist.
FileManagerView::~FileManagerView() {
  alive_.reset();
  subs_.clear();
  if (spinnerTimer_ != 0) ctx_.timers().cancel(spinnerTimer_);
  state_->scrollTo = nullptr;
  state_->focusLocation = nullptr;
}

// The fixed choice of side. Sending uses the opposite controller as its target, so a pane and its
// counterpart differ only in isLocal_.
FileController& FileManagerView::controller() {
  return isLocal_ ? ffi_->fileModel.localController : ffi_->fileModel.remoteController;
}

QWidget* FileManagerView::buildTitleRow() {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("titleRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  platformBox_ = new FilePlatformBox(*this, row);
  layout->addWidget(platformBox_);
  auto* title = fmPlainLabel(
      translate(ctx_, isLocal_ ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")),
      "paneTitle", row);
  QFont f = title->font();
  f.setPixelSize(18);
  title->setFont(f);
  layout->addWidget(title, 1);
  return row;
}

// Asks the core for the platform and shows the spinner until a name arrives. On an error or an
// empty answer the pane stays pending and the spinner keeps turning.
void FileManagerView::rebuildTitle() {
  platformPending_ = true;
  platform_.clear();
  // A timer id of 0 means that no spinner runs. Testing it keeps a second call from starting
  // another timer beside the first.
  if (spinnerTimer_ == 0) {
    std::weak_ptr<bool> alive = alive_;
    spinnerTimer_ = ctx_.timers().periodic(100, [this, alive] {
      if (alive.expired()) return;
      // Twelve steps of 100 ms make one turn in 1.2 seconds.
      spinnerStep_ = (spinnerStep_ + 1) % 12;
      platformBox_->update();
    });
  }
  platformBox_->update();
  std::weak_ptr<bool> alive = alive_;
  ctx_.bridge()
      .sessionGetPlatform(ffi_->sessionId, !isLocal_)
      .then([this, alive](bridge::Outcome<QString> r) {
        if (alive.expired()) return;
        if (!r) {
          ZLOG_DEBUG(kFilePaneLog, "session_get_platform: {}", r.error().toString().toStdString());
          return;
        }
        if (r.value().isEmpty()) return;
        platform_ = r.value();
        platformPending_ = false;
        if (spinnerTimer_ != 0) ctx_.timers().cancel(spinnerTimer_);
        // Back to 0, so the destructor does not cancel the timer again and a later rebuildTitle()
        // can start a new one.
        spinnerTimer_ = 0;
        static_cast<FilePlatformBox*>(platformBox_)->showPlatform(platform_);
      });
}

// Makes a picture button with an optional action and tip. The object name uses the untranslated
// text, so lookups and style rules by name work in whichever language is shown. A null action is
// allowed; the More button uses that and connects its own signal.
QWidget* FileManagerView::toolButton(const QString& asset, const QString& tooltip,
                                     std::function<void()> onPressed, int quarterTurns) {
  auto* button = new FileToolButton(ctx_, asset, quarterTurns, this);
  connect(button, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  button->setObjectName(QStringLiteral("tool_") + tooltip);
  if (!tooltip.isEmpty()) new ToolTipFilter(ctx_, button, kButtonToolTipMs, translate(ctx_, tooltip));
  return button;
}

QWidget* FileManagerView::buildNavigationRow() {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("navigationRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  layout->addWidget(toolButton(
      QStringLiteral("assets/arrow.svg"), QStringLiteral("Back"),
      [this] {
        // The selected entries belong to the folder being left, so the selection is emptied before
        // the move.
        state_->selectedItems().clear();
        controller().goBack();
      },
      2));
  layout->addWidget(toolButton(
      QStringLiteral("assets/arrow.svg"), QStringLiteral("Parent directory"),
      [this] {
        state_->selectedItems().clear();
        controller().goToParentDirectory();
      },
      3));
  locationBox_ = new LocationBox(
      ctx_, [this] { state_->tapLocationBar(); }, row);
  auto* boxLayout = new QHBoxLayout(locationBox_);
  boxLayout->setContentsMargins(8, 0, 4, 0);
  boxLayout->setSpacing(4);
  layout->addWidget(locationBox_, 1);
  searchSlot_ = new QWidget(row);
  searchSlot_->setObjectName(QStringLiteral("searchSlot"));
  auto* slotLayout = new QHBoxLayout(searchSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(searchSlot_);
  layout->addWidget(toolButton(QStringLiteral("assets/refresh.svg"), QStringLiteral("Refresh File"),
                               [this] { controller().refresh().then([](bridge::Outcome<bool>) {}); }));
  return row;
}

// Empties the location box and the search slot and builds them again for the current mode.
// Afterwards breadScroll_ is set only in breadcrumb mode and locationField_ only in the path and
// search modes; other methods test these pointers to learn what exists.
void FileManagerView::rebuildLocation() {
  auto* boxLayout = static_cast<QHBoxLayout*>(locationBox_->layout());
  while (QLayoutItem* item = boxLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Deleted later and not at once, because the call may come from a click on one of these very
      // widgets, such as the Search or Clear button. Hiding first takes it off the screen until
      // then.
      w->deleteLater();
    }
    // takeAt() hands the layout item to the caller, and deleting the item does not delete its
    // widget.
    delete item;
  }
  breadScroll_ = nullptr;
  breadRow_ = nullptr;
  locationField_ = nullptr;
  auto* slotLayout = searchSlot_->layout();
  while (QLayoutItem* item = slotLayout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const FileManagerColors colours = fileManagerColors(ctx_);
  const LocationStatus status = state_->locationStatus.get();
  if (status == LocationStatus::bread) {
    breadScroll_ = new QScrollArea(locationBox_);
    breadScroll_->setObjectName(QStringLiteral("breadCrumbs"));
    breadScroll_->setFrameShape(QFrame::NoFrame);
    breadScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    breadScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the crumb row grow to the full width of the area when it is short; a row wider than the
    // area can still be scrolled.
    breadScroll_->setWidgetResizable(true);
    breadScroll_->setFixedHeight(30);
    breadScroll_->setAutoFillBackground(false);
    breadScroll_->viewport()->setAutoFillBackground(false);
    // With both scroll bars hidden, the wheel is the user's way along a long path; eventFilter()
    // turns it into sideways movement.
    breadScroll_->viewport()->installEventFilter(this);
    boxLayout->addWidget(breadScroll_, 1);
    auto* drop = new TapArea([this] { openRootMenu(); }, locationBox_);
    drop->setObjectName(QStringLiteral("rootMenuButton"));
    drop->setFixedSize(27, 27);
    auto* dropLayout = new QHBoxLayout(drop);
    dropLayout->setContentsMargins(3, 3, 3, 3);
    dropLayout->addWidget(new ChevronView(colours.tabLabel, 1, 20, drop));
    boxLayout->addWidget(drop);
    // Has to follow the creation of the scroll area, as rebuildBreadcrumbs() does nothing without
    // one.
    rebuildBreadcrumbs();
    slotLayout->addWidget(toolButton(QStringLiteral("assets/search.svg"), QStringLiteral("Search"),
                                     [this] { state_->search(); }));
    return;
  }
  const bool searching = status == LocationStatus::fileSearchBar;
  boxLayout->addWidget(fmPictureLabel(
      fileManagerIcon(searching ? QStringLiteral("assets/search.svg") : QStringLiteral("assets/folder.svg"),
                      18, colours.tabLabel),
      locationBox_));
  locationField_ = new QLineEdit(locationBox_);
  locationField_->setObjectName(QStringLiteral("locationField"));
  locationField_->setFrame(false);
  locationField_->setStyleSheet(QStringLiteral("QLineEdit{border:none;background:transparent;}"));
  locationField_->setText(searching ? state_->searchText.get() : controller().directory.get()->path);
  locationField_->setCursorPosition(static_cast<int>(locationField_->text().size()));
  locationField_->installEventFilter(this);
  if (searching) {
    // textEdited reports typing only, while textChanged would also fire for setText(), so
    // restoring the text after a theme change does not start a search.
    connect(locationField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->onSearchText(text); });
  }
  // The handler reads the field it was connected to, not whatever locationField_ points to at that
  // time.
  QLineEdit* field = locationField_;
  connect(locationField_, &QLineEdit::returnPressed, this,
          [this, field] { state_->submitLocation(field->text()); });
  boxLayout->addWidget(locationField_, 1);
  if (searching) {
    slotLayout->addWidget(toolButton(QStringLiteral("assets/close.svg"), QStringLiteral("Clear"),
                                     [this] { state_->clearSearch(); }));
  } else {
    // Inert: the close picture in the disabled colour.
    auto* inert = new QWidget(searchSlot_);
    inert->setObjectName(QStringLiteral("inertClose"));
    auto* l = new QHBoxLayout(inert);
    l->setContentsMargins(8, 8, 8, 8);
    l->addWidget(
        fmPictureLabel(fileManagerIcon(QStringLiteral("assets/close.svg"), 18, colours.disabled), inert));
    slotLayout->addWidget(inert);
  }
}

// Builds a fresh row of crumbs for the current folder. Outside breadcrumb mode it returns at once,
// so the directory and options listeners may call it freely.
void FileManagerView::rebuildBreadcrumbs() {
  if (breadScroll_ == nullptr) return;
  const FileManagerColors colours = fileManagerColors(ctx_);
  const bool windows = controller().options.get()->isWindows;
  breadRow_ = new QWidget();
  breadRow_->setObjectName(QStringLiteral("breadCrumbRow"));
  breadRow_->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(breadRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const auto items = getPathBreadCrumbItems(controller().directory.get()->path, windows);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) row->addWidget(new ChevronView(colours.tabLabel, 0, 14, breadRow_));
    const BreadCrumbItem& item = items[i];
    // The crumb opens the path made of the parts up to and including its own item, and the handler
    // keeps that path by value, so it does not depend on the local item list.
    const QString path = breadCrumbPath(item.parts, windows);
    auto open = [this, path] { controller().openDirectory(path).then([](bridge::Outcome<bool>) {}); };
    // The This PC item is the one crumb with a picture and a translated label; the others show
    // folder names as they are.
    if (item.thisPc) {
      auto* pc = new QWidget(breadRow_);
      auto* l = new QHBoxLayout(pc);
      l->setContentsMargins(0, 0, 0, 0);
      l->setSpacing(10);
      QColor iconColour = colours.icon;
      iconColour.setAlphaF(0.7);
      l->addWidget(
          fmPictureLabel(fileManagerIcon(QStringLiteral("assets/computer.svg"), 20, iconColour), pc));
      l->addWidget(new CrumbButton(translate(ctx_, item.label), open, pc));
      row->addWidget(pc);
    } else {
      row->addWidget(new CrumbButton(item.label, open, breadRow_));
    }
  }
  // Takes up the spare width, so a short path stays at the left instead of being spread out.
  row->addStretch(1);
  // The scroll area takes ownership of the row and deletes the one it held before, so nothing here
  // has to free the old crumbs.
  breadScroll_->setWidget(breadRow_);
}

// Slides the crumbs so that the deepest folder is in view. It waits 200 ms before reading the
// scroll bar, as a row that was just set has not been laid out yet, and then animates for another
// 200 ms.
void FileManagerView::breadCrumbScrollToEnd() {
  std::weak_ptr<bool> alive = alive_;
  ctx_.timers().singleShot(kBreadScrollDelayMs, [this, alive] {
    if (alive.expired() || breadScroll_ == nullptr) return;
    // A mode change can delete the scroll area in the middle of the animation; the guarded pointer
    // turns null and the next tick stops the timer.
    QPointer<QScrollBar> bar = breadScroll_->horizontalScrollBar();
    const int from = bar->value();
    const int64_t start = ctx_.clock().monotonicMs();
    // The callback must cancel its own timer, whose id is known only after periodic() returns. The
    // shared cell is filled by that assignment and read on later ticks.
    auto timer = std::make_shared<TimerId>(0);
    *timer = ctx_.timers().periodic(16, [this, alive, bar, from, start, timer] {
      if (alive.expired() || bar == nullptr) {
        if (!alive.expired()) ctx_.timers().cancel(*timer);
        return;
      }
      // Progress comes from the clock and not from counting ticks, so late ticks shorten the
      // steps' number and not the speed. The cap at 1 makes the last step land on the end.
      const double t = std::min(1.0, static_cast<double>(ctx_.clock().monotonicMs() - start) /
                                         static_cast<double>(kBreadScrollAnimationMs));
      const double eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
      // The maximum is read at each tick, so the target follows a change of layout. Halfway in
      // time the curve gives 0.875: from 0 towards 400 the bar already stands at 350.
      bar->setValue(from + static_cast<int>(std::lround((bar->maximum() - from) * eased)));
      if (t >= 1.0) ctx_.timers().cancel(*timer);
    });
  });
}

QWidget* FileManagerView::buildActionRow() {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("actionRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* transfer = new TransferButton(ctx_, isLocal_, row);
  connect(transfer, &QAbstractButton::clicked, this, [this] { sendSelection(); });
  transferButton_ = transfer;
  std::vector<QWidget*> tools;
  tools.push_back(toolButton(QStringLiteral("assets/home.svg"), QStringLiteral("Home"),
                             [this] { controller().goToHomeDirectory(); }));
  tools.push_back(toolButton(QStringLiteral("assets/folder_new.svg"), QStringLiteral("Create Folder"),
                             [this] { openFolderDialog(); }));
  deleteButton_ =
      toolButton(QStringLiteral("assets/trash.svg"), QStringLiteral("Delete"), [this] { deleteSelection(); });
  tools.push_back(deleteButton_);
  QWidget* more = toolButton(QStringLiteral("assets/dots.svg"), QStringLiteral("More"), nullptr);
  // Connected to pressed, so the menu opens as the button goes down; the clicked handler of this
  // button has no action.
  connect(static_cast<QAbstractButton*>(more), &QAbstractButton::pressed, this, [this, more] {
    // Where the pointer pressed; a press that did not come from the pointer
    // opens the menu under the button.
    const QPoint pointer = QCursor::pos();
    const bool onButton = more->rect().contains(more->mapFromGlobal(pointer));
    openMoreMenu(onButton ? pointer : more->mapToGlobal(more->rect().bottomLeft()));
  });
  tools.push_back(more);
  // The two sides mirror each other: the transfer button ends the row on the local pane and begins
  // it on the remote one, with the stretch between it and the tools.
  if (isLocal_) {
    for (QWidget* w : tools) layout->addWidget(w);
    layout->addStretch(1);
    layout->addWidget(transfer);
  } else {
    layout->addWidget(transfer);
    layout->addStretch(1);
    for (QWidget* w : tools) layout->addWidget(w);
  }
  return row;
}

// Delete and transfer need a valid selection to be enabled, while the transfer button's colour
// depends only on whether something is selected.
void FileManagerView::refreshActions() {
  const SelectedItems& s = controller().selectedItems();
  const bool valid = s.valid();
  deleteButton_->setEnabled(valid);
  auto* transfer = static_cast<TransferButton*>(transferButton_);
  transfer->setHasSelection(!s.items().empty());
  transfer->setEnabled(valid);
}

void FileManagerView::sendSelection() {
  SelectedItems& s = controller().selectedItems();
  if (!s.valid()) return;
  FileController& other = isLocal_ ? ffi_->fileModel.remoteController : ffi_->fileModel.localController;
  // The send keeps its own copy of the entries; the selection goes at once.
  SelectedItems copy(s.isLocal);
  // The copy is needed because the selection is cleared below, without waiting for the send to
  // finish. The target is the folder the other side shows at this moment.
  copy.selectAll(s.items());
  controller().sendFiles(copy, other.directoryData()).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kFilePaneLog, "sendFiles: {}", r.error().toString().toStdString());
  });
  s.clear();
}

// Unlike sending, this hands over the live selection, so it may be cleared only when
// removeAction() has finished. That happens after an error as well.
void FileManagerView::deleteSelection() {
  SelectedItems& s = controller().selectedItems();
  if (!s.valid()) return;
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<FFI> weak = ffi_->weak();
  const bool local = isLocal_;
  controller().removeAction(s).then([weak, local](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kFilePaneLog, "removeAction: {}", r.error().toString().toStdString());
    // The selection belongs to the controller and not to the pane, so the answer needs just the
    // FFI and works even if the pane has been closed meanwhile.
    auto ffi = weak.lock();
    if (!ffi) return;
    (local ? ffi->fileModel.localController : ffi->fileModel.remoteController).selectedItems().clear();
  });
}

void FileManagerView::openMoreMenu(const QPoint& globalPos) {
  FileController& c = controller();
  MenuConfig config;
  config.accentColor = kFmRed;
  config.height = 20;
  config.dividerHeight = 3;
  // The switch starts from the current option. Its callback ignores the new value and asks the
  // controller to toggle.
  auto hidden = std::make_shared<Observable<bool>>(c.options.get()->showHidden);
  std::weak_ptr<FFI> weak = ffi_->weak();
  const bool local = isLocal_;
  // Finds the controller when an entry is pressed, not when the menu is built. It returns null if
  // the session is gone by then, and the actions do nothing in that case.
  const auto side = [weak, local]() -> FileController* {
    auto ffi = weak.lock();
    if (!ffi) return nullptr;
    return local ? &ffi->fileModel.localController : &ffi->fileModel.remoteController;
  };
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  entries.push_back(std::make_shared<MenuEntrySwitchSync>(
      [side](bool) {
        if (FileController* s = side()) s->toggleShowHidden();
        return bridge::Future<void>::ready({});
      },
      hidden, translate(ctx_, QStringLiteral("Show Hidden Files")), true, nullptr, QMargins(12, 0, 12, 0)));
  const auto button = [this](const QString& text, std::function<void()> action) {
    auto label = [text](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
      return fmMenuLabel(text, style.colour, parent);
    };
    return std::make_shared<MenuEntryButton>(label, std::move(action), QMargins(12, 0, 12, 0), true);
  };
  entries.push_back(button(translate(ctx_, QStringLiteral("Select All")), [side] {
    // Takes the entries from the controller's directory and not from the rows in the model.
    if (FileController* s = side()) s->selectedItems().selectAll(s->directory.get()->entries);
  }));
  entries.push_back(button(translate(ctx_, QStringLiteral("Unselect All")), [side] {
    if (FileController* s = side()) s->selectedItems().clear();
  }));
  showMenu(ctx_, buildMenuItems(ctx_, entries, config), QRect(globalPos, QSize(0, 0)), 8)
      .then([](bridge::Outcome<void>) {});
}

// Offers Rename for one row; an entry the state does not allow to be renamed gets no menu. The
// action holds the entry itself, so it still refers to the same one if the list is refreshed while
// the menu is open.
void FileManagerView::openContextMenu(const std::shared_ptr<Entry>& entry, const QPoint& globalPos) {
  if (!state_->renameAllowed(*entry)) return;
  MenuConfig config;
  config.accentColor = kFmRed;
  std::weak_ptr<FFI> weak = ffi_->weak();
  const bool local = isLocal_;
  auto label = [text = translate(ctx_, QStringLiteral("Rename"))](const MenuTextStyle& style,
                                                                  QWidget* parent) -> QWidget* {
    return fmMenuLabel(text, style.colour, parent);
  };
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  entries.push_back(std::make_shared<MenuEntryButton>(
      label,
      [weak, local, entry] {
        auto ffi = weak.lock();
        if (!ffi) return;
        (local ? ffi->fileModel.localController : ffi->fileModel.remoteController).renameAction(entry, local);
      },
      QMargins(12, 0, 12, 0), true));
  // Set before the menu opens, so the row is outlined while it is up. The outline goes when the
  // menu's future completes, however it was closed, provided the pane still exists.
  state_->contextMenuRow.set(entry);
  std::weak_ptr<bool> alive = alive_;
  showMenu(ctx_, buildMenuItems(ctx_, entries, config), QRect(globalPos, QSize(0, 0)))
      .then([this, alive](bridge::Outcome<void>) {
        if (!alive.expired()) state_->contextMenuRow.set(nullptr);
      });
}

// Opens the list of roots below the location bar. Other systems have just one root, so their menu
// appears at once; on Windows the drives are fetched first and the menu follows when the answer
// arrives.
void FileManagerView::openRootMenu() {
  if (breadScroll_ == nullptr) return;
  const bool windows = controller().options.get()->isWindows;
  const QRect rowRect(locationBox_->mapToGlobal(QPoint(0, 0)), locationBox_->size());
  // QRect's bottom is the last row inside it. A bar at 100 with a height of 32 ends at 131, so the
  // menu starts at 133, one pixel clear of the bar. The place is fixed here, before the fetch.
  const QRect position(QPoint(rowRect.left(), rowRect.bottom() + 2), QSize(0, 0));
  const int width = rowRect.width();
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<FFI> weak = ffi_->weak();
  const bool local = isLocal_;
  auto open = [weak, local](const QString& path) {
    auto ffi = weak.lock();
    if (!ffi) return;
    (local ? ffi->fileModel.localController : ffi->fileModel.remoteController)
        .openDirectory(path)
        .then([](bridge::Outcome<bool>) {});
  };
  // Shared by the immediate and the fetched path. It uses the window context through the pane, so
  // it checks the token first; the entries' own action needs only the weak FFI.
  auto show = [this, alive, windows, open, position, width](const EntryList& drives) {
    if (alive.expired()) return;
    MenuConfig config;
    config.accentColor = kFmRed;
    config.boxWidth = width;
    const auto textEntry = [](const QString& text, std::optional<QImage> picture,
                              std::function<void()> action) {
      auto label = [text, picture](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
        auto* row = new QWidget(parent);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(10);
        if (picture) {
          auto* pic = new QLabel(row);
          pic->setFixedSize(16, 16);
          pic->setAlignment(Qt::AlignCenter);
          pic->setPixmap(
              QPixmap::fromImage(picture->scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
          l->addWidget(pic, 0, Qt::AlignVCenter);
        }
        l->addWidget(fmMenuLabel(text, style.colour, row), 1);
        return row;
      };
      return std::make_shared<MenuEntryButton>(label, std::move(action), QMargins(12, 0, 12, 0), true);
    };
    std::vector<std::shared_ptr<MenuEntryBase>> entries;
    entries.push_back(textEntry(windows ? translate(ctx_, QStringLiteral("This PC")) : QStringLiteral("/"),
                                std::nullopt, [open] { open(QStringLiteral("/")); }));
    entries.push_back(std::make_shared<MenuEntryDivider>());
    if (windows) {
      for (const auto& d : drives) {
        const QString name = d->name;
        // The drive's name gets a backslash to make a root path, so a drive named C: opens C:\.
        entries.push_back(
            textEntry(name, iconHardDrive(), [open, name] { open(name + QStringLiteral("\\")); }));
      }
      entries.push_back(std::make_shared<MenuEntryDivider>());
    }
    showMenu(ctx_, buildMenuItems(ctx_, entries, config), position, 4).then([](bridge::Outcome<void>) {});
  };
  if (!windows) {
    show({});
    return;
  }
  FileController& c = controller();
  std::optional<QString> waiting;
  // Only the remote side shows a waiting dialog. Its tag is kept to close exactly that dialog
  // later.
  if (!isLocal_) waiting = showLoading(ffi_->dialogManager(), translate(ctx_, QStringLiteral("Waiting")));
  ffi_->fileModel.fileFetcher.fetchDirectory(QStringLiteral("/"), isLocal_, c.options.get()->showHidden)
      .then([weak, waiting, show](bridge::Outcome<FileDirectory> r) {
        // Runs before the result is looked at, so the waiting dialog closes on failure too. It
        // depends on the FFI and not on the pane, so closing the pane does not leave the dialog
        // behind.
        if (auto ffi = weak.lock(); ffi && waiting) ffi->dialogManager().dismissByTag(*waiting);
        if (!r) {
          ZLOG_DEBUG(kFilePaneLog, "buildBread fetchDirectory err={}", r.error().toString().toStdString());
          // Without drives the menu still opens and offers This PC.
          show({});
          return;
        }
        show(r.value().entries);
      });
}

// Asks for a name and creates the folder in the folder shown when Ok is pressed. The callbacks
// capture the window context and a weak FFI instead of the pane, so the dialog does not depend on
// the pane staying alive.
void FileManagerView::openFolderDialog() {
  std::weak_ptr<FFI> weak = ffi_->weak();
  const bool local = isLocal_;
  WindowContext* ctx = &ctx_;
  // Lives outside the builder and is shared by its handlers, so the submit handler can set the
  // message and the text handler can clear it.
  auto error = std::make_shared<QString>();
  ffi_->dialogManager()
      .show<bool>([ctx, weak, local, error](const DialogControl<bool>& d) -> QObject* {
        auto close = d.close;
        auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        dialog->setObjectName(QStringLiteral("folderDialog"));
        auto* title = new QWidget(dialog);
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->setSpacing(8);
        titleRow->addWidget(
            fmPictureLabel(fileManagerIcon(QStringLiteral("assets/folder_new.svg"), 24, kFmRed), title));
        auto* titleText =
            fmPlainLabel(translate(*ctx, QStringLiteral("Create Folder")), "folderDialogTitle", title);
        QFont f = titleText->font();
        f.setPointSizeF(21);
        titleText->setFont(f);
        titleRow->addWidget(titleText, 1);
        auto* content = new QWidget(dialog);
        content->setMinimumWidth(400);
        content->setMaximumWidth(500);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(fmPlainLabel(translate(*ctx, QStringLiteral("Please enter the folder name")),
                                       "folderNameLabel", content));
        auto* field = new QLineEdit(content);
        field->setObjectName(QStringLiteral("folderNameField"));
        column->addWidget(field);
        auto* errorText = fmPlainLabel(*error, "folderNameError", content);
        QPalette red = errorText->palette();
        red.setColor(QPalette::WindowText, kFmRed);
        errorText->setPalette(red);
        errorText->setVisible(!error->isEmpty());
        column->addWidget(errorText);
        // The first edit after a refused name removes the message; with no message there is
        // nothing to do. The label is the connection's context, so the handler ends with it.
        QObject::connect(field, &QLineEdit::textChanged, errorText, [error, errorText] {
          if (error->isEmpty()) return;
          error->clear();
          errorText->clear();
          errorText->hide();
        });
        QPointer<QLabel> errorView(errorText);
        auto submit = [ctx, weak, local, field, error, errorView, close] {
          auto ffi = weak.lock();
          if (!ffi) return;
          FileController& c = local ? ffi->fileModel.localController : ffi->fileModel.remoteController;
          // Path and system kind are read at submit time, so the answer fits the folder the
          // controller shows now and the naming rules of that side.
          const auto answer =
              folderNameAnswer(field->text(), c.directory.get()->path, c.options.get()->isWindows);
          switch (answer.kind) {
            case FolderNameAnswer::Kind::nothing:
              // Nothing to create: the dialog stays open without a message.
              return;
            case FolderNameAnswer::Kind::invalid:
              *error = translate(*ctx, QStringLiteral("Invalid folder name"));
              if (errorView) {
                errorView->setText(*error);
                errorView->show();
              }
              // The dialog stays open, so the name can be corrected in place.
              return;
            case FolderNameAnswer::Kind::create:
              c.createDir(answer.path);
              close(true);
              return;
          }
        };
        // Closes without a value, which sets a cancelled dialog apart from a created folder, where
        // the value is true.
        auto cancel = [close] { close(std::nullopt); };
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = content;
        o.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog),
                     dialogButton(*ctx, QStringLiteral("Ok"), submit, {}, dialog)};
        o.onSubmit = submit;
        o.onCancel = cancel;
        dialog->build(std::move(o));
        // After build(), when the field is in its place in the dialog, so the user can type at
        // once.
        field->setFocus();
        return dialog;
      })
      .then([](bridge::Outcome<std::optional<bool>>) {});
}

// ---- events ----

void FileManagerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateColumns();
}

// A pane may be built before it sits in its final window, so the widths are worked out again when
// it appears.
void FileManagerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  updateColumns();
}

void FileManagerView::updateColumns() {
  // The shares are taken from the width of the whole window and not of this pane.
  state_->columns.handleColumnPorportions(window() != nullptr ? window()->width() : 0);
}

void FileManagerView::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags with URLs are accepted; for others Qt sends this pane neither moves nor a drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FileManagerView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls() && rect().contains(event->position().toPoint()))
    event->acceptProposedAction();
}

void FileManagerView::dropEvent(QDropEvent* event) {
  if (!rect().contains(event->position().toPoint())) return;
  const QStringList paths = droppedLocalPaths(event->mimeData()->urls());
  ZLOG_DEBUG(kFilePaneLog, "{} item(s) dropped on the {} pane", paths.size(), isLocal_ ? "local" : "remote");
  // The pane accepts the drop but does not transfer anything itself; the paths go to whoever set
  // onDropped, and without a handler they are ignored.
  event->acceptProposedAction();
  if (onDropped) onDropped(paths);
}

bool FileManagerView::eventFilter(QObject* watched, QEvent* event) {
  if (breadScroll_ != nullptr && watched == breadScroll_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // Touchpads report exact pixels, which are preferred; an ordinary wheel reports angles. One
    // notch is 120, so it moves the crumbs by 30 pixels.
    const int delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y();
    QScrollBar* bar = breadScroll_->horizontalScrollBar();
    // Down (a negative delta) goes towards the end.
    bar->setValue(bar->value() - delta / 4);
    // Consumed, so the scroll area does not also apply its own vertical scrolling.
    return true;
  }
  // Focus changes of the field are reported to the state, which may leave the path or search mode.
  // The event itself still reaches the field, as it is passed on below.
  if (watched == locationField_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool has = event->type() == QEvent::FocusIn;
    std::weak_ptr<bool> alive = alive_;
    // Changing the bar deletes the field: not inside its own event.
    ctx_.timers().singleShot(0, [this, alive, has] {
      if (!alive.expired()) state_->onLocationFocusChanged(has);
    });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
