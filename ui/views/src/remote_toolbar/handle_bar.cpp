/*
 * Draws and drives the small bar attached to the remote toolbar: a drag grip, a display switch, a
 * fullscreen toggle and a collapse toggle. A click changes shared state, and the bar listens to
 * that same state, so refresh() redoes icons and tooltips from the stored value rather than from
 * the click. Mouse events on the grip arrive through an event filter, which turns them into the
 * owner's drag hooks. Background and grip are painted together into a kept picture, looked up by a
 * key that names what the drawing depends on.
 */
#include "ui/views/remote_toolbar/handle_bar.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/monitor_cycle.hpp"
#include "ui/models/remote_toolbar/toggle_lists.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_docking.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {
constexpr int kBarThickness = 20;
constexpr qreal kBarRadius = 5;

bool handleBarLocalOn(WindowContext& ctx, const char* key) {
  // A read that yields nothing counts as off, so a feature gated by this test stays hidden unless
  // its option is really set.
  auto r = mainGetLocalBoolOptionSync(ctx, QString::fromLatin1(key));
  return r && *r;
}

// The display-switch test of the toolbar: privacy mode off, or allowing the
// switch.
bool handleBarDisplaySwitchPasses(WindowContext& ctx, const QString& peerId, const FFI& session) {
  auto* privacy = PrivacyModeState::tryFind(ctx, peerId);
  // No privacy state, or an empty one, means privacy mode is off, so the answer is yes before the
  // session's model is needed. With privacy mode on, a session without a model gets no.
  if (privacy == nullptr || privacy->get().isEmpty()) return true;
  return session.ffiModel && allowDisplaySwitchInPrivacyMode(ctx, session.ffiModel->pi, privacy->get());
}
}  // namespace

ToolbarFlatButton::ToolbarFlatButton(QPixmap icon, QString tooltip, QColor hoverColor, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), hover_(std::move(hoverColor)) {
  // Qt may treat a tooltip as rich text, so the text is escaped to show any markup characters
  // literally.
  setToolTip(tooltip.toHtmlEscaped());
  // WA_Hover makes Qt repaint on enter and leave; paintEvent() asks underMouse() and would
  // otherwise keep a stale tint.
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
}

void ToolbarFlatButton::setOverlay(QString text, QColor colour, int size) {
  overlay_ = std::move(text);
  overlayColour_ = std::move(colour);
  overlaySize_ = size;
  update();
}

void ToolbarFlatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) p.fillRect(rect(), withOpacity(hover_, 15));
  // The pixmap's width and height count device pixels, so they are divided by its ratio before
  // centring. A 32 pixel picture at ratio 2 is 16 wide and starts at (20 - 16) / 2 = 2 in a 20
  // wide button.
  p.drawPixmap(QPointF((width() - icon_.width() / icon_.devicePixelRatio()) / 2,
                       (height() - icon_.height() / icon_.devicePixelRatio()) / 2),
               icon_);
  if (!overlay_.isEmpty()) {
    QFont f = font();
    f.setPixelSize(overlaySize_);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(overlayColour_);
    // The text sits one sixteenth of the height above the centre: 1.25 for a button 20 high.
    p.drawText(QRectF(rect()).translated(0, -height() * 0.0625), Qt::AlignCenter, overlay_);
  }
}

ToolbarHandleBar::ToolbarHandleBar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                                   ToolbarDocking& docking, QString assetRoot, DragHooks hooks,
                                   QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      peerId_(std::move(peerId)),
      session_(std::move(session)),
      docking_(docking),
      assetRoot_(std::move(assetRoot)),
      hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("toolbarHandleBar"));
  handle_ = new QWidget(this);
  handle_->setObjectName(QStringLiteral("toolbarDragHandle"));
  handle_->setFixedSize(kBarThickness, kBarThickness);
  handle_->setCursor(Qt::SizeAllCursor);
  // The grip is the bar's own picture: no background of the handle (an
  // ancestor's style sheet would give it one) may cover it.
  handle_->setAttribute(Qt::WA_NoSystemBackground);
  // The handle is a plain QWidget; the filter brings its mouse events to eventFilter() without a
  // subclass.
  handle_->installEventFilter(this);
  minSwitch_ = new ToolbarFlatButton(QPixmap(), QString(), toolbar_theme::activeColor, this);
  minSwitch_->setObjectName(QStringLiteral("toolbarMinimizedSwitch"));
  fullscreen_ = new ToolbarFlatButton(QPixmap(), QString(), toolbar_theme::activeColor, this);
  fullscreen_->setObjectName(QStringLiteral("toolbarFullscreen"));
  collapse_ = new ToolbarFlatButton(QPixmap(), QString(), toolbar_theme::activeColor, this);
  collapse_->setObjectName(QStringLiteral("toolbarCollapse"));
  for (QWidget* w : {static_cast<QWidget*>(minSwitch_), static_cast<QWidget*>(fullscreen_),
                     static_cast<QWidget*>(collapse_)})
    w->setFixedSize(kBarThickness, kBarThickness);
  auto* layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(2);
  layout->addWidget(handle_);
  layout->addWidget(minSwitch_);
  layout->addWidget(fullscreen_);
  layout->addWidget(collapse_);

  connect(fullscreen_, &QAbstractButton::clicked, this, [this] {
    // The new value is the opposite of the stored one at the time of the click. The icon is left
    // alone here and follows through the fullscreen listener below.
    StateGlobal& g = stateGlobal(ctx_);
    g.setFullscreen(!g.fullscreen.get());
  });
  connect(collapse_, &QAbstractButton::clicked, this, [this] {
    // Without a session id the click does nothing, since the collapse state is switched for a
    // given session.
    if (auto sid = docking_.sessionId()) docking_.state().switchCollapse(*sid);
  });
  connect(minSwitch_, &QAbstractButton::clicked, this, [this] {
    // The cycle is built anew for each click, so it steps from the displays as they are now. The
    // lock keeps the session alive for the call; a session that is gone makes the click do
    // nothing.
    if (auto f = session_.lock()) MonitorCycle(ctx_, peerId_, *f).next();
  });

  subscriptions_.push_back(stateGlobal(ctx_).fullscreen.listen([this] { refresh(); }));
  subscriptions_.push_back(docking_.state().collapse.listen([this] { refresh(); }));
  if (auto f = session_.lock()) {
    subscriptions_.push_back(f->ffiModel->pi.displays.listen([this] { refresh(); }));
  }
  // This state and the privacy state are looked up once, here, so they have to exist before the
  // bar is built for their changes to reach refresh().
  if (auto* display = CurrentDisplayState::tryFind(ctx_, peerId_))
    subscriptions_.push_back(display->listen([this] { refresh(); }));
  if (auto* privacy = PrivacyModeState::tryFind(ctx_, peerId_))
    subscriptions_.push_back(privacy->listen([this] { refresh(); }));
  subscriptions_.push_back(onThemeChanged(ctx_, [this] { refresh(); }));
  // The buttons were made with empty pictures and tooltips; this first pass fills them.
  refresh();
}

void ToolbarHandleBar::setEdge(ToolbarEdge edge) {
  edge_ = edge;
  // The cast holds because the constructor installs a QBoxLayout and nothing here replaces it.
  auto* layout = static_cast<QBoxLayout*>(this->layout());
  const bool horizontal = isHorizontalEdge(edge);
  layout->setDirection(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // The 4 pixel margin belongs at the two ends of the bar: left and right when it runs
  // horizontally (4, 0, 4, 0), top and bottom when it runs vertically (0, 4, 0, 4).
  layout->setContentsMargins(horizontal ? 4 : 0, horizontal ? 0 : 4, horizontal ? 4 : 0, horizontal ? 0 : 4);
  // The collapse arrow depends on the edge, so it has to be chosen again.
  refresh();
}

// Makes the bar invisible without hiding the widget: the buttons go, and paintEvent() draws
// nothing while ghost_ is set. The handle is left out of the loop, so it stays shown and goes on
// receiving the mouse.
void ToolbarHandleBar::setGhost(bool ghost) {
  ghost_ = ghost;
  // An empty tooltip on minSwitch_ is the mark refresh() leaves when the display switch should not
  // show, so leaving ghost mode does not bring the switch back by mistake.
  for (QWidget* w : {static_cast<QWidget*>(minSwitch_), static_cast<QWidget*>(fullscreen_),
                     static_cast<QWidget*>(collapse_)})
    w->setVisible(!ghost && (w != minSwitch_ || !minSwitch_->toolTip().isEmpty()));
  update();
}

void ToolbarHandleBar::refresh() {
  const bool fullscreen = stateGlobal(ctx_).fullscreen.get();
  fullscreen_->setToolTip(
      translate(ctx_, fullscreen ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen")));
  const QColor iconColour = isDarkTheme(ctx_) ? QColor(Qt::white) : QColor::fromRgba(0xFF333333);
  fullscreen_->setIcon(toolbarIcon(
      assetRoot_,
      fullscreen ? QStringLiteral("assets/fullscreen_exit.svg") : QStringLiteral("assets/fullscreen.svg"), 16,
      iconColour));
  const bool collapsed = docking_.state().collapse.get();
  collapse_->setToolTip(
      translate(ctx_, collapsed ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")));
  // Both tables are indexed by the numeric value of edge_, so their order must follow the values
  // of ToolbarEdge. A collapsed arrow is the opposite of the expanded one: index 1 gives "right"
  // expanded and "left" collapsed.
  static const char* const expandedArrow[] = {"up", "right", "down", "left"};
  static const char* const collapsedArrow[] = {"down", "left", "up", "right"};
  const auto i = static_cast<std::size_t>(edge_);
  arrow_ = QString::fromLatin1(collapsed ? collapsedArrow[i] : expandedArrow[i]);
  collapse_->setIcon(
      toolbarIcon(assetRoot_, QStringLiteral("assets/arrow_%1.svg").arg(arrow_), 18, iconColour));

  // The minimized display switch: only while collapsed, with both options
  // on, several displays, and privacy mode allowing the switch.
  bool showSwitch = false;
  auto f = session_.lock();
  if (f && collapsed && handleBarLocalOn(ctx_, "allow-monitor-switch-main-toolbar") &&
      handleBarLocalOn(ctx_, "allow-monitor-switch-min-toolbar")) {
    // The cycle takes the session by reference; f holds it alive until the end of this function.
    MonitorCycle cycle(ctx_, peerId_, *f);
    showSwitch = cycle.total() > 1 && handleBarDisplaySwitchPasses(ctx_, peerId_, *f);
    if (showSwitch) {
      minSwitch_->setToolTip(cycle.tooltip().toHtmlEscaped());
      minSwitch_->setIcon(toolbarIcon(assetRoot_, QStringLiteral("assets/display_switcher.svg"), 20,
                                      toolbar_theme::activeColor));
      minSwitch_->setOverlay(cycle.label(), Qt::white, 9);
    }
  }
  // Clearing the tooltip is more than cosmetic: setGhost() reads it to learn that the switch is
  // off.
  if (!showSwitch) minSwitch_->setToolTip(QString());
  // Ghost mode wins over the outcome above, so a state change during it cannot make the button
  // reappear.
  minSwitch_->setVisible(showSwitch && !ghost_);
  update();
}

void ToolbarHandleBar::paintEvent(QPaintEvent*) {
  if (ghost_) return;
  const ColorThemeExtension colours = themeColors(ctx_);
  const bool dark = isDarkTheme(ctx_);
  // The theme's grip colour is meant for light surfaces; on the dark one
  // the grip is drawn light so that it stays visible.
  const QColor grip = dark ? QColor(255, 255, 255, 170) : colours.dragGrip;
  const QRect handle = handle_->geometry();
  // A changing value that the drawing below reads must be part of this key, or be the size or
  // pixel ratio passed beside it; otherwise an old picture would be shown again. The handle's
  // position is included because the layout moves it when the edge changes.
  const QString key = QStringLiteral("%1|%2|%3|%4|%5,%6")
                          .arg(static_cast<int>(edge_))
                          .arg(dark)
                          .arg(colours.toolbarBorder.rgba(), 0, 16)
                          .arg(grip.rgba(), 0, 16)
                          .arg(handle.x())
                          .arg(handle.y());
  const QPixmap& pm = picture_.get(key, size(), devicePixelRatioF(), [&](QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    // Moving in by half a pixel centres the 1 wide border on whole pixels and keeps it inside the
    // widget: a width of 100 gives 0.5 to 99.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Rounded on the side away from the edge.
    const qreal tl = (edge_ == ToolbarEdge::bottom || edge_ == ToolbarEdge::right) ? kBarRadius : 0;
    const qreal tr = (edge_ == ToolbarEdge::bottom || edge_ == ToolbarEdge::left) ? kBarRadius : 0;
    const qreal br = (edge_ == ToolbarEdge::top || edge_ == ToolbarEdge::left) ? kBarRadius : 0;
    const qreal bl = (edge_ == ToolbarEdge::top || edge_ == ToolbarEdge::right) ? kBarRadius : 0;
    QPainterPath path;
    // A corner with radius 0 needs no separate case: its curve starts, bends and ends in one
    // point, which leaves a square corner. On the top edge tl and tr are 0 while br and bl are 5.
    path.moveTo(r.left() + tl, r.top());
    path.lineTo(r.right() - tr, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + tr);
    path.lineTo(r.right(), r.bottom() - br);
    path.quadTo(r.right(), r.bottom(), r.right() - br, r.bottom());
    path.lineTo(r.left() + bl, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bl);
    path.lineTo(r.left(), r.top() + tl);
    path.quadTo(r.left(), r.top(), r.left() + tl, r.top());
    p.fillPath(path, toolbar_theme::surfaceColor(dark));
    p.setPen(QPen(colours.toolbarBorder, 1));
    p.drawPath(path);
    const QString icon = isHorizontalEdge(edge_) ? QStringLiteral("assets/drag_indicator.svg")
                                                 : QStringLiteral("assets/drag_handle.svg");
    p.drawPixmap(handle.topLeft(), toolbarIcon(assetRoot_, icon, kBarThickness, grip));
  });
  QPainter(this).drawPixmap(0, 0, pm);
}

// Runs the drag as press, travel, release. pressGlobal_ is set from a left press to its release
// and marks that a drag may start; docking_.dragging tells whether it has started. Handled events
// return true and go no further, the others pass to the base class.
bool ToolbarHandleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched != handle_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) break;
      // Global coordinates are used because the bar may move under the cursor, which would shift
      // positions local to the handle.
      pressGlobal_ = e->globalPosition();
      if (hooks_.pressed) hooks_.pressed(e->globalPosition().toPoint());
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!pressGlobal_ || !(e->buttons() & Qt::LeftButton)) break;
      // The started hook is expected to set docking_.dragging: until that reads true, each move
      // past the distance calls the hook again, and the release would not call ended.
      if (!docking_.dragging.get()) {
        // The distance is the sum of both axes. With a start distance of 10, a move by (6, 3) is
        // swallowed and one by (6, 4) starts the drag.
        if ((e->globalPosition() - *pressGlobal_).manhattanLength() < QApplication::startDragDistance())
          return true;
        if (hooks_.started) hooks_.started();
      }
      // The move that starts the drag also comes through here, so its position is reported at
      // once.
      if (hooks_.moved) hooks_.moved(e->globalPosition().toPoint());
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !pressGlobal_) break;
      // The press is forgotten whether or not a drag took place; a press released before the start
      // distance ends here without the ended hook.
      pressGlobal_.reset();
      if (docking_.dragging.get() && hooks_.ended) hooks_.ended();
      return true;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace ui
