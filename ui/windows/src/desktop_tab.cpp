/*
 * Draws and drives a window's tabbed title bar: a scrolling strip of tabs, a drop-down for the
 * tabs scrolled out of view, a tail area and the stack of pages below. DesktopTab listens to the
 * controller and answers a change with rebuild(), which fills the stack, has TabStripView measure
 * its tabs and then updates visibility. Layout and scrolling both end in InvisibleTabKeys, whose
 * key list feeds the drop-down rows and decides whether the drop-down button shows. Clicks travel
 * the other way, into the controller, while presses beside the tabs fall through to the frame as
 * title-bar taps or pans.
 */
#include "ui/windows/desktop_tab.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <nlohmann/json.hpp>
#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kDesktopTabLog{"ui::windows"};

// The fixed parts of a tab's width. relayout() adds them up, while paintEvent(),
// extrasPictureRect() and closeRect() place things by the same sums, so a new part has to enter
// them together. A tab with no icon and a 60 px label is 10 + 60 + 10 + 18 + 5 = 103 wide.
constexpr int kTabLeftPad = 10;
constexpr int kTabRightPad = 5;
constexpr int kTabIconSize = 18;
constexpr int kTabIconGap = 5;
constexpr int kTabCloseGap = 10;
constexpr int kTabCloseSize = 18;
constexpr int kTabUnreadSize = 16;
constexpr int kTabUnreadGap = 4;  // between the label and the unread badge
constexpr int kDropDownItemHeight = 32;
constexpr double kWheelPixelsPerNotch = 20;
// A 300 ms scroll takes about 19 of these steps.
constexpr int64_t kAnimationStepMs = 16;

// Quadratic ease over t in 0..1: 0.25 gives 0.125 and 0.75 gives 0.875. Both halves meet at 0.5,
// so the motion has no jump in the middle.
double easeInOut(double t) { return t < 0.5 ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2) / 2; }

// The time of the previous tap on the title bar, once per window.
struct TitleBarTapRecord {
  // Empty until the first tap, so that tap cannot count as the second half of a double tap.
  std::optional<int64_t> lastTapMs;
};

// Creates the record on first use and returns the registered one afterwards. Because it lives in
// the window's registry, the tap time does not depend on the life of a DesktopTab.
TitleBarTapRecord& titleBarTaps(WindowContext& ctx) {
  const QString tag = QStringLiteral("desktopTabTitleBarTap");
  if (auto* r = ctx.registry().tryFind<TitleBarTapRecord>(tag)) return *r;
  return ctx.registry().putPermanent(tag, std::make_shared<TitleBarTapRecord>());
}

// A failed call counts as false.
bool desktopTabFlag(bridge::Outcome<bool> r) { return r && r.value(); }

// Recolours an icon by its alpha alone, so the icon's own colours do not matter. The pixmap is
// requested at the device's pixel ratio to stay sharp on scaled screens.
void paintTinted(QPainter& p, const QIcon& icon, const QRectF& box, const QColor& colour) {
  const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  QPixmap pm = icon.pixmap(box.size().toSize(), dpr);
  {
    // The inner block ends this painter before the pixmap is drawn; a pixmap should not be read
    // while a painter is still active on it.
    QPainter tint(&pm);
    // SourceIn keeps the destination's alpha and takes the colour from the fill, so transparent
    // pixels stay transparent.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pm.rect(), colour);
  }
  p.drawPixmap(box.topLeft(), pm);
}

}  // namespace

// ---- glyphs ----

void paintTabbarGlyph(QPainter& p, TabbarGlyph glyph, const QRectF& box, const QColor& colour) {
  // The caller's pen, brush and render hints come back at restore(); the strip goes on painting
  // with the same painter after a glyph.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // The stroke grows with the glyph but stays at least 1.2 wide: a size of 18 gives 2, a size of
  // 10 would give 1.11 and is raised to 1.2.
  QPen pen(colour, std::max(1.2, s / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Maps a unit square centred on the box to pixels, with -1 and 1 at the edges of the shorter
  // side. For s = 18, at(0.5, -0.5) lies 4.5 px right of the centre and 4.5 px above it.
  const auto at = [&](double x, double y) { return QPointF(c.x() + x * s / 2, c.y() + y * s / 2); };
  switch (glyph) {
    case TabbarGlyph::add:
      p.drawLine(at(-0.8, 0), at(0.8, 0));
      p.drawLine(at(0, -0.8), at(0, 0.8));
      break;
    case TabbarGlyph::close:
      p.drawLine(at(-0.5, -0.5), at(0.5, 0.5));
      p.drawLine(at(0.5, -0.5), at(-0.5, 0.5));
      break;
    case TabbarGlyph::dropDown: {
      QPainterPath path;
      path.moveTo(at(-0.7, -0.3));
      path.lineTo(at(0, 0.4));
      path.lineTo(at(0.7, -0.3));
      p.drawPath(path);
      break;
    }
    case TabbarGlyph::settings: {
      // A gear: eight teeth around a ring.
      for (int i = 0; i < 8; ++i) {
        // Steps of 45 degrees; each tooth runs outwards from radius 0.62 to 0.9 in unit
        // coordinates.
        const double a = i * M_PI / 4;
        p.drawLine(at(0.62 * std::cos(a), 0.62 * std::sin(a)), at(0.9 * std::cos(a), 0.9 * std::sin(a)));
      }
      p.drawEllipse(c, s * 0.3, s * 0.3);
      break;
    }
    case TabbarGlyph::home:
    case TabbarGlyph::homeOutline: {
      QPainterPath path;
      path.moveTo(at(-0.85, -0.05));
      path.lineTo(at(0, -0.85));
      path.lineTo(at(0.85, -0.05));
      path.lineTo(at(0.6, -0.05));
      path.lineTo(at(0.6, 0.8));
      path.lineTo(at(-0.6, 0.8));
      path.lineTo(at(-0.6, -0.05));
      path.closeSubpath();
      // The filled and outline variants share one path and differ only in the brush.
      if (glyph == TabbarGlyph::home) p.setBrush(colour);
      p.drawPath(path);
      break;
    }
    case TabbarGlyph::wrench:
    case TabbarGlyph::wrenchOutline: {
      // The handle needs the thick pen and the head the thin one, so the pen is changed between
      // the two draws.
      pen.setWidthF(s / 5);
      p.setPen(pen);
      p.drawLine(at(-0.7, 0.7), at(0.2, -0.2));
      if (glyph == TabbarGlyph::wrench) p.setBrush(colour);
      p.setPen(QPen(colour, s / 9));
      p.drawEllipse(at(0.35, -0.35), s * 0.22, s * 0.22);
      break;
    }
  }
  p.restore();
}

// Renders at twice the logical size with a pixel ratio of 2, so size 18 becomes a 36 x 36 pixmap
// that still lays out as 18. The glyph is white on transparent, which suits paintTinted(), since
// that uses only the alpha.
QIcon tabbarIcon(TabbarGlyph glyph, int size) {
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paintTabbarGlyph(p, glyph, QRectF(0, 0, size, size), Qt::white);
  p.end();
  return QIcon(pm);
}

// ---- window operations ----

bridge::Future<bool> toggleMaximize(WindowContext& ctx, bool isMainWindow) {
  // The main window toggles both ways through its window manager. The future is complete on return
  // and holds true after maximize(), false after unmaximize().
  if (isMainWindow) {
    app::WindowManager& wm = windowManager(ctx);
    if (wm.isMaximized()) {
      wm.unmaximize();
      return bridge::Future<bool>::ready(false);
    }
    wm.maximize();
    return bridge::Future<bool>::ready(true);
  }
  const int id = ownWindowId(ctx);
  // A failed query counts as not maximized, so the code goes on to request maximize().
  if (multiWindow(ctx).isMaximized(id).value_or(false)) {
    // The facility has no restore of its own: the window stays as it is.
    ZLOG_DEBUG(kDesktopTabLog, "toggleMaximize: window {} cannot be restored", id);
    return bridge::Future<bool>::ready(false);
  }
  multiWindow(ctx).maximize(id);
  return bridge::Future<bool>::ready(true);
}

// Only the main window is moved by code here; for other windows the call just logs.
void startDragging(WindowContext& ctx, bool isMainWindow) {
  if (isMainWindow) {
    windowManager(ctx).startDragging();
  } else {
    ZLOG_DEBUG(kDesktopTabLog, "startDragging: window {} is moved by its frame", ownWindowId(ctx));
  }
}

// Passes false on both paths. The frame calls it on mouse release, once a pan has really started.
void setMovable(WindowContext& ctx, bool isMainWindow) {
  if (isMainWindow) {
    windowManager(ctx).setMovable(false);
  } else {
    multiWindow(ctx).setMovable(ownWindowId(ctx), false);
  }
}

std::shared_ptr<Observable<QString>> tablabelGetter(WindowContext& ctx, const QString& peerId) {
  // A failed read gives an empty alias, and getDesktopTabLabel() picks the label from that. The
  // Observable is created anew on each call with the label as it is now; nothing here writes to it
  // later.
  auto alias = ctx.bridge().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  return std::make_shared<Observable<QString>>(getDesktopTabLabel(ctx, peerId, alias ? alias.value() : QString()));
}

// Shows the widget from builder in a popup that deletes itself on close, so the returned pointer
// is only good until then. The popup closes through the cancel callback handed to builder, by its
// lifetime timer, or the way Qt popups do on a press outside.
QWidget* showRightMenu(WindowContext& ctx, const std::function<QWidget*(std::function<void()> cancel)>& builder,
                       QPoint globalPos, QWidget* parent) {
  auto* popup = new QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  popup->setObjectName(QStringLiteral("rightMenu"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(0, 0, 0, 0);
  // The view or the timer may call back after the popup has been deleted; the guarded pointer
  // turns such a call into a no-op.
  QPointer<QFrame> guard(popup);
  QWidget* view = builder([guard] {
    if (guard) guard->close();
  });
  if (view != nullptr) layout->addWidget(view);
  popup->adjustSize();
  // Right-top of the point: the menu's bottom-left corner at the point,
  // moved down when it would leave the screen at the top.
  QPoint at(globalPos.x(), globalPos.y() - popup->height());
  if (at.y() < 0) at.setY(globalPos.y());
  popup->move(at);
  Timers* timers = &ctx.timers();
  const TimerId lifetime = timers->singleShot(kRightMenuLifetimeMs, [guard] {
    if (guard) guard->close();
  });
  // Closing early also drops the pending lifetime timer, which would otherwise stay queued for a
  // popup that is gone.
  QObject::connect(popup, &QObject::destroyed, popup, [timers, lifetime] { timers->cancel(lifetime); });
  popup->show();
  return popup;
}

// ---- strip geometry ----

void TabStripGeometry::setItems(std::vector<double> widths) {
  // Packs the items left to right without gaps: widths 100, 80 and 120 give lefts 0, 100 and 180
  // and a content width of 300. lefts_ ends up ascending, which the binary search in itemAt()
  // relies on.
  widths_ = std::move(widths);
  lefts_.resize(widths_.size());
  double x = 0;
  for (std::size_t i = 0; i < widths_.size(); ++i) {
    lefts_[i] = x;
    x += widths_[i];
  }
  contentWidth_ = x;
  // The content may have shrunk, so the old offset is clamped again.
  setOffset(offset_);
}

// Keeps the offset within 0..maxExtent(). std::clamp requires its upper bound not to lie below the
// lower one, so maxExtent() must not be negative.
void TabStripGeometry::setOffset(double offset) { offset_ = std::clamp(offset, 0.0, maxExtent()); }

// Share of item i inside the viewport, from 0 to 1; i must be a valid index. An item at 180 with
// width 120, offset 50 and viewport 200 starts at 130 on screen and shows 70 px, about 0.58. A
// width of zero counts as not visible and avoids the division.
double TabStripGeometry::visibleFraction(std::size_t i) const {
  const double w = widths_[i];
  if (w <= 0) return 0;
  const double l = lefts_[i] - offset_;
  const double shown = std::min(l + w, viewport_) - std::max(l, 0.0);
  return std::max(0.0, shown) / w;
}

// Finds the smallest scroll that brings item i into view and does not apply it. With viewport 200
// and offset 0, an item spanning 180 to 300 gives 100; an item already in view returns the current
// offset. An item cut off on the left is aligned to the left edge.
double TabStripGeometry::revealOffset(std::size_t i) const {
  const double l = lefts_[i];
  const double r = l + widths_[i];
  double target = offset_;
  if (l < offset_) {
    target = l;
  } else if (r > offset_ + viewport_) {
    target = r - viewport_;
  }
  return std::clamp(target, 0.0, maxExtent());
}

int TabStripGeometry::itemAt(double x) const {
  const double content = x + offset_;
  if (x < 0 || x >= viewport_) return -1;
  // Finds the first item that starts after the point; the one before it is the candidate. With
  // lefts 0, 100 and 180, a content x of 120 stops at 180 and yields item 1.
  const auto it = std::upper_bound(lefts_.begin(), lefts_.end(), content);
  if (it == lefts_.begin()) return -1;
  const auto i = static_cast<std::size_t>(it - lefts_.begin() - 1);
  // Beyond the last item's right edge the candidate does not contain the point, hence the test
  // against its width.
  return content < lefts_[i] + widths_[i] ? static_cast<int>(i) : -1;
}

// Recomputes which tabs count as hidden and publishes their keys. Three members move together:
// flags_ has one entry per strip item, keys_ holds the published list, and order_[k] is the strip
// index of the k-th listed key. scrolled() depends on that pairing, so each path through here
// restores it.
void InvisibleTabKeys::update(const TabStripGeometry& geometry, const std::vector<TabInfo>& tabs, bool tabsChanged) {
  // The counts differ when the strip hides its single tab: the geometry is then empty while the
  // controller still has one tab.
  const std::size_t n = std::min(geometry.size(), tabs.size());
  // The short path works with stored indices, so it applies only while the tabs are the same ones,
  // in the same places, as at the last full pass.
  if (!tabsChanged && flags_.size() == n) {
    scrolled(geometry, tabs);
    return;
  }
  bool changed = flags_.size() != n;
  flags_.resize(n, 0);
  std::vector<QString> next;
  bool pruned = false;
  // Keys that no longer name a tab leave the list.
  for (const QString& key : keys_.get()) {
    const bool named = std::any_of(tabs.begin(), tabs.end(), [&](const TabInfo& t) { return t.key == key; });
    if (!named) pruned = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char hidden = geometry.visibleFraction(i) < kInvisibleTabFraction ? 1 : 0;
    if (hidden != flags_[i]) {
      flags_[i] = hidden;
      changed = true;
    }
  }
  // The order of the list, as indices, for the scroll path.
  const auto remember = [&](const std::vector<QString>& keys) {
    order_.clear();
    for (const QString& key : keys) {
      for (std::size_t i = 0; i < n; ++i) {
        if (tabs[i].key == key) {
          order_.push_back(i);
          break;
        }
      }
    }
  };
  // Even with nothing to publish, tabs may have changed places, so the indices are looked up
  // again.
  if (!changed && !pruned) {
    remember(keys_.get());
    return;
  }
  // The list keeps the order in which keys became hidden.
  for (const QString& key : keys_.get()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (tabs[i].key == key && flags_[i]) {
        next.push_back(key);
        break;
      }
    }
  }
  // Tabs not yet listed go to the end in strip order: with C listed and A, C and D hidden, the
  // result is C, A, D.
  for (std::size_t i = 0; i < n; ++i) {
    if (flags_[i] && std::find(next.begin(), next.end(), tabs[i].key) == next.end()) next.push_back(tabs[i].key);
  }
  // Done before the equality test, because a reordering can leave the key list equal and still
  // move the indices behind it.
  remember(next);
  // An unchanged list is not announced, which spares the listeners a needless refresh of the rows
  // and the title bar.
  if (next == keys_.value_) return;
  keys_.value_ = std::move(next);
  keys_.notifier_.notify();
}

// Updates the list during a scroll without comparing any keys. The first pass finds tabs whose
// state flipped and appends the newly hidden ones to order_; the second compacts order_ and the
// key list side by side.
void InvisibleTabKeys::scrolled(const TabStripGeometry& geometry, const std::vector<TabInfo>& tabs) {
  const std::size_t n = flags_.size();
  bool changed = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char hidden = geometry.visibleFraction(i) < kInvisibleTabFraction ? 1 : 0;
    if (hidden == flags_[i]) continue;
    flags_[i] = hidden;
    changed = true;
    if (hidden) order_.push_back(i);  // newly hidden keys go last, in strip order
  }
  if (!changed) return;
  // Drops the keys shown again and appends the newly hidden ones, in place.
  std::vector<QString>& list = keys_.value_;
  const std::size_t listed = list.size();
  std::size_t kept = 0;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const std::size_t i = order_[k];
    if (flags_[i] == 0) continue;
    // Entries below listed already have a key in the list; later ones were appended just now and
    // take theirs from tabs. Kept never exceeds k, so no unread key is overwritten. With A and B
    // listed, A shown again and E hidden, B moves to slot 0 and E takes slot 1.
    if (k < listed) {
      if (kept != k) list[kept] = std::move(list[k]);
    } else {
      if (kept < list.size()) {
        list[kept] = tabs[i].key;
      } else {
        list.push_back(tabs[i].key);
      }
    }
    order_[kept] = i;
    ++kept;
  }
  // Both are cut to the same length, so order_ and the list match one to one for the next scroll.
  order_.resize(kept);
  list.resize(kept);
  keys_.notifier_.notify();
}

// ---- drop-down model ----

TabDropDownModel::TabDropDownModel(const DesktopTabController& controller, const InvisibleTabKeys& invisible,
                                   std::function<QString(const TabInfo&)> labelOf, QObject* parent)
    : QAbstractListModel(parent), controller_(controller), invisible_(invisible), labelOf_(std::move(labelOf)) {
  // Rows depend on the tabs and on the hidden keys, so either change triggers a refresh. The model
  // keeps references to both sources, which therefore have to outlive it.
  controllerSub_ = controller_.listen([this] { refresh(); });
  keysSub_ = invisible_.keys().listen([this] { refresh(); });
  refresh();
}

int TabDropDownModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TabDropDownModel::data(const QModelIndex& index, int role) const {
  // Rejects invalid indices and those with a parent, so the row lookup below stays in range.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const DropDownRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return row.text;
    case Qt::UserRole:
      return row.key;
    case Qt::SizeHintRole:
      return QSize(0, kDropDownItemHeight);
    default:
      return {};
  }
}

// An out-of-range row gives an empty key instead of reading past the rows.
QString TabDropDownModel::keyAt(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].key : QString();
}

// Lists hidden tabs in strip order, not in the order they became hidden. The number is the tab's
// 1-based place among all tabs, so hidden tabs at indices 0 and 4 read "1. " and "5. ".
void TabDropDownModel::refresh() {
  std::vector<DropDownRow> next;
  const auto& keys = invisible_.keys().get();
  const auto& tabs = controller_.state().tabs;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (std::find(keys.begin(), keys.end(), tabs[i].key) == keys.end()) continue;
    next.push_back({tabs[i].key, QString::number(i + 1) + QStringLiteral(". ") + labelOf_(tabs[i])});
  }
  // A model reset makes an open list drop its current item and selection, so equal rows leave the
  // model alone.
  const bool same = next.size() == rows_.size() &&
                    std::equal(next.begin(), next.end(), rows_.begin(), [](const auto& a, const auto& b) {
                      return a.key == b.key && a.text == b.text;
                    });
  if (same) return;
  beginResetModel();
  rows_ = std::move(next);
  endResetModel();
}

// ---- action icon ----

ActionIcon::ActionIcon(WindowContext& ctx, Spec spec, QWidget* parent)
    : QWidget(parent), ctx_(ctx), spec_(std::move(spec)) {
  setFixedSize(spec_.boxSize, spec_.boxSize);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  // An icon without onTap is inert: it keeps the arrow cursor, and iconColor() paints it grey.
  setCursor(spec_.onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
  themeSub_ = onThemeChanged(ctx_, [this] { update(); });
}

ActionIcon::~ActionIcon() {
  // The pending tooltip callback captures this, so it must not outlive the widget.
  if (tooltipTimer_ != 0) ctx_.timers().cancel(tooltipTimer_);
}

QColor ActionIcon::hoverColor() const {
  return spec_.isClose ? QColor::fromRgba(0xFFC42B1C) : tabbarTheme(ctx_).hoverColor;
}

QColor ActionIcon::iconColor() const {
  // Tested first, so an inert close icon stays grey even while hovered.
  if (!spec_.onTap) return QColor::fromRgba(0xFF9E9E9E);
  if (hovered_ && spec_.isClose) return Qt::white;
  return tabbarTheme(ctx_).unSelectedIconColor;
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (hovered_) p.fillRect(rect(), hoverColor());
  const double s = spec_.iconSize;
  const QRectF box((width() - s) / 2, (height() - s) / 2, s, s);
  paintTabbarGlyph(p, spec_.glyph, box, iconColor());
}

void ActionIcon::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
  // Entering again restarts the wait, leaving at most one tooltip timer pending.
  if (tooltipTimer_ != 0) ctx_.timers().cancel(tooltipTimer_);
  tooltipTimer_ = ctx_.timers().singleShot(kTooltipWaitMs, [this] {
    // The timer has fired, so its id is cleared first; otherwise leaveEvent() would try to cancel
    // it.
    tooltipTimer_ = 0;
    // Translated when the tooltip falls due, so it follows the language in use at that moment.
    shownTooltip_ = spec_.message.isEmpty() ? QString() : translate(ctx_, spec_.message);
    if (!shownTooltip_.isEmpty() && isVisible()) {
      QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), shownTooltip_, this);
    }
  });
}

void ActionIcon::leaveEvent(QEvent*) {
  hovered_ = false;
  shownTooltip_.clear();
  if (tooltipTimer_ != 0) ctx_.timers().cancel(std::exchange(tooltipTimer_, 0));
  update();
}

void ActionIcon::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Runs before onTap and passes the global press position, which the drop-down button stores to
  // place its popup. Accepting the press keeps it from reaching the title bar as a tap.
  if (spec_.onTapDown) spec_.onTapDown(event->globalPosition().toPoint());
  event->accept();
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* event) {
  // Dragging off the icon before release cancels the tap.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (spec_.onTap) spec_.onTap();
}

ActionIcon* makeAddButton(WindowContext& ctx, QWidget* parent) {
  // The callback holds the context by pointer, so the context must outlive the button. The result
  // of the call is deliberately dropped.
  WindowContext* c = &ctx;
  ActionIcon::Spec spec;
  spec.message = QStringLiteral("New Connection");
  spec.glyph = TabbarGlyph::add;
  spec.onTap = [c] {
    static_cast<void>(windowHub(*c).invokeMethod(ownWindowId(*c), 0, "main_window_on_top", nlohmann::ordered_json()));
  };
  auto* button = new ActionIcon(ctx, std::move(spec), parent);
  button->setObjectName(QStringLiteral("addButton"));
  return button;
}

// Escaping shows markup in a label literally: a<b arrives as a&lt;b. The pre style stops Qt from
// wrapping a long label.
QString plainTooltip(const QString& text) {
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// ---- strip ----

TabStripView::TabStripView(WindowContext& ctx, DesktopTab& frame, QWidget* parent)
    : QWidget(parent), ctx_(ctx), frame_(frame), wheel_(ctx.timers(), kTabWheelDebounceMs) {
  setObjectName(QStringLiteral("tabStrip"));
  // Without tracking, move events arrive only while a button is held, and hover and tooltips would
  // not follow the pointer.
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The animation and tooltip timers both capture this and have to be cancelled before the strip
// goes.
TabStripView::~TabStripView() {
  stopAnimation();
  cancelLabelTooltip();
}

// The main kind is one pixel lower, which leaves room for the divider under its title row; the
// frame uses the same two heights for the row.
int TabStripView::itemHeight() const { return frame_.controller().tabType() == DesktopTabType::main ? 27 : 28; }

void TabStripView::relayout() {
  const auto& tabs = frame_.controller().state().tabs;
  // labels_, extras_ and the geometry are rebuilt together and share the tab's index. When a
  // single tab is hidden they all stay empty, and the strip then paints nothing and hits nothing.
  labelSubs_.clear();
  labels_.clear();
  extras_.clear();
  std::vector<double> widths;
  if (!frame_.isHideSingleItem()) {
    // Fractional advances, rounded up: a label measured a fraction short
    // would be elided when painted.
    const QFontMetricsF metrics(font());
    widths.reserve(tabs.size());
    for (const TabInfo& tab : tabs) {
      auto label = frame_.options().labelGetter ? frame_.options().labelGetter(tab.key)
                                                : std::make_shared<Observable<QString>>(tab.label);
      // Running relayout() right here would clear labelSubs_ and so destroy the subscription that
      // is still notifying. Queuing it on this also drops the call if the strip is deleted first.
      labelSubs_.push_back(label->listen([this] {
        // A label that changes re-measures on the next turn.
        QMetaObject::invokeMethod(this, [this] { relayout(); }, Qt::QueuedConnection);
      }));
      const QString text = frame_.controller().tabType() == DesktopTabType::main ? translate(ctx_, label->get())
                                                                                 : label->get();
      labels_.push_back(std::move(label));
      const bool icon = !tab.selectedIcon.isNull() && !tab.unselectedIcon.isNull();
      // A text of 57.3 px counts as 58. The cap keeps one long label from taking over the strip;
      // paintEvent() elides what does not fit.
      const double labelWidth =
          std::min<double>(std::ceil(metrics.horizontalAdvance(text)), frame_.maxLabelWidth());
      auto extras = frame_.options().tabExtras ? frame_.options().tabExtras(tab.key) : std::nullopt;
      double extraWidth = 0;
      // A picture adds 18 + 5 and an unread badge 4 + 16, each only when present.
      if (extras) {
        if (!extras->picture.isNull()) extraWidth += kTabIconSize + kTabIconGap;
        if (extras->unread > 0) extraWidth += kTabUnreadGap + kTabUnreadSize;
      }
      extras_.push_back(std::move(extras));
      // With an icon, a 58 px label and a badge: 10 + 23 + 58 + 20 + 10 + 18 + 5 = 144.
      widths.push_back(kTabLeftPad + (icon ? kTabIconSize + kTabIconGap : 0) + labelWidth + extraWidth +
                       kTabCloseGap + kTabCloseSize + kTabRightPad);
    }
  }
  geometry_.setItems(std::move(widths));
  // setItems() clamped against the previous viewport, so the offset is clamped once more after the
  // new width is set. Hidden keys are worked out last, from the final geometry.
  geometry_.setViewport(width());
  geometry_.setOffset(geometry_.offset());
  invisible_.update(geometry_, tabs);
  update();
}

// Shared by wheel, animation and resize. Passing false says the tabs are unchanged, which allows
// the cheap path in InvisibleTabKeys.
void TabStripView::scrollTo(double offset) {
  geometry_.setOffset(offset);
  invisible_.update(geometry_, frame_.controller().state().tabs, false);
  update();
}

void TabStripView::stopAnimation() {
  if (animation_ != 0) ctx_.timers().cancel(std::exchange(animation_, 0));
}

void TabStripView::animateTo(double offset, int64_t ms) {
  stopAnimation();
  const double from = geometry_.offset();
  // Clamping the target up front lets the easing end exactly on a reachable offset instead of
  // hitting the edge midway.
  const double to = std::clamp(offset, 0.0, geometry_.maxExtent());
  const int64_t start = ctx_.clock().monotonicMs();
  if (ms <= 0 || from == to) {
    scrollTo(to);
    return;
  }
  animation_ = ctx_.timers().periodic(kAnimationStepMs, [this, from, to, start, ms] {
    // Progress comes from the clock, not from counting ticks, so a late timer skips frames without
    // lengthening the scroll. From 0 to 100 over 300 ms, 75 ms gives t = 0.25 and an offset of
    // 12.5.
    const double t = std::min(1.0, static_cast<double>(ctx_.clock().monotonicMs() - start) / static_cast<double>(ms));
    scrollTo(from + (to - from) * easeInOut(t));
    if (t >= 1.0) stopAnimation();
  });
}

void TabStripView::reveal(int index) {
  // The controller can ask for a tab the strip does not show, such as a hidden single tab; the
  // request is then ignored.
  if (index < 0 || static_cast<std::size_t>(index) >= geometry_.size()) return;
  animateTo(geometry_.revealOffset(static_cast<std::size_t>(index)), 300);
}

// Converts content coordinates to widget coordinates, so the left edge is negative for a tab
// partly scrolled out.
QRectF TabStripView::itemRect(int i) const {
  const auto idx = static_cast<std::size_t>(i);
  return QRectF(geometry_.itemLeft(idx) - geometry_.offset(), 0, geometry_.itemWidth(idx), itemHeight());
}

// An empty rectangle means the tab has no picture, and mouseMoveEvent() relies on that. The
// position must agree with the order in paintEvent(): padding, icon, then picture.
QRectF TabStripView::extrasPictureRect(int i) const {
  const auto idx = static_cast<std::size_t>(i);
  if (idx >= extras_.size() || !extras_[idx] || extras_[idx]->picture.isNull()) return {};
  const auto& tabs = frame_.controller().state().tabs;
  const bool icon = idx < tabs.size() && !tabs[idx].selectedIcon.isNull() && !tabs[idx].unselectedIcon.isNull();
  const QRectF r = itemRect(i);
  const double x = r.left() + kTabLeftPad + (icon ? kTabIconSize + kTabIconGap : 0);
  return QRectF(x, (r.height() - kTabIconSize) / 2, kTabIconSize, kTabIconSize);
}

QRectF TabStripView::closeRect(int i) const {
  const QRectF r = itemRect(i);
  // Measured from the right edge: a 144 px tab at 0 has its close box from 121 to 139. Painting
  // and hit testing both use it.
  return QRectF(r.right() - kTabRightPad - kTabCloseSize, (r.height() - kTabCloseSize) / 2, kTabCloseSize,
                kTabCloseSize);
}

void TabStripView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TabbarTheme theme = tabbarTheme(ctx_);
  const auto& state = frame_.controller().state();
  // Bounded by both counts, because the controller may hold a tab that the strip has not laid out.
  const int n = static_cast<int>(std::min(geometry_.size(), state.tabs.size()));
  const bool mainKind = frame_.controller().tabType() == DesktopTabType::main;
  for (int i = 0; i < n; ++i) {
    const QRectF r = itemRect(i);
    if (r.right() < 0 || r.left() > width()) continue;
    const TabInfo& tab = state.tabs[static_cast<std::size_t>(i)];
    const bool selected = i == state.selected;
    if (selected) {
      p.fillRect(r, theme.selectedTabBackgroundColor);
      if (frame_.options().selectedBorderColor) {
        p.fillRect(QRectF(r.left(), r.bottom() - 2, r.width(), 2), *frame_.options().selectedBorderColor);
      }
    }
    double x = r.left() + kTabLeftPad;
    if (!tab.selectedIcon.isNull() && !tab.unselectedIcon.isNull()) {
      const QRectF box(x, (r.height() - kTabIconSize) / 2, kTabIconSize, kTabIconSize);
      paintTinted(p, selected ? tab.selectedIcon : tab.unselectedIcon, box,
                  selected ? theme.selectedTabIconColor : theme.unSelectedTabIconColor);
      x += kTabIconSize + kTabIconGap;
    }
    // Null when nothing is stored for this index; a non-null pointer may still lead to an empty
    // optional, hence the double checks below.
    const std::optional<TabExtras>* extras =
        static_cast<std::size_t>(i) < extras_.size() ? &extras_[static_cast<std::size_t>(i)] : nullptr;
    if (extras != nullptr && *extras && !(*extras)->picture.isNull()) {
      (*extras)->picture.paint(&p, extrasPictureRect(i).toRect());
      x += kTabIconSize + kTabIconGap;
    }
    const int unread = extras != nullptr && *extras ? (*extras)->unread : 0;
    const QString raw = static_cast<std::size_t>(i) < labels_.size() ? labels_[static_cast<std::size_t>(i)]->get()
                                                                     : tab.label;
    const QString text = mainKind ? translate(ctx_, raw) : raw;
    const double unreadWidth = unread > 0 ? kTabUnreadGap + kTabUnreadSize : 0;
    // What the other parts leave over. In the 144 px tab, x is 33 after the icon, and 144 - 5 - 18
    // - 10 - 20 - 33 returns the measured 58.
    const double labelWidth = r.right() - kTabRightPad - kTabCloseSize - kTabCloseGap - unreadWidth - x;
    p.setPen(selected ? theme.selectedTextColor : theme.unSelectedTextColor);
    p.drawText(QRectF(x, 0, labelWidth, r.height()), Qt::AlignCenter,
               fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(labelWidth)));
    if (unread > 0) {
      // The unread chat count: white digits on a red disc.
      const QRectF disc(x + labelWidth + kTabUnreadGap, (r.height() - kTabUnreadSize) / 2, kTabUnreadSize,
                        kTabUnreadSize);
      // The small badge font and white pen must not leak into the tabs painted next.
      p.save();
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xFF, 0x00, 0x00));
      p.drawEllipse(disc);
      QFont small = p.font();
      small.setPixelSize(10);
      p.setFont(small);
      p.setPen(Qt::white);
      p.drawText(disc, Qt::AlignCenter, QString::number(unread));
      p.restore();
    }
    if (i == hovered_ && tab.closable) {
      const QRectF cr = closeRect(i);
      const bool overClose = cr.contains(mapFromGlobal(QCursor::pos()));
      if (overClose) {
        p.setBrush(theme.closeHoverColor);
        p.setPen(Qt::NoPen);
        p.drawEllipse(cr);
      }
      paintTabbarGlyph(p, TabbarGlyph::close, cr.adjusted(4, 4, -4, -4),
                       selected ? theme.selectedIconColor : theme.unSelectedIconColor);
    }
    // The divider is left out on both sides of the selected tab: with tab 2 selected, tabs 1 and 2
    // draw none.
    const bool nextSelected = i + 1 == state.selected;
    if (!selected && !nextSelected) {
      p.fillRect(QRectF(r.right() - 1, 10, 1, r.height() - 20), theme.dividerColor);
    }
  }
}

void TabStripView::resizeEvent(QResizeEvent*) {
  // A wider strip may allow less scrolling, so the offset goes through scrollTo(), which clamps it
  // and updates the hidden keys.
  geometry_.setViewport(width());
  scrollTo(geometry_.offset());
}

void TabStripView::wheelEvent(QWheelEvent* event) {
  if (geometry_.maxExtent() <= 0) return;
  const QPoint pixels = event->pixelDelta();
  // Pixel deltas are taken as they are; otherwise 120 angle units make one notch of 20 px. Turning
  // one notch away from the user gives dy = -20, and the factor 2.5 below scrolls 50 px to the
  // left.
  const double dy = !pixels.isNull() ? -pixels.y() : -event->angleDelta().y() / 120.0 * kWheelPixelsPerNotch;
  // The offset is read when the callback runs, so the step starts from wherever the strip is by
  // then.
  wheel_.call([this, dy] { animateTo(geometry_.offset() + 2.5 * dy, 200); });
  event->accept();
}

void TabStripView::mouseMoveEvent(QMouseEvent* event) {
  const int i = geometry_.itemAt(event->position().x());
  const QRectF picture = i >= 0 ? extrasPictureRect(i) : QRectF();
  const bool overPicture = !picture.isEmpty() && picture.contains(event->position());
  // Tooltips are worked out again only when the pointer changes tab or crosses the picture's edge.
  // Doing so on each move would keep restarting the wait for the label tooltip.
  if (i != hovered_ || overPicture != overPicture_) {
    hovered_ = i;
    overPicture_ = overPicture;
    cancelLabelTooltip();
    const std::optional<TabExtras>* extras =
        i >= 0 && static_cast<std::size_t>(i) < extras_.size() ? &extras_[static_cast<std::size_t>(i)] : nullptr;
    QString tip;
    if (overPicture) {
      // Being over the picture implies that extras exist, because extrasPictureRect() returns an
      // empty rectangle without them.
      tip = (*extras)->tooltip;
    } else if (extras != nullptr && *extras && !(*extras)->labelTooltip.isEmpty()) {
      waitForLabelTooltip((*extras)->labelTooltip, event->globalPosition().toPoint());
    } else if (i >= 0 && frame_.controller().tabType() != DesktopTabType::main) {
      tip = labels_[static_cast<std::size_t>(i)]->get();
    }
    setToolTip(tip.isEmpty() ? QString() : plainTooltip(tip));
  }
  // Repaints on each move, since the close highlight is derived from the cursor position while
  // painting.
  update();
  event->ignore();  // a pan outside a tab belongs to the title bar
}

void TabStripView::leaveEvent(QEvent*) {
  hovered_ = -1;
  cancelLabelTooltip();
  update();
}

void TabStripView::waitForLabelTooltip(const QString& text, QPoint at) {
  // Text and position are copied, so the tooltip appears where the pointer entered the tab, even
  // if the extras are rebuilt during the wait.
  labelTooltip_ = ctx_.timers().singleShot(kTooltipWaitMs, [this, text, at] {
    labelTooltip_ = 0;
    if (isVisible()) QToolTip::showText(at, plainTooltip(text), this);
  });
}

void TabStripView::cancelLabelTooltip() {
  if (labelTooltip_ != 0) ctx_.timers().cancel(std::exchange(labelTooltip_, 0));
}

void TabStripView::mousePressEvent(QMouseEvent* event) {
  const int i = geometry_.itemAt(event->position().x());
  if (i < 0) {
    event->ignore();  // the title bar's tap and pan
    return;
  }
  event->accept();
  DesktopTabController& controller = frame_.controller();
  // A copy, because jumpTo() or a callback can change the tab list while this handler still needs
  // the tab.
  const TabInfo tab = controller.state().tabs[static_cast<std::size_t>(i)];
  if (event->button() == Qt::RightButton) {
    const auto& allowed = frame_.options().tabMenuAllowed;
    // An event without a device counts as a mouse; a right press from another kind of device opens
    // no menu.
    const bool mouse = event->pointingDevice() == nullptr ||
                       event->pointingDevice()->type() == QInputDevice::DeviceType::Mouse;
    if (frame_.options().tabMenuBuilder && mouse && (!allowed || allowed(tab.key))) {
      frame_.showTabMenu(tab.key, event->globalPosition().toPoint());
    }
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // Checked before selection, so closing a background tab does not first switch to it. A tab's own
  // close action replaces the plain removal.
  if (tab.closable && closeRect(i).contains(event->position())) {
    if (tab.onCloseButton) {
      tab.onCloseButton();
    } else {
      controller.remove(i);
    }
    return;
  }
  // The tab is selected first, so onTap runs with the controller already switched.
  controller.jumpTo(i, true);
  if (tab.onTap) tab.onTap();
}

// ---- frame ----

namespace {

// Paints the drop-down's close icon on the hovered row of a tab that has
// its own close action.
class TabDropDownDelegate final : public QStyledItemDelegate {
 public:
  TabDropDownDelegate(std::function<bool(const QString&)> hasClose, QObject* parent)
      : QStyledItemDelegate(parent), hasClose_(std::move(hasClose)) {}
  // Used for painting and for the click test, so both agree on the target. The offset of 8 centres
  // 16 px in a 32 px row; for a row from x = 0 to 199 the box starts at 175.
  static QRect closeBox(const QRect& row) { return QRect(row.right() - 24, row.top() + 8, 16, 16); }
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The base class fills the row background, so the close icon has to come after it.
    QStyledItemDelegate::paint(p, option, index);
    if (!(option.state & QStyle::State_MouseOver) || !hasClose_(index.data(Qt::UserRole).toString())) return;
    const QRect box = closeBox(option.rect);
    const auto* view = qobject_cast<const QWidget*>(option.widget);
    const bool overIcon = view && box.contains(view->mapFromGlobal(QCursor::pos()));
    paintTabbarGlyph(*p, TabbarGlyph::close, box, overIcon ? QColor(Qt::red) : option.palette.color(QPalette::Text));
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(kDropDownItemHeight);
    // Leaves room for the close box beside the text.
    s.setWidth(s.width() + 32);
    return s;
  }

 private:
  std::function<bool(const QString&)> hasClose_;
};

}  // namespace

DesktopTab::DesktopTab(WindowContext& ctx, DesktopTabController& controller, DesktopTabOptions options,
                       QWidget* parent)
    : QWidget(parent), ctx_(ctx), controller_(controller), options_(std::move(options)) {
  setObjectName(QStringLiteral("desktopTab"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  titleBar_ = new QWidget(this);
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  titleBar_->setFixedHeight(kTitleBarHeight);
  auto* barLayout = new QVBoxLayout(titleBar_);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(0);
  auto* row = new QWidget(titleBar_);
  row->setObjectName(QStringLiteral("titleRow"));
  const bool mainKind = controller_.tabType() == DesktopTabType::main;
  row->setFixedHeight(mainKind ? 27 : 28);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(0);
  rowLayout->addSpacing(kTitleBarLeftGap);
  strip_ = new TabStripView(ctx_, *this, row);
  strip_->setFixedHeight(mainKind ? 27 : 28);
  rowLayout->addWidget(strip_, 1);
  rowLayout->addSpacing(10);
  ActionIcon::Spec dropSpec;
  dropSpec.glyph = TabbarGlyph::dropDown;
  // The press position is stored for the tap that follows on release, so the popup opens where the
  // button was pressed.
  dropSpec.onTapDown = [this](QPoint pos) { dropDownPos_ = pos; };
  dropSpec.onTap = [this] { openDropDown(dropDownPos_); };
  dropDown_ = new ActionIcon(ctx_, std::move(dropSpec), row);
  dropDown_->setObjectName(QStringLiteral("tabDropDown"));
  rowLayout->addWidget(dropDown_);
  if (options_.tail != nullptr) {
    // The tail becomes a child of the row, so Qt deletes it together with the frame.
    options_.tail->setParent(row);
    rowLayout->addWidget(options_.tail);
  }
  barLayout->addWidget(row);
  if (mainKind) {
    divider_ = new QWidget(titleBar_);
    divider_->setObjectName(QStringLiteral("titleDivider"));
    divider_->setFixedHeight(1);
    divider_->setAutoFillBackground(true);
    barLayout->addWidget(divider_);
  }
  outer->addWidget(titleBar_);

  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("tabPages"));
  if (controller_.tabType() == DesktopTabType::remoteScreen) {
    pages_->setStyleSheet(QStringLiteral("QStackedWidget#tabPages { background: black; }"));
  }
  // A builder may wrap the stack in other widgets; whatever it returns fills the area below the
  // title bar.
  QWidget* area = options_.pageViewBuilder ? options_.pageViewBuilder(pages_) : pages_;
  area->setParent(this);
  outer->addWidget(area, 1);

  // Created after the strip, since it listens to the strip's hidden keys.
  dropDownModel_ = new TabDropDownModel(controller_, strip_->invisibleTabKeys(),
                                        [this](const TabInfo& t) { return labelOf(t); }, this);

  // Lets the controller drive the page stack and the scroll position. The index test skips a tab
  // whose page has not reached the stack yet.
  controller_.attachViews({[this](int index) {
                             if (index < pages_->count()) pages_->setCurrentIndex(index);
                           },
                           [this](int index) { strip_->reveal(index); }});
  controller_.windowCloseHook = options_.onWindowCloseButton;
  controllerSub_ = controller_.listen([this] { rebuild(); });
  rebuildSub_ = controller_.listenRebuild([this] { rebuild(); });
  themeSub_ = onThemeChanged(ctx_, [this] { rebuild(); });
  tabBarSub_ = stateGlobal(ctx_).showTabBar.listen([this] { updateTitleBar(); });
  invisibleSub_ = strip_->invisibleTabKeys().keys().listen([this] { updateTitleBar(); });
  // Comes last, because it touches the strip, the stack, the divider and the drop-down button.
  rebuild();
}

DesktopTab::~DesktopTab() {
  // The controller's view callbacks capture this, so they are detached before the frame goes.
  controller_.detachViews();
  controller_.windowCloseHook = nullptr;
  // The popup's list uses dropDownModel_, so an open popup is deleted ahead of the model. The
  // guarded pointer is null if it has closed already.
  if (dropDownPopup_) delete dropDownPopup_.data();
}

const InvisibleTabKeys& DesktopTab::invisibleTabKeys() const { return strip_->invisibleTabKeys(); }

QWidget* DesktopTab::pageArea() const { return pages_; }

bool DesktopTab::isHideSingleItem() const {
  return controller_.tabType() == DesktopTabType::main && controller_.length() == 1;
}

bool DesktopTab::showTabDropDown() const {
  switch (controller_.tabType()) {
    case DesktopTabType::remoteScreen:
    case DesktopTabType::fileTransfer:
    case DesktopTabType::viewCamera:
    case DesktopTabType::portForward:
    case DesktopTabType::cm:
      break;
    default:
      return false;
  }
  if (controller_.length() <= 1) return false;
  // A hidden key counts only if the controller still has that tab, since the list is brought up to
  // date a step after the controller changes.
  for (const QString& key : strip_->invisibleTabKeys().keys().get()) {
    if (controller_.indexOf(key) >= 0) return true;
  }
  return false;
}

QString DesktopTab::labelOf(const TabInfo& tab) const {
  if (options_.labelGetter) return tablabelGetter(ctx_, tab.key)->get();
  return tab.label;
}

void DesktopTab::updateTitleBar() {
  titleBar_->setVisible(stateGlobal(ctx_).showTabBar.get());
  dropDown_->setVisible(showTabDropDown());
}

void DesktopTab::syncPages() {
  const auto& tabs = controller_.state().tabs;
  // Chooses the pages by tab count: an equal count keeps the cached list, one more appends the
  // last tab's page, and other counts read all tabs again. With 3 cached pages, 4 tabs append one
  // and 2 tabs start over. The cm kind reads its tabs on each call.
  const bool cacheable = controller_.tabType() != DesktopTabType::cm;
  std::vector<QPointer<QWidget>> wanted;
  wanted.reserve(tabs.size());
  if (cacheable && cachedPages_.size() == tabs.size()) {
    wanted = cachedPages_;
  } else if (cacheable && !cachedPages_.empty() && cachedPages_.size() + 1 == tabs.size()) {
    wanted = cachedPages_;
    wanted.push_back(qobject_cast<QWidget*>(tabs.back().page.data()));
  } else {
    for (const TabInfo& t : tabs) wanted.push_back(qobject_cast<QWidget*>(t.page.data()));
  }
  cachedPages_ = wanted;
  // The stack holds exactly the wanted pages, in order; pages of removed
  // tabs leave it (their owners delete them).
  while (pages_->count() > 0) pages_->removeWidget(pages_->widget(0));
  for (const QPointer<QWidget>& page : wanted) {
    if (page) {
      pages_->addWidget(page);
    } else {
      // A tab without a page still takes a slot, so stack indices stay equal to tab indices.
      auto* placeholder = new QWidget();
      placeholder->setObjectName(QStringLiteral("emptyTabPage"));
      pages_->addWidget(placeholder);
    }
  }
  // removeWidget() leaves the parent unchanged, so pages that left the stack are still its
  // children and have to be kept hidden.
  for (QWidget* child : pages_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (pages_->indexOf(child) < 0) child->hide();
  }
  // Emptying the stack lost its current index, so the selection is applied again.
  const int selected = controller_.selected();
  if (selected < pages_->count()) pages_->setCurrentIndex(selected);
}

void DesktopTab::rebuild() {
  ++rebuilds_;
  if (divider_ != nullptr) {
    // A sheet of its own: the window's sheet repolishes explicit palettes.
    divider_->setStyleSheet(QStringLiteral("background: %1;").arg(tabbarTheme(ctx_).dividerColor.name(QColor::HexArgb)));
  }
  // The strip must be measured before updateTitleBar(), which reads the hidden keys that
  // relayout() produces.
  syncPages();
  strip_->relayout();
  updateTitleBar();
}

QWidget* DesktopTab::openDropDown(QPoint globalPos) {
  // Returns null when no listed tab is out of view, so an empty popup is not shown.
  if (!showTabDropDown()) return nullptr;
  if (dropDownPopup_) delete dropDownPopup_.data();
  auto* popup = new QFrame(this, Qt::Popup);
  popup->setObjectName(QStringLiteral("tabDropDownPopup"));
  popup->setAttribute(Qt::WA_DeleteOnClose);
  // A window of its own: it does not inherit the frame's palette.
  popup->setPalette(themePalette(shownThemeMode(ctx_)));
  popup->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(popup);
  layout->setContentsMargins(0, 4, 0, 4);
  auto* list = new QListView(popup);
  list->setObjectName(QStringLiteral("tabDropDownList"));
  list->setPalette(popup->palette());
  list->setModel(dropDownModel_);
  list->setMouseTracking(true);
  list->setFrameShape(QFrame::NoFrame);
  DesktopTabController* controller = &controller_;
  list->setItemDelegate(new TabDropDownDelegate(
      [controller](const QString& key) {
        // Looked up by key each time, because a tab's index can shift while the popup is open.
        const int i = controller->indexOf(key);
        return i >= 0 && static_cast<bool>(controller->state().tabs[static_cast<std::size_t>(i)].onCloseButton);
      },
      list));
  QObject::connect(list, &QListView::clicked, popup, [this, popup, list](const QModelIndex& index) {
    const QString key = index.data(Qt::UserRole).toString();
    const int i = controller_.indexOf(key);
    const QRect row = list->visualRect(index);
    const QPoint at = list->viewport()->mapFromGlobal(QCursor::pos());
    if (i >= 0 && controller_.state().tabs[static_cast<std::size_t>(i)].onCloseButton &&
        TabDropDownDelegate::closeBox(row).contains(at)) {
      // The action is copied, since running it may remove the tab that holds it. The popup closes
      // first; its deletion is deferred, so this handler can still finish.
      auto close = controller_.state().tabs[static_cast<std::size_t>(i)].onCloseButton;
      popup->close();
      close();
      return;
    }
    popup->close();
    controller_.jumpToByKey(key);
  });
  layout->addWidget(list);
  const int rows = dropDownModel_->rowCount();
  // Five rows give 5 * 32 + 10 = 170: the rows, the two 4 px margins and 2 px to spare. The width
  // does not fall below 160.
  popup->resize(std::max(160, list->sizeHintForColumn(0) + 16), rows * kDropDownItemHeight + 10);
  popup->move(globalPos);
  popup->show();
  dropDownPopup_ = popup;
  return popup;
}

QWidget* DesktopTab::showTabMenu(const QString& key, QPoint globalPos) {
  if (!options_.tabMenuBuilder) return nullptr;
  auto builder = options_.tabMenuBuilder;
  // The builder and key are copied into the callback, so neither depends on the options or on the
  // caller's string.
  return showRightMenu(
      ctx_, [builder, key](std::function<void()> cancel) { return builder(key, std::move(cancel)); }, globalPos,
      this);
}

void DesktopTab::onTitleBarTap() {
  // No double tap is recognised on the home page when only incoming use is set; a failed query
  // counts as not set.
  if (desktopTabFlag(ctx_.bridge().isIncomingOnly()) && isInHomePage(ctx_)) return;
  if (!options_.showMaximize) return;
  const int64_t now = ctx_.clock().wallMs();
  auto& record = titleBarTaps(ctx_);
  const auto doubleClick = ctx_.bridge().getDoubleClickTime();
  // Falls back to 500 ms when the double-click time cannot be read.
  const int64_t limit = doubleClick ? doubleClick.value() : 500;
  // Taps at 1000 and 1300 are 300 ms apart, under 500, and toggle the window. The first tap ever
  // has nothing to compare with.
  if (record.lastTapMs && now - *record.lastTapMs < limit) {
    WindowContext* c = &ctx_;
    // The continuation captures the context instead of this, so it does not depend on the frame
    // still existing. A failed result leaves the shared maximized state untouched.
    toggleMaximize(ctx_, isMainWindow(controller_.tabType())).then([c](bridge::Outcome<bool> r) {
      if (r) stateGlobal(*c).setMaximized(r.value());
    });
  }
  record.lastTapMs = now;
}

void DesktopTab::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !titleBar_->isVisible() ||
      event->position().y() >= titleBar_->height()) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint inBar = titleBar_->mapFrom(this, event->position().toPoint());
  const QPoint stripPos = strip_->mapFrom(this, event->position().toPoint());
  // The strip's geometry is relative to the title row, so the row's own x is added. right() is
  // inclusive: a strip at 12 with width 300 has right() 311, and 312 is the first pixel beyond it.
  if (inBar.x() >= strip_->geometry().right() + 1 + strip_->parentWidget()->x()) return;  // right panel
  // A press on a tab belongs to the strip and must not start a pan or count as a title-bar tap.
  if (strip_->rect().contains(stripPos) && strip_->geometryOfItems().itemAt(stripPos.x()) >= 0) return;
  // Only arms the pan; mouseMoveEvent() starts it once the pointer has gone far enough. The tap is
  // counted on press, not on release.
  panStart_ = event->position().toPoint();
  panning_ = false;
  onTitleBarTap();
}

void DesktopTab::mouseMoveEvent(QMouseEvent* event) {
  if (!panStart_ || panning_) return;
  // Small jitters during a click stay below Qt's drag distance and do not move the window.
  if ((event->position().toPoint() - *panStart_).manhattanLength() < QApplication::startDragDistance()) return;
  // Set before dragging starts, so startDragging() is called once per press.
  panning_ = true;
  startDragging(ctx_, isMainWindow(controller_.tabType()));
}

void DesktopTab::mouseReleaseEvent(QMouseEvent* event) {
  // Runs only after a real pan; a plain click leaves movability alone.
  if (panning_) setMovable(ctx_, isMainWindow(controller_.tabType()));
  panStart_.reset();
  panning_ = false;
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ui
