// The page of one peer in the file-transfer window: its session object,
// the two panes, the job list and the drops from the desktop.
#include "ui/views/file_manager_page.hpp"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/overlay.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/wakelock.hpp"
#include "ui/platform/app_lifecycle.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kFilePageLog{"ui::views"};
const QColor kJobRed(0xD7, 0x19, 0x20);
const QColor kJobGrey(0x94, 0x94, 0x94);
// sizeHint() and geometry() both build on these sizes, so a change here moves the drawing, the row
// height and the hit areas together.
constexpr int kCardPadding = 10;
constexpr int kCardGap = 6;
constexpr int kJobButton = 28;
constexpr int kBarHeight = 30;
constexpr int64_t kCardToolTipMs = 500;

// The start of `text` cut with "..." so that its end fits `width`.
QString elideStart(const QString& text, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  // Bisection works because the rest gets narrower as the cut moves right. With 10 characters and
  // 4 as the first cut that fits, mid runs 5 (fits), 2 (too wide), 4 (fits), 3 (too wide) and ends
  // at 4. If no rest fits, lo reaches the text's size and the dots alone are returned, even when
  // they are wider than the width.
  qsizetype lo = 0;
  qsizetype hi = text.size();
  // The smallest cut whose rest fits.
  while (lo < hi) {
    const qsizetype mid = (lo + hi) / 2;
    if (fm.horizontalAdvance(dots + text.mid(mid)) <= width) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return dots + text.mid(lo);
}

// The page's background in the theme's colour, painted rather than set as a
// palette: the root's style sheet, polished again at a theme change, would
// bring back a palette set before it.
class FileManagerScreen final : public QWidget {
 public:
  explicit FileManagerScreen(WindowContext& ctx) : ctx_(ctx) {
    setObjectName(QStringLiteral("fileManagerScreen"));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fileManagerColors(ctx_).background); }

 private:
  WindowContext& ctx_;
};

}  // namespace

// ---- the job list ----

class JobListModel final : public QAbstractListModel {
 public:
  // Adapts the job table to Qt's model interface. The jobs stay in the table; the model keeps only
  // the row count it last announced to the view, and updates it when the table notifies.
  JobListModel(JobController& jobs, QObject* parent) : QAbstractListModel(parent), jobs_(jobs) {
    rows_ = jobs_.jobTable.size();
    sub_ = jobs_.jobTable.listen([this] { onChanged(); });
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // Reports the announced count, not the live one, since a view must not see a row count change
    // outside a model reset.
    return parent.isValid() ? 0 : static_cast<int>(rows_);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    // Checked against the live table, which may already be shorter than rows_ between a removal
    // and its notification.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= jobs_.jobTable.size()) return {};
    if (role == Qt::DisplayRole) return jobs_.jobTable.rows()[static_cast<std::size_t>(index.row())].path;
    return {};
  }
  JobController& jobs() { return jobs_; }
  // Repaints of one card (tests).
  int cardRepaints = 0;
  // Counts full model resets, the counterpart of cardRepaints.
  int resets = 0;

 private:
  // One changed row with an unchanged count is passed on as a change of that row alone; everything
  // else resets the model. With three jobs, progress on row 1 repaints card 1, while removing a
  // job leaves two rows against rows_ of 3 and causes a reset.
  void onChanged() {
    const auto changed = jobs_.jobTable.changedRow();
    if (changed && jobs_.jobTable.size() == rows_ && *changed < rows_) {
      ++cardRepaints;
      const QModelIndex i = index(static_cast<int>(*changed));
      dataChanged(i, i);
      return;
    }
    ++resets;
    beginResetModel();
    // The count may only change between the begin and end calls, so that the view drops its old
    // indexes before it sees the new size.
    rows_ = jobs_.jobTable.size();
    endResetModel();
  }
  JobController& jobs_;
  std::size_t rows_ = 0;
  Subscription sub_;
};

namespace {

// The boxes of one card in viewport coordinates. The resume and bar boxes stay null when the card
// doesn't show them.
struct CardGeometry {
  QRectF card, icon, path, status, bar, resume, remove;
};

// The delegate reads the hover state of the view, and the view uses the delegate's geometry. This
// declaration breaks the circle, and paint() is defined after both classes for the same reason.
class JobListView;

class JobCardDelegate final : public QStyledItemDelegate {
 public:
  JobCardDelegate(WindowContext& ctx, JobListModel& model, JobListView& view, QObject* parent)
      : QStyledItemDelegate(parent), ctx_(ctx), model_(model), view_(view) {}

  // The single source for where things sit on a card: paint() draws with it, and the view's hit
  // tests and tooltips use it too, so the clickable areas match the picture. In a row from x 0 to
  // 300 with a resume button, remove spans 262 to 290, resume 230 to 258, and the path 40 to 224.
  // Without resume the path runs on to 256.
  static CardGeometry geometry(const QRect& rect, const JobCardView& v) {
    CardGeometry g;
    // The gap between cards is taken from the bottom of each row's own rectangle.
    g.card = QRectF(rect).adjusted(0, 0, 0, -kCardGap);
    const QRectF inner = g.card.adjusted(kCardPadding, kCardPadding, -kCardPadding, -kCardPadding);
    g.icon = QRectF(inner.left(), inner.top() + 4, 22, 22);
    g.remove = QRectF(inner.right() - kJobButton, inner.top(), kJobButton, kJobButton);
    g.resume = v.showResume ? QRectF(g.remove.left() - 4 - kJobButton, inner.top(), kJobButton, kJobButton)
                            : QRectF();
    const qreal right = (v.showResume ? g.resume.left() : g.remove.left()) - 6;
    const qreal left = g.icon.right() + 8;
    // In a very narrow list the buttons can reach past the icon; the width is then held at 0
    // instead of going negative.
    g.path = QRectF(left, inner.top(), std::max<qreal>(0, right - left), 18);
    g.status = QRectF(left, g.path.bottom() + 2, g.path.width(), 16);
    if (v.showProgress) g.bar = QRectF(left, g.status.bottom() + 6, g.path.width(), kBarHeight);
    return g;
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const auto& rows = model_.jobs().jobTable.rows();
    const bool bar = static_cast<std::size_t>(index.row()) < rows.size() &&
                     jobCardView(rows[static_cast<std::size_t>(index.row())]).showProgress;
    // Must agree with geometry(): 36 is the path's 18, a gap of 2 and the status line's 16. A
    // plain card's row is 20 + 36 + 6 = 62 pixels high, and one with a progress bar is 98.
    return {200, 2 * kCardPadding + 36 + (bar ? 6 + kBarHeight : 0) + kCardGap};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  WindowContext& ctx_;
  JobListModel& model_;
  JobListView& view_;
};

class JobListView final : public QListView {
 public:
  JobListView(WindowContext& ctx, JobListModel& model, QWidget* parent)
      : QListView(parent), ctx_(ctx), model_(model), tip_(ctx, kCardToolTipMs) {
    setObjectName(QStringLiteral("jobList"));
    setSelectionMode(QAbstractItemView::NoSelection);
    // Without tracking, moves arrive only while a button is held, and neither the hover colour nor
    // the tooltips would work.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);
  }
  // Read by the delegate's paint() to pick the button's fill, so each change needs a viewport
  // update. The value -1 means no row.
  int hoveredRow = -1;
  enum class Button { none, resume, remove } hoveredButton = Button::none;

  // The card's button under `pos`, with its row.
  std::pair<int, Button> buttonAt(const QPoint& pos) const {
    const QModelIndex i = indexAt(pos);
    const auto& rows = model_.jobs().jobTable.rows();
    // The view's index may be older than the table, so the row is checked before it is used.
    if (!i.isValid() || static_cast<std::size_t>(i.row()) >= rows.size()) return {-1, Button::none};
    const CardGeometry g =
        JobCardDelegate::geometry(visualRect(i), jobCardView(rows[static_cast<std::size_t>(i.row())]));
    if (g.remove.contains(pos)) return {i.row(), Button::remove};
    if (!g.resume.isNull() && g.resume.contains(pos)) return {i.row(), Button::resume};
    return {i.row(), Button::none};
  }

 protected:
  // The press only hides the tooltip and is kept from QListView; the buttons act on release.
  void mousePressEvent(QMouseEvent* event) override {
    tip_.leave();
    event->accept();
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    const auto [row, button] = buttonAt(event->position().toPoint());
    JobController& jobs = model_.jobs();
    if (row < 0 || static_cast<std::size_t>(row) >= jobs.jobTable.size() || button == Button::none) return;
    // A copy, because removeAt() drops the row while the job's ID is still needed for the cancel
    // call.
    const JobProgress job = jobs.jobTable.rows()[static_cast<std::size_t>(row)];
    if (button == Button::remove) {
      // The card goes at once, without waiting for the cancel call. If that call fails, the error
      // is logged and the row doesn't come back.
      jobs.jobTable.removeAt(static_cast<std::size_t>(row));
      jobs.jobTable.notify();
      jobs.cancelJob(static_cast<int32_t>(job.id)).then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kFilePageLog, "cancelJob: {}", r.error().toString().toStdString());
      });
    } else {
      jobs.resumeJob(job.id);
    }
    event->accept();
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    const QPoint pos = event->position().toPoint();
    const auto [row, button] = buttonAt(pos);
    // Moves arrive in quick succession, so the viewport is repainted only when the row or button
    // under the pointer differs from the last one.
    if (row != hoveredRow || button != hoveredButton) {
      hoveredRow = row;
      hoveredButton = button;
      viewport()->update();
    }
    QString text;
    const auto& rows = model_.jobs().jobTable.rows();
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size()) {
      const JobProgress& job = rows[static_cast<std::size_t>(row)];
      const CardGeometry g = JobCardDelegate::geometry(visualRect(model_.index(row)), jobCardView(job));
      if (button == Button::remove) {
        text = translate(ctx_, QStringLiteral("Delete"));
      } else if (button == Button::resume) {
        text = translate(ctx_, QStringLiteral("Resume"));
      } else if (g.path.contains(pos)) {
        // The card may show the path cut at its start; the tooltip gives it whole.
        text = job.path;
      } else if (g.status.contains(pos)) {
        text = model_.jobs().jobTable.at(static_cast<std::size_t>(row)).getStatus(ctx_);
      }
    }
    tip_.hoverAt(this, event->globalPosition().toPoint(), text);
  }
  void leaveEvent(QEvent* event) override {
    hoveredRow = -1;
    hoveredButton = Button::none;
    tip_.leave();
    viewport()->update();
    QListView::leaveEvent(event);
  }
  bool viewportEvent(QEvent* event) override {
    // Qt's own tooltip event is swallowed, as tip_ runs the tooltips from the mouse moves.
    if (event->type() == QEvent::ToolTip) return true;
    return QListView::viewportEvent(event);
  }

 private:
  WindowContext& ctx_;
  JobListModel& model_;
  DelayedToolTip tip_;
};

// Draws from the live job in the table rather than from the model's data(), which only holds the
// path. Pen, brush, font and clip changes are undone by the outer save and restore, as the painter
// goes on to the next card.
void JobCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  JobTable& table = model_.jobs().jobTable;
  if (static_cast<std::size_t>(index.row()) >= table.size()) return;
  JobProgress& job = table.at(static_cast<std::size_t>(index.row()));
  const JobCardView v = jobCardView(job);
  const CardGeometry g = geometry(option.rect, v);
  const FileManagerColors colours = fileManagerColors(ctx_);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(Qt::NoPen);
  p->setBrush(colours.card);
  p->drawRoundedRect(g.card, 15, 15);
  // Icon.
  if (v.icon == JobCardView::Icon::deleteIcon) {
    p->drawPixmap(g.icon.topLeft(),
                  fileManagerIcon(QStringLiteral("assets/trash.svg"), 22, colours.tabLabel));
  } else {
    p->save();
    p->translate(g.icon.center());
    // The chevron is drawn once, pointing right around the icon's centre, and half a turn makes it
    // the left one.
    p->rotate(v.icon == JobCardView::Icon::chevronLeft ? 180 : 0);
    QPen pen(colours.tabLabel, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    QPainterPath chevron;
    chevron.moveTo(-3, -6);
    chevron.lineTo(4, 0);
    chevron.lineTo(-3, 6);
    p->drawPath(chevron);
    p->restore();
  }
  // Path, cut at its start; status in grey.
  QFont pathFont = option.font;
  pathFont.setPixelSize(14);
  p->setFont(pathFont);
  p->setPen(option.palette.color(QPalette::Text));
  p->drawText(g.path, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              elideStart(job.path, QFontMetrics(pathFont), static_cast<int>(g.path.width())));
  QFont statusFont = option.font;
  statusFont.setPixelSize(12);
  p->setFont(statusFont);
  p->setPen(kJobGrey);
  p->drawText(g.status, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
              QFontMetrics(statusFont)
                  .elidedText(job.getStatus(ctx_), Qt::ElideRight, static_cast<int>(g.status.width())));
  // The progress bar: red over the hover colour; the text white over the
  // filled part.
  if (v.showProgress) {
    QPainterPath bar;
    bar.addRoundedRect(g.bar, kBarHeight / 2.0, kBarHeight / 2.0);
    p->setPen(Qt::NoPen);
    p->setBrush(colours.hover);
    p->drawPath(bar);
    // A fraction of 0.25 on a bar 200 pixels wide fills 50. The rectangle has square corners; the
    // clip to the bar's outline below rounds its ends.
    const QRectF filled(g.bar.left(), g.bar.top(), g.bar.width() * v.fraction, g.bar.height());
    p->save();
    p->setClipPath(bar);
    p->fillRect(filled, kJobRed);
    p->restore();
    QFont barFont = option.font;
    barFont.setPixelSize(12);
    barFont.setWeight(QFont::Light);
    const QFontMetrics fm(barFont);
    // Leaves 8 pixels on each side of the text. A text of 150 pixels in a room of 100 is set at 12
    // * 100 / 150 = 8 pixels instead of 12, and never below 6, where it may still be cut.
    const int room = static_cast<int>(g.bar.width()) - 16;
    if (fm.horizontalAdvance(v.progressText) > room && room > 0) {
      // Scaled down to fit.
      barFont.setPixelSize(std::max(6, 12 * room / std::max(1, fm.horizontalAdvance(v.progressText))));
    }
    p->setFont(barFont);
    p->save();
    // The text is drawn twice at the same place, grey with the clip right of the filled part and
    // white with the clip on it. A letter crossing the edge thus changes colour in its middle.
    p->setClipRect(QRectF(filled.right(), g.bar.top(), g.bar.right() - filled.right(), g.bar.height()));
    p->setPen(kJobGrey);
    p->drawText(g.bar, Qt::AlignCenter, v.progressText);
    p->restore();
    p->save();
    p->setClipRect(filled);
    p->setPen(Qt::white);
    p->drawText(g.bar, Qt::AlignCenter, v.progressText);
    p->restore();
  }
  // Resume and Delete.
  const auto button = [&](const QRectF& box, const QString& asset, JobListView::Button which) {
    // Both row and button must match, or the same button would light up on every card.
    const bool hovered = view_.hoveredRow == index.row() && view_.hoveredButton == which;
    QColor fill = kJobRed;
    if (hovered) fill.setAlpha(0xAA);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(box, 8, 8);
    const QPixmap pic = fileManagerIcon(asset, 16, Qt::white);
    p->drawPixmap(QPointF(box.center().x() - 8, box.center().y() - 8), pic);
  };
  if (v.showResume) button(g.resume, QStringLiteral("assets/refresh.svg"), JobListView::Button::resume);
  button(g.remove, QStringLiteral("assets/close.svg"), JobListView::Button::remove);
  p->restore();
}

// The placeholder card of an empty job list: the transfer picture over
// "No transfers in progress", painted in the theme's colours at each paint.
class EmptyJobsCard final : public QWidget {
 public:
  EmptyJobsCard(WindowContext& ctx, QWidget* parent)
      : QWidget(parent), ctx_(ctx), text_(translate(ctx, QStringLiteral("No transfers in progress"))) {
    setObjectName(QStringLiteral("noTransfers"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const FileManagerColors colours = fileManagerColors(ctx_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colours.card);
    p.drawRoundedRect(rect(), 15, 15);
    const QPixmap picture = fileManagerIcon(QStringLiteral("assets/transfer.svg"), kPicture, colours.tabLabel);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    const QRect column = rect().adjusted(kMargin, 0, -kMargin, 0);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // Measures the wrapped text in the card's width with practically no height limit. The width is
    // kept at 1 or more for a card narrower than its margins.
    const QRect text = QFontMetrics(f).boundingRect(QRect(0, 0, std::max(1, column.width()), 100000), flags, text_);
    // Picture, gap and text are centred as one block: in a card 200 high with text of 34, the
    // block is 80 and starts at 60.
    const int top = (height() - (kPicture + kGap + text.height())) / 2;
    p.drawPixmap(QPoint((width() - kPicture) / 2, top), picture);
    p.setFont(f);
    p.setPen(colours.tabLabel);
    p.drawText(QRect(column.left(), top + kPicture + kGap, column.width(), text.height()), flags, text_);
  }

 private:
  static constexpr int kPicture = 40;
  static constexpr int kGap = 6;
  static constexpr int kMargin = 11;
  WindowContext& ctx_;
  QString text_;
};

// The page's dispose steps, run on after the widget went: the file model
// first, then the session, dialogs, wake lock and registry entry.
Task<void> fileManagerDisposeTail(WindowContext& ctx, std::shared_ptr<FFI> ffi, QString id,
                                  QString wakeLockKey) {
  // The session, ID and key are held by value, so they outlive the page while this waits; the
  // context is a reference and must still exist at the end. A failed close is logged and the later
  // steps run all the same.
  auto model = co_await ffi->fileModel.close();
  if (!model) ZLOG_DEBUG(kFilePageLog, "file model close: {}", model.error().toString().toStdString());
  auto closed = co_await ffi->close();
  if (!closed) ZLOG_DEBUG(kFilePageLog, "session close: {}", closed.error().toString().toStdString());
  ffi->dialogManager().dismissAll();
  wakelockManager(ctx).disable(wakeLockKey);
  const QString tag = QStringLiteral("ft_") + id;
  // A page opened again for the same ID may have put its own session under this tag by now, so the
  // entry is removed only if it is still this one.
  if (ctx.registry().tryFind<FFI>(tag) == ffi.get()) ctx.registry().remove<FFI>(tag);
}

}  // namespace

// ---- the page ----

FileManagerPage::FileManagerPage(WindowContext& ctx, Args args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)) {
  setObjectName(QStringLiteral("fileManagerPage"));
  const QString& id = args_.id;
  // 1. A session object with a fresh session ID.
  ffi_ = std::make_shared<FFI>(ctx_);
  // 2. The file-transfer session.
  SessionStartOptions o;
  o.isFileTransfer = true;
  o.forceRelay = args_.forceRelay.value_or(false);
  o.isSharedPassword = args_.isSharedPassword.value_or(false);
  o.password = args_.password.value_or(QString());
  o.connToken = args_.connToken;
  ffi_->start(id, o);
  // 3 and 8 run after the first paint.
  // 4. The window's registry.
  ctx_.registry().put<FFI>(QStringLiteral("ft_") + id, ffi_);
  // 5. Wake lock under the page's own key.
  wakeLockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  wakelockManager(ctx_).enable(wakeLockKey_);
  // 6.
  ZLOG_DEBUG(kFilePageLog, "File manager page init success with id {}", id.toStdString());
  // 7. The session's dialogs go into the page's overlay.
  const QString overlayKey = OverlayDirectory::of(ctx_).freshKey();
  // The host and the overlay state given to the dialog manager share one fresh key, which ties the
  // session's dialogs to this page's overlay rather than another's.
  overlay_ = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayKey, this);
  overlay_->setObjectName(QStringLiteral("fileManagerOverlay"));
  ffi_->dialogManager().setOverlayState(std::make_shared<OverlayKeyState>(ctx_, overlayKey));
  // 9. The application's life cycle: a resume redraws the job list.
  std::weak_ptr<bool> alive = alive_;
  // The callback captures the page itself, so it first checks the weak token that the destructor
  // resets.
  lifecycleObserver_ = ctx_.appLifecycle().addObserver([this, alive](AppLifecycleState state) {
    if (alive.expired() || state != AppLifecycleState::resumed) return;
    ffi_->fileModel.jobController.jobTable.notify();
  });
  lifecycleObserved_ = true;

  // The screen: local pane, remote pane and job list at 3 : 3 : 2.
  auto* screen = new FileManagerScreen(ctx_);
  auto* row = new QHBoxLayout(screen);
  row->setContentsMargins(4, 4, 4, 4);
  row->setSpacing(4);
  local_ = new FileManagerView(ctx_, ffi_, true, screen);
  remote_ = new FileManagerView(ctx_, ffi_, false, screen);
  local_->onDropped = [this, alive](const QStringList& paths) {
    if (!alive.expired()) handleDragDone(paths, true);
  };
  remote_->onDropped = [this, alive](const QStringList& paths) {
    if (!alive.expired()) handleDragDone(paths, false);
  };
  row->addWidget(local_, 3);
  row->addWidget(remote_, 3);
  auto* jobs = new QWidget(screen);
  jobs->setObjectName(QStringLiteral("jobArea"));
  jobStack_ = new QStackedLayout(jobs);
  auto* empty = new EmptyJobsCard(ctx_, jobs);
  // The order of adding fixes the indexes that showJobs relies on: 0 is the placeholder, 1 the
  // list.
  jobStack_->addWidget(empty);
  jobModel_ = new JobListModel(ffi_->fileModel.jobController, this);
  auto* list = new JobListView(ctx_, *jobModel_, jobs);
  list->setModel(jobModel_);
  list->setItemDelegate(new JobCardDelegate(ctx_, *jobModel_, *list, list));
  jobList_ = list;
  jobStack_->addWidget(jobList_);
  row->addWidget(jobs, 2);
  const auto showJobs = [this] {
    jobStack_->setCurrentIndex(ffi_->fileModel.jobController.jobTable.size() == 0 ? 0 : 1);
  };
  subs_.push_back(ffi_->fileModel.jobController.jobTable.listen([this, showJobs] {
    showJobs();
    jobList_->viewport()->update();
  }));
  // The listener fires only on changes, so the first choice between placeholder and list is made
  // by hand.
  showJobs();
  subs_.push_back(onThemeChanged(ctx_, [this, screen, empty] {
    screen->update();
    empty->update();
    jobList_->viewport()->update();
  }));
  overlay_->setContent(screen);
  // Lets eventFilter() see the screen's first paint, which starts the delayed steps 3 and 8.
  screen->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(overlay_);
}

// The order is essential. dispose() hands the session to the closing task, resetting the token
// disarms pending callbacks, and clearing the subscriptions stops listeners that reach into the
// views. Only then can the overlay with its views go, and the model after the list that shows it.
FileManagerPage::~FileManagerPage() {
  dispose();
  alive_.reset();
  subs_.clear();
  // The views over the session's models go before this page's own members.
  delete overlay_;
  overlay_ = nullptr;
  delete jobModel_;
  jobModel_ = nullptr;
}

bool FileManagerPage::eventFilter(QObject* watched, QEvent* event) {
  // The screen covers the page: its first paint is the page's.
  if (event->type() != QEvent::Paint || painted_) return QWidget::eventFilter(watched, event);
  // Set before the timer is started, so that further paints don't schedule the steps again.
  painted_ = true;
  std::weak_ptr<bool> alive = alive_;
  // A zero timer lets the paint finish first, as showing a dialog from within it would change
  // widgets in mid-paint. The page may be gone when it fires, hence the token.
  ctx_.timers().singleShot(0, [this, alive] {
    if (!alive.expired()) afterFirstPaint();
  });
  return QWidget::eventFilter(watched, event);
}

void FileManagerPage::afterFirstPaint() {
  if (disposed_) return;
  // 3. "Connecting..." until the peer's information closes it; its Cancel
  // closes the selected tab.
  if (ffi_->ffiModel && !ffi_->ffiModel->pi.isSet.get()) {
    // The Cancel callback holds the window's context rather than the page, so it doesn't depend on
    // the page's lifetime.
    WindowContext* c = &ctx_;
    const QString tag = showLoading(ffi_->dialogManager(), translate(ctx_, QStringLiteral("Connecting...")),
                                    [c] { closeConnection(*c); });
    // The peer's information may have begun before the first paint, its
    // dismissal of the session's dialogs then came too early: the notice
    // goes once the information is in.
    std::weak_ptr<FFI> weak = ffi_->weak();
    // Holds the session weakly, so a listener stored on the session's own model doesn't keep it
    // alive. Dismissing by tag closes this notice and leaves other dialogs open.
    subs_.push_back(ffi_->ffiModel->pi.isSet.listen([weak, tag] {
      auto f = weak.lock();
      if (f && f->ffiModel && f->ffiModel->pi.isSet.get()) f->dialogManager().dismissByTag(tag);
    }));
  }
  // 8. The window's title follows the selection.
  if (args_.tabController != nullptr && args_.tabController->onSelected)
    args_.tabController->onSelected(args_.id);
}

void FileManagerPage::rebuild() {
  if (disposed_) return;
  local_->rebuildTitle();
  remote_->rebuildTitle();
}

// Sends files dropped on the remote pane to the directory it shows; a drop on the local pane, or
// after dispose(), is accepted without doing anything. The result tells whether the paths could be
// read as entries, not whether the transfer worked.
bool FileManagerPage::handleDragDone(const QStringList& paths, bool isLocal) {
  if (isLocal || disposed_) return true;
  EntryList entries;
  for (const QString& path : paths) {
    auto entry = droppedEntry(path);
    if (!entry) {
      ZLOG_DEBUG(kFilePageLog, "{}", entry.error().text);
      // Nothing has been sent yet, so a single unreadable path rejects the whole drop instead of
      // sending part of it.
      return false;
    }
    entries.push_back(entry.value());
  }
  if (entries.empty()) return true;
  // Every dropped path, in the drop's order.
  SelectedItems items(true);
  items.selectAll(entries);
  FileController& localSide = ffi_->fileModel.localController;
  // Not waited for: the method returns true while the sending is under way, and a later failure is
  // only logged.
  localSide.sendFiles(items, ffi_->fileModel.remoteController.directoryData())
      .then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kFilePageLog, "sendFiles: {}", r.error().toString().toStdString());
      });
  return true;
}

// Runs its steps once, however often it is called; the destructor calls it too. From here on
// disposed_ turns rebuild(), drops and the delayed first-paint steps into no-ops.
void FileManagerPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (lifecycleObserved_) ctx_.appLifecycle().removeObserver(lifecycleObserver_);
  lifecycleObserved_ = false;
  // Closing takes several asynchronous steps and can't hold up the destructor, so it runs as a
  // task with its own share of the session.
  spawn(ctx_, "file manager page dispose", fileManagerDisposeTail(ctx_, ffi_, args_.id, wakeLockKey_));
}

}  // namespace ui
