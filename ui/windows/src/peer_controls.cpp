/*
 * Builds the small controls and pictures of the peer list: platform and icon-font images,
 * overlapping tag discs, a folding search box, view and sort menus, and a spinning refresh button.
 * The search, view and sort controls hold no list data themselves; they read and write observables
 * reached through the WindowContext, and the two menus also store the choice through the bridge.
 * Menu entries come from shared builders that hand the popup a factory for its child widget.
 * Callbacks capture the context by pointer, so it has to outlive them. The refresh button runs on
 * the context's timers and clock, and its painting derives the angle from the start time of the
 * current turn.
 */
#include "ui/windows/peer_controls.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QToolButton>

#include <cmath>

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/models/small_views.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/shared_views.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kControlsLog{"ui::windows"};

// Values outside the enum take the same path as list, so there is a glyph for any input.
QString viewTypeGlyph(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("\u25A6");
    case PeerUiType::tile:
      return QStringLiteral("\u2637");
    case PeerUiType::list:
      break;
  }
  return QStringLiteral("\u2630");
}

QString viewTypeLabel(PeerUiType type) {
  switch (type) {
    case PeerUiType::grid:
      return QStringLiteral("Big tiles");
    case PeerUiType::tile:
      return QStringLiteral("Small tiles");
    case PeerUiType::list:
      break;
  }
  return QStringLiteral("List");
}

// The parent owns the button. Callers connect clicked themselves, and those that want a picture
// pass an empty glyph and set an icon afterwards.
QToolButton* hoverAction(QWidget* parent, const char* name, const QString& glyph, const QString& tip) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(glyph);
  // Qt tooltips detect rich text by themselves, so escaping keeps markup in the tip from being
  // interpreted.
  b->setToolTip(tip.toHtmlEscaped());
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// A disabled label used as a menu title. The text is captured by value because the factory may run
// after this function has returned.
PopupMenuItem menuHeader(const QString& text) {
  PopupMenuItem item;
  item.ownsPress = true;
  item.child = [text](const std::shared_ptr<MenuHandle>&, QWidget* parent) -> QWidget* {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QStringLiteral("menuHeader"));
    // Without this, QLabel would guess the format and could render a translated title as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    l->setEnabled(false);
    return l;
  };
  return item;
}

// A radio entry that handles its own clicks (the menu stays open unless
// `onChoose` closes it).
PopupMenuItem radioItem(const char* name, const QString& text, const QString& tip, bool checked, bool enabled,
                        std::function<void(const std::shared_ptr<MenuHandle>&)> onChoose) {
  // The factory below copies name as a bare pointer, so callers must pass a string that lives as
  // long as the item, such as a literal.
  PopupMenuItem item;
  item.ownsPress = true;
  item.padding = QMargins(12, 0, 8, 0);
  item.child = [=](const std::shared_ptr<MenuHandle>& menu, QWidget* parent) -> QWidget* {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QString::fromLatin1(name));
    // Right-to-left layout puts the radio indicator on the right of the text.
    radio->setLayoutDirection(Qt::RightToLeft);
    radio->setToolTip(tip.toHtmlEscaped());
    radio->setChecked(checked);
    radio->setEnabled(enabled);
    radio->setMinimumWidth(120);
    // A weak handle keeps the connection from extending the menu's life. If the menu is already
    // gone, the click does nothing.
    std::weak_ptr<MenuHandle> weak = menu;
    // Connecting to clicked rather than toggled means setChecked above can never trigger onChoose;
    // only a user action does.
    QObject::connect(radio, &QRadioButton::clicked, radio, [onChoose, weak] {
      if (auto m = weak.lock()) onChoose(m);
    });
    return radio;
  };
  return item;
}

}  // namespace

// The flag lives in the context's registry under a fixed tag, so callers with the same context
// share one observable. The first call creates it as false.
Observable<bool>& hideAbTagsPanel(WindowContext& ctx) {
  const QString tag = QStringLiteral("hideAbTagsPanel");
  if (auto* v = ctx.registry().tryFind<Observable<bool>>(tag)) return *v;
  return ctx.registry().putPermanent(tag, std::make_shared<Observable<bool>>(false));
}

// --- Pictures -----------------------------------------------------------------

QPixmap platformPicture(const QString& platform, int size) {
  // Returns a null pixmap for a platform with no image name or a size that is not positive.
  // Otherwise the SVG is rendered at device resolution and cached.
  const auto name = platformImageName(platform);
  if (!name || size <= 0) return {};
  const qreal dpr = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
  // The pixel ratio is part of the key, so a picture rendered for one scale is not reused at
  // another.
  const QString key = QStringLiteral("platform:%1:%2:%3").arg(*name).arg(size).arg(dpr);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) return cached;
  // Rounding up avoids a pixmap smaller than the logical size needs: size 18 at ratio 1.25 is
  // 22.5, which becomes 23 pixels.
  const int px = static_cast<int>(std::ceil(size * dpr));
  QPixmap pixmap(px, px);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(QStringLiteral("%1/%2").arg(defaultAssetRoot(), *name));
  if (renderer.isValid()) {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, px, px));
  } else {
    // The pixmap stays transparent and is still cached below, so a missing picture is not looked
    // up and logged again until its cache entry is dropped.
    ZLOG_DEBUG(kControlsLog, "No picture {}", name->toStdString());
  }
  // Set only after rendering. Earlier, the painter would work in logical units and the px by px
  // target would overshoot the pixmap on scaled screens.
  pixmap.setDevicePixelRatio(dpr);
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

// Both family and code point must match an entry; anything else gives an empty string, which
// iconFontGlyph turns into a null pixmap.
QString iconFontGlyphAsset(const QString& family, char32_t codePoint) {
  struct Glyph {
    const char* family;
    char32_t codePoint;
    const char* asset;
  };
  static constexpr Glyph kGlyphs[] = {
      {"AddressBook", 0xE602, "assets/address_book.svg"},
      {"DeviceGroup", 0xE748, "assets/device_group.svg"},
  };
  for (const Glyph& g : kGlyphs)
    if (g.codePoint == codePoint && family == QLatin1String(g.family)) return QString::fromLatin1(g.asset);
  return {};
}

QPixmap iconFontGlyph(const QString& family, char32_t codePoint, int size, const QColor& colour) {
  const QString asset = iconFontGlyphAsset(family, codePoint);
  if (asset.isEmpty()) return {};
  return fileManagerIcon(asset, size, colour);
}

// --- TagPainter --------------------------------------------------------------

TagPainter::TagPainter(std::vector<QColor> colors, double radius)
    : colors_(colors.rbegin(), colors.rend()), radius_(radius) {}

// Draws leftwards from the anchor, which is the top right of the row. The constructor reversed the
// colours, so the last one given is drawn first at the right and the first one ends up leftmost.
// With radius 4 the centres lie 5, 10 and 15 left of the anchor and 4 below it.
void TagPainter::paint(QPainter& p, QPointF anchor) const {
  const double r = radius_;
  double x = 0;
  p.save();
  p.setPen(Qt::NoPen);
  for (std::size_t i = 0; i < colors_.size(); ++i) {
    x -= r + 1;
    p.setBrush(colors_[i]);
    const QPointF centre(anchor.x() + x, anchor.y() + r);
    // The leftmost disc has no neighbour to make room for, so it is a full circle. A single colour
    // also takes this branch.
    if (i + 1 == colors_.size()) {
      p.drawEllipse(centre, r, r);
      continue;
    }
    // Qt's angles run counter-clockwise: the disc less the part inside the
    // circle r to its left, each arc closed on its own sub-path.
    const QRectF own(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    // Two circles of radius r set r apart cross halfway between their centres, at 120 and -120
    // degrees on the disc and 60 and -60 on the left one. The arcs below start and end at those
    // points. Real neighbours are r + 1 apart, which leaves a thin gap between the discs.
    const QRectF left = own.translated(-r, 0);
    QPainterPath path;
    // The second sub-path lies inside the first, so odd-even filling cuts it out and leaves a
    // crescent.
    path.setFillRule(Qt::OddEvenFill);
    path.arcMoveTo(own, -240);
    // Starts at -240, the same as 120 degrees, and sweeps 240 clockwise through the right side to
    // -120. Closing it adds the vertical chord.
    path.arcTo(own, -240, -240);
    path.closeSubpath();
    path.arcMoveTo(left, -300);
    // Starts at 60 degrees on the left circle and sweeps 120 clockwise to -60, closing along the
    // same chord.
    path.arcTo(left, -300, -120);
    path.closeSubpath();
    p.drawPath(path);
  }
  p.restore();
}

// --- PeerSearchBar -------------------------------------------------------------

PeerSearchBar::PeerSearchBar(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("peerSearchBar"));
  open_ = hoverAction(this, "searchButton", QString(), translate(ctx, QStringLiteral("Search")));
  open_->setIcon(
      fileManagerIcon(QStringLiteral("assets/search.svg"), 18, palette().color(QPalette::PlaceholderText)));
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("searchBox"));
  box_->setFixedWidth(140);
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QStringLiteral("#searchBox { border-radius: 6px; background: palette(base); }"));
  auto* icon = new QLabel(box_);
  icon->setPixmap(
      fileManagerIcon(QStringLiteral("assets/search.svg"), 16, palette().color(QPalette::PlaceholderText)));
  field_ = new QLineEdit(box_);
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFrame(false);
  QFont f = field_->font();
  f.setPointSize(14);
  field_->setFont(f);
  hint_ = translate(ctx, QStringLiteral("Search ID"));
  field_->setPlaceholderText(hint_);
  // The shared search text is restored before textChanged is connected, so filling the field does
  // not write it back.
  field_->setText(peerSearchText(ctx).get());
  field_->installEventFilter(this);
  auto* close = hoverAction(box_, "searchClose", QString(), translate(ctx, QStringLiteral("Close")));
  close->setIcon(
      fileManagerIcon(QStringLiteral("assets/close.svg"), 14, palette().color(QPalette::WindowText)));
  auto* boxRow = new QHBoxLayout(box_);
  boxRow->setContentsMargins(4, 0, 2, 0);
  boxRow->setSpacing(2);
  boxRow->addWidget(icon);
  boxRow->addWidget(field_, 1);
  boxRow->addWidget(close);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(open_);
  row->addWidget(box_);
  WindowContext* c = &ctx;
  QObject::connect(field_, &QLineEdit::textChanged, this,
                   [c](const QString& text) { peerSearchText(*c).set(text); });
  QObject::connect(open_, &QToolButton::clicked, this, [this] { setExpanded(true); });
  QObject::connect(close, &QToolButton::clicked, this, [this, c] {
    field_->clear();
    // clear() emits textChanged only if the field had text, so the shared value is also reset
    // directly.
    peerSearchText(*c).set(QString());
    setExpanded(false);
  });
  setExpanded(false);
}

// Exactly one of the open button and the box is shown. Focus comes last, once the box is visible,
// and the focus event then runs through eventFilter, which drops the hint and selects any text.
void PeerSearchBar::setExpanded(bool on) {
  expanded_ = on;
  open_->setVisible(!on);
  box_->setVisible(on);
  if (on) field_->setFocus(Qt::OtherFocusReason);
}

bool PeerSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    // The hint shows only while the field is unfocused; every focus change
    // selects the whole text (after Qt's own handling of the event).
    field_->setPlaceholderText(event->type() == QEvent::FocusIn ? QString() : hint_);
    QMetaObject::invokeMethod(field_, &QLineEdit::selectAll, Qt::QueuedConnection);
  }
  // The event is only observed here and passed on, so the line edit still does its own focus
  // handling.
  return QWidget::eventFilter(watched, event);
}

// --- PeerViewDropdown ------------------------------------------------------------

PeerViewDropdown::PeerViewDropdown(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("peerViewDropdown"));
  button_ = hoverAction(this, "viewButton", QString(), translate(ctx, QStringLiteral("Change view")));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(button_);
  QObject::connect(button_, &QToolButton::clicked, this, [this] { openMenu(QCursor::pos()); });
  // A change of the shared view type from elsewhere also updates the button glyph; the direct
  // refresh() sets the first one.
  sub_ = peerCardUiType(ctx).listen([this] { refresh(); });
  refresh();
}

void PeerViewDropdown::refresh() { button_->setText(viewTypeGlyph(peerCardUiType(ctx_).get())); }

void PeerViewDropdown::openMenu(QPoint globalPos) {
  WindowContext* c = &ctx_;
  const QString key = QStringLiteral("peer-card-ui-type");
  auto fixed = isOptionFixed(ctx_, key);
  // The choices are disabled only when the lookup succeeds and says the option is fixed. A failed
  // lookup leaves them enabled.
  const bool enabled = !(fixed && fixed.value());
  std::vector<PopupMenuItem> items;
  items.push_back(menuHeader(translate(ctx_, QStringLiteral("Change view"))));
  const PeerUiType current = peerCardUiType(ctx_).get();
  // Indexed by the enum's numeric value, so the order must match PeerUiType. The same number is
  // what gets stored, so renumbering the enum would change the meaning of saved settings.
  static const char* const kNames[] = {"viewGrid", "viewTile", "viewList"};
  for (PeerUiType type : {PeerUiType::grid, PeerUiType::tile, PeerUiType::list}) {
    items.push_back(radioItem(
        kNames[static_cast<int>(type)], viewTypeGlyph(type), translate(ctx_, viewTypeLabel(type)),
        type == current, enabled, [c, type, key](const std::shared_ptr<MenuHandle>& menu) {
          // The view switches at once, before the bridge answers. The menu closes when the answer
          // arrives, whether storing succeeded or failed, and a failure is only logged.
          peerCardUiType(*c).set(type);
          std::weak_ptr<MenuHandle> weak = menu;
          c->bridge()
              .setLocalUiOption(key, QString::number(static_cast<int>(type)))
              .then([weak](bridge::Outcome<void> r) {
                if (!r)
                  ZLOG_DEBUG(kControlsLog, "set_local_ui_option: {}", r.error().toString().toStdString());
                if (auto m = weak.lock()) m->close();
              });
        }));
  }
  showMenu(ctx_, std::move(items), QRect(globalPos, QSize(0, 0)), 8).then([](bridge::Outcome<void>) {});
}

// --- PeerSortDropdown ------------------------------------------------------------

PeerSortDropdown::PeerSortDropdown(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("peerSortDropdown"));
  button_ =
      hoverAction(this, "sortButton", QStringLiteral("\u21C5"), translate(ctx, QStringLiteral("Sort by")));
  QFont bigger = button_->font();
  bigger.setPixelSize(16);
  button_->setFont(bigger);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(button_);
  QObject::connect(button_, &QToolButton::clicked, this, [this] { openMenu(QCursor::pos()); });
  Observable<QString>& sort = peerSort(ctx);
  // A sort key that is not among the known values is replaced by the remote ID key, both in the
  // shared state and in the stored option, so the menu always has a current entry to check.
  if (!PeerSortType::values().contains(sort.get())) {
    sort.set(PeerSortType::remoteId());
    ctx.bridge()
        .setLocalUiOption(QStringLiteral("peer-sorting"), PeerSortType::remoteId())
        .then([](bridge::Outcome<void> r) {
          if (!r) ZLOG_DEBUG(kControlsLog, "set_local_ui_option: {}", r.error().toString().toStdString());
        });
  }
}

void PeerSortDropdown::openMenu(QPoint globalPos) {
  WindowContext* c = &ctx_;
  std::vector<PopupMenuItem> items;
  items.push_back(menuHeader(translate(ctx_, QStringLiteral("Sort by"))));
  const QString current = peerSort(ctx_).get();
  int i = 0;
  // Runs parallel to PeerSortType::values(), so both need the same length and order.
  static const char* const kNames[] = {"sortRemoteId", "sortRemoteHost", "sortUsername", "sortStatus"};
  for (const QString& key : PeerSortType::values()) {
    items.push_back(radioItem(
        kNames[i++], translate(ctx_, key), QString(), key == current, true,
        [c, key](const std::shared_ptr<MenuHandle>&) {
          // Applies the key first and stores it afterwards. The menu handle is ignored, so
          // choosing an order does not close this menu.
          peerSort(*c).set(key);
          c->bridge().setLocalUiOption(QStringLiteral("peer-sorting"), key).then([](bridge::Outcome<void> r) {
            if (!r) ZLOG_DEBUG(kControlsLog, "set_local_ui_option: {}", r.error().toString().toStdString());
          });
        }));
  }
  showMenu(ctx_, std::move(items), QRect(globalPos, QSize(0, 0)), 8).then([](bridge::Outcome<void>) {});
}

// --- RefreshWidget ---------------------------------------------------------------

RefreshWidget::RefreshWidget(WindowContext& ctx, std::function<void()> onPressed,
                             const Observable<bool>& spinning, QWidget* parent)
    : QWidget(parent), ctx_(ctx), onPressed_(std::move(onPressed)), spinning_(spinning) {
  setObjectName(QStringLiteral("refreshWidget"));
  setToolTip(translate(ctx, QStringLiteral("Refresh")).toHtmlEscaped());
  setCursor(Qt::PointingHandCursor);
  setFixedSize(26, 26);
  // Only a change to true starts a turn. When spinning goes false, the current turn runs to its
  // end and turnEnded stops there.
  sub_ = spinning_.listen([this] {
    if (spinning_.get()) addTurn();
  });
}

RefreshWidget::~RefreshWidget() {
  // The pending callback captures this, so it must not fire after destruction. A timer_ of 0 means
  // no turn is running.
  if (timer_ != 0) ctx_.timers().cancel(timer_);
}

void RefreshWidget::addTurn() {
  ++turns_;
  // A turn added while one runs: the rotation restarts towards the new end.
  if (timer_ != 0) ctx_.timers().cancel(timer_);
  turnStart_ = ctx_.clock().monotonicMs();
  timer_ = ctx_.timers().singleShot(kTurnMs, [this] { turnEnded(); });
  update();
}

void RefreshWidget::turnEnded() {
  // Cleared first, because addTurn would otherwise cancel a timer that has already fired, and
  // paintEvent would keep asking for frames.
  timer_ = 0;
  if (spinning_.get()) {
    addTurn();
  } else {
    // One last repaint draws the icon upright at angle zero.
    update();
  }
}

void RefreshWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the widget cancels the click, as with an ordinary button.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  // The turn starts before the callback, so a click gives feedback even if no refresh begins. If
  // the callback sets spinning to true, the listener restarts the turn.
  addTurn();
  if (onPressed_) onPressed_();
}

void RefreshWidget::enterEvent(QEnterEvent*) {
  hover_ = true;
  update();
}

void RefreshWidget::leaveEvent(QEvent*) {
  hover_ = false;
  update();
}

void RefreshWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hover_) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Window).darker(110));
    p.drawRoundedRect(rect(), 6, 6);
  }
  double progress = 0;
  if (timer_ != 0) {
    // Halfway through kTurnMs the progress is 0.5 and the icon stands at 180 degrees. The clamp
    // holds it at a full turn if the timer fires late.
    progress = std::clamp(static_cast<double>(ctx_.clock().monotonicMs() - turnStart_) / kTurnMs, 0.0, 1.0);
    update();  // the next frame of the turn
  }
  // The origin moves to the middle before rotating, so the icon turns about itself; the target
  // below starts at -9, half of its 18 units.
  p.translate(rect().center() + QPointF(0.5, 0.5));
  p.rotate(progress * 360);
  const QPixmap icon =
      fileManagerIcon(QStringLiteral("assets/refresh.svg"), 18, palette().color(QPalette::WindowText));
  // The whole pixmap is the source, so an icon with more device pixels is still drawn at 18
  // logical units.
  p.drawPixmap(QRectF(-9, -9, 18, 18), icon, QRectF(icon.rect()));
}

}  // namespace ui
