/*
 * Turns menu entries into rows and lays those out as a scrolling card. buildMenuItems() asks the
 * entries for items, and each item carries a builder that runs later, when PopupMenu constructs
 * its rows and passes in the menu handle. Entry state lives in observables: a press changes the
 * state through the entry, and the row's widgets follow by listening until the row is destroyed.
 * Entries capture themselves by shared pointer while building, so they must be owned by a
 * shared_ptr. placeMenu() is plain geometry that keeps a menu inside an area.
 */
#include "ui/views/popup_menu.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <algorithm>

#include "ui/core/window_context.hpp"
#include "ui/models/palette.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPopupMenuLog{"ui::views"};
constexpr int kMenuItemMinHeight = 20;
constexpr int kMenuVerticalPadding = 8;

// A flat pressable row: runs `onPress` on a left release inside it while
// enabled.
class MenuPressRow final : public QWidget {
 public:
  MenuPressRow(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent() relies on that to
    // show and clear the highlight.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  // Accepting the press keeps it from going on to the parent widget and makes this row receive the
  // matching release.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // The release reaches the row even if the pointer has moved away meanwhile, so dragging out of
    // the row before letting go cancels the press.
    if (event->button() != Qt::LeftButton || !isEnabled() || !rect().contains(event->position().toPoint())) return;
    if (onPress_) onPress_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!isEnabled() || !underMouse()) return;
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::AlternateBase));
  }

 private:
  std::function<void()> onPress_;
};

// Under the window's style sheet a label draws its text from the sheet, not
// from its palette: the colour goes in both.
void setMenuLabelColour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
  // HexArgb writes the alpha too; the default name() would drop it and make a translucent colour
  // opaque.
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name(QColor::HexArgb)));
}

QLabel* menuStyledLabel(const QString& text, const MenuTextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Keeps a text that happens to contain markup from being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setPixelSize(style.size);
  f.setWeight(static_cast<QFont::Weight>(style.weight));
  label->setFont(f);
  setMenuLabelColour(label, style.colour);
  return label;
}

}  // namespace

PopupMenuItem popupMenuDivider(int height) {
  PopupMenuItem item;
  item.height = height;
  item.divider = true;
  item.ownsPress = true;
  return item;
}

MenuTextStyle MenuEntryBase::enabledStyle(WindowContext& ctx) {
  return {themePalette(shownThemeMode(ctx)).color(QPalette::WindowText), 14, 400};
}

MenuTextStyle MenuEntryBase::disabledStyle() { return {QColor::fromRgba(palette::grey), 14, 400}; }

// onDismissed runs only after close() was called here. If the entry doesn't dismiss, or the menu
// can't close, nothing happens and the caller still goes on to its own action.
void MenuEntryBase::tryPop(MenuHandle& menu) {
  if (!dismissOnClicked || !menu.canClose()) return;
  menu.close();
  if (onDismissed) onDismissed();
}

std::vector<PopupMenuItem> MenuEntryDivider::build(WindowContext&, const MenuConfig& config) {
  return {popupMenuDivider(static_cast<int>(config.dividerHeight))};
}

MenuEntryButton::MenuEntryButton(LabelBuilder label, std::function<void()> act, std::optional<QMargins> pad,
                                 bool dismiss, std::shared_ptr<Observable<bool>> on, std::function<void()> dismissed)
    : buildLabel(std::move(label)), action(std::move(act)), padding(pad) {
  dismissOnClicked = dismiss;
  enabled = std::move(on);
  onDismissed = std::move(dismissed);
}

// Fills in a missing `enabled` with a true observable, so the row code can read and listen to it
// without a null check. The item keeps a plain pointer to `ctx`, which must outlive the item and
// the rows built from it.
std::vector<PopupMenuItem> MenuEntryButton::build(WindowContext& ctx, const MenuConfig& config) {
  if (!enabled) enabled = std::make_shared<Observable<bool>>(true);
  auto self = std::static_pointer_cast<MenuEntryButton>(shared_from_this());
  WindowContext* c = &ctx;
  PopupMenuItem item;
  item.height = kMenuItemMinHeight;
  item.padding = QMargins();
  item.ownsPress = true;
  const std::optional<double> boxWidth = config.boxWidth;
  item.child = [self, c, boxWidth](const std::shared_ptr<MenuHandle>& menu, QWidget* parent) -> QWidget* {
    // The row's press callback holds the menu handle weakly, so a row does not keep the handle
    // alive.
    std::weak_ptr<MenuHandle> weakMenu = menu;
    auto* row = new MenuPressRow(
        [self, weakMenu] {
          // The menu is asked to close before the action runs. If the handle is already gone, the
          // action runs all the same.
          if (auto m = weakMenu.lock()) self->tryPop(*m);
          if (self->action) self->action();
        },
        parent);
    row->setObjectName(QStringLiteral("menuEntryButton"));
    row->setFixedHeight(kMenuItemMinHeight);
    if (boxWidth) row->setFixedWidth(static_cast<int>(*boxWidth));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(self->padding.value_or(QMargins()));
    layout->setSpacing(0);
    // `fill` is also called by the observable, which can outlive the row; the guard turns such a
    // late call into a no-op before `layout` is touched.
    QPointer<MenuPressRow> guard(row);
    auto fill = [self, c, guard, layout] {
      if (!guard) return;
      // Empties the layout completely, label and stretch, since each change of `enabled` refills
      // it and would otherwise add a second label beside the first. The stretch item has no
      // widget, and deleting its null pointer does nothing.
      while (QLayoutItem* old = layout->takeAt(0)) {
        delete old->widget();
        delete old;
      }
      const bool on = self->enabled->get();
      guard->setEnabled(on);
      // The label is built anew for each state because its style comes in as an argument. A
      // builder that returns null leaves the row with only the stretch.
      QWidget* label = self->buildLabel ? self->buildLabel(on ? enabledStyle(*c) : disabledStyle(), guard) : nullptr;
      if (label != nullptr) layout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
      layout->addStretch();
    };
    fill();
    auto sub = std::make_shared<Subscription>(self->enabled->listen(fill));
    // The listener holds `self`, and `self` holds the observable it listens to. Ending the
    // subscription with the row breaks that loop and stops refills for a row that no longer
    // exists.
    QObject::connect(row, &QObject::destroyed, [sub] { sub->reset(); });
    return row;
  };
  return {std::move(item)};
}

std::vector<PopupMenuItem> MenuEntrySwitchBase::build(WindowContext& ctx, const MenuConfig& config) {
  // Created only when the entry has no style yet, and then kept on the entry, so later builds
  // reuse the same observable.
  if (!textStyle) textStyle = std::make_shared<Observable<MenuTextStyle>>(enabledStyle(ctx));
  auto self = std::static_pointer_cast<MenuEntrySwitchBase>(shared_from_this());
  PopupMenuItem item;
  item.height = kMenuItemMinHeight;
  item.padding = QMargins();
  item.ownsPress = true;
  const std::optional<double> boxWidth = config.boxWidth;
  item.child = [self, boxWidth](const std::shared_ptr<MenuHandle>& menu, QWidget* parent) -> QWidget* {
    std::weak_ptr<MenuHandle> weakMenu = menu;
    auto* row = new MenuPressRow(
        [self, weakMenu] {
          // Asked again at the press, since the row's own enabled state was set at build time and
          // changes only through the `enabled` listener.
          if (!self->isEnabled()) return;
          if (auto m = weakMenu.lock()) self->tryPop(*m);
          // Toggles from the entry's value, not from the check box. With a value of false this
          // calls setOption(true), and the box moves only once currentValue() changes, so a failed
          // setter leaves it as it was.
          self->setOption(!self->currentValue().get());
        },
        parent);
    row->setObjectName(QStringLiteral("menuEntrySwitch"));
    row->setFixedHeight(kMenuItemMinHeight);
    if (boxWidth) row->setFixedWidth(static_cast<int>(*boxWidth));
    row->setEnabled(self->isEnabled());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(self->padding.value_or(QMargins()));
    layout->setSpacing(8);
    auto* label = menuStyledLabel(self->text, self->textStyle->get(), row);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch();
    auto* box = new QCheckBox(row);
    box->setObjectName(QStringLiteral("menuEntrySwitchBox"));
    // The box shows the entry's value; presses go to the row.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    box->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 13px; height: 13px; }"));  // 0.8 of 16
    box->setChecked(self->currentValue().get());
    box->setEnabled(self->isEnabled());
    layout->addWidget(box, 0, Qt::AlignRight | Qt::AlignVCenter);
    QPointer<QCheckBox> boxGuard(box);
    QPointer<QLabel> labelGuard(label);
    QPointer<MenuPressRow> rowGuard(row);
    auto subs = std::make_shared<std::vector<Subscription>>();
    subs->push_back(self->currentValue().listen([self, boxGuard] {
      if (boxGuard) boxGuard->setChecked(self->currentValue().get());
    }));
    // Only the colour follows later style changes; the size and weight stay as they were when the
    // label was built.
    subs->push_back(self->textStyle->listen([self, labelGuard] {
      if (!labelGuard) return;
      setMenuLabelColour(labelGuard, self->textStyle->get().colour);
    }));
    // Without an `enabled` observable there is nothing to listen to, and the row keeps the state
    // it was given above.
    if (self->enabled) {
      subs->push_back(self->enabled->listen([self, rowGuard, boxGuard] {
        if (rowGuard) rowGuard->setEnabled(self->isEnabled());
        if (boxGuard) boxGuard->setEnabled(self->isEnabled());
      }));
    }
    // Ends the two or three subscriptions with the row, as the entry and its observables may live
    // on and be used for another menu.
    QObject::connect(row, &QObject::destroyed, [subs] { subs->clear(); });
    return row;
  };
  return {std::move(item)};
}

std::shared_ptr<MenuEntrySwitch> MenuEntrySwitch::make(Getter get, Setter set, QString label, bool dismiss,
                                                       std::shared_ptr<Observable<bool>> on,
                                                       std::optional<QMargins> pad) {
  auto entry = std::make_shared<MenuEntrySwitch>();
  entry->getter = std::move(get);
  entry->setter = std::move(set);
  entry->text = std::move(label);
  entry->dismissOnClicked = dismiss;
  entry->enabled = std::move(on);
  entry->padding = pad;
  // Must come after make_shared: readGetter() uses weak_from_this(), which is still empty inside a
  // constructor, so the answer would find no entry and be dropped.
  entry->readGetter();
  return entry;
}

// The value arrives later; until then, and also after an error, `current_` keeps what it had. The
// weak pointer lets the entry go away while the answer is still pending.
void MenuEntrySwitch::readGetter() {
  if (!getter) return;
  std::weak_ptr<MenuEntryBase> weak = weak_from_this();
  getter().then([weak](bridge::Outcome<bool> r) {
    auto self = std::static_pointer_cast<MenuEntrySwitch>(weak.lock());
    if (!self) return;
    if (!r) {
      ZLOG_DEBUG(kPopupMenuLog, "menu switch getter: {}", r.error().toString().toStdString());
      return;
    }
    self->current_.set(r.value());
  });
}

// After a successful set the value is read back through the getter rather than assumed, so the
// switch shows what was really stored. On failure `current_` is untouched. An empty value or a
// missing setter does nothing.
void MenuEntrySwitch::setOption(std::optional<bool> value) {
  if (!value || !setter) return;
  std::weak_ptr<MenuEntryBase> weak = weak_from_this();
  setter(*value).then([weak](bridge::Outcome<void> r) {
    auto self = std::static_pointer_cast<MenuEntrySwitch>(weak.lock());
    if (!self) return;
    if (!r) {
      ZLOG_DEBUG(kPopupMenuLog, "menu switch setter: {}", r.error().toString().toStdString());
      return;
    }
    self->readGetter();
  });
}

MenuEntrySwitchSync::MenuEntrySwitchSync(Setter set, std::shared_ptr<Observable<bool>> current, QString label,
                                         bool dismiss, std::shared_ptr<Observable<bool>> on,
                                         std::optional<QMargins> pad)
    : setter(std::move(set)), current_(std::move(current)) {
  text = std::move(label);
  dismissOnClicked = dismiss;
  enabled = std::move(on);
  padding = pad;
}

// Unlike MenuEntrySwitch there is no getter to ask, so the value that was sent is written into the
// shared observable once the setter succeeds. The callback tracks the observable and not the
// entry: an observable owned elsewhere is still updated after the entry is gone.
void MenuEntrySwitchSync::setOption(std::optional<bool> value) {
  if (!value || !setter) return;
  std::weak_ptr<Observable<bool>> current = current_;
  const bool v = *value;
  setter(v).then([current, v](bridge::Outcome<void> r) {
    auto c = current.lock();
    if (!c) return;
    if (!r) {
      ZLOG_DEBUG(kPopupMenuLog, "menu switch setter: {}", r.error().toString().toStdString());
      return;
    }
    c->set(v);
  });
}

// Keeps the order of the entries, and one entry may yield several items. The pointers must not be
// null.
std::vector<PopupMenuItem> buildMenuItems(WindowContext& ctx,
                                          const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                          const MenuConfig& config) {
  std::vector<PopupMenuItem> items;
  for (const auto& entry : entries) {
    for (auto& item : entry->build(ctx, config)) items.push_back(std::move(item));
  }
  return items;
}

// ---- the menu view ----

PopupMenu::PopupMenu(WindowContext& ctx, std::vector<PopupMenuItem> items, std::shared_ptr<MenuHandle> menu,
                     QWidget* parent)
    : QFrame(parent) {
  setObjectName(QStringLiteral("popupMenu"));
  // A card in the window's theme: a palette of its own, since views added
  // under a style sheet after the window's palette was set do not inherit it.
  dark_ = shownThemeMode(ctx) == ThemeMode::dark;
  setPalette(themePalette(shownThemeMode(ctx)));
  setBackgroundRole(QPalette::Base);
  // A rounded card drawn by paintEvent, with a one-pixel border.
  setFrameShape(QFrame::NoFrame);
  // A filled background would paint a full rectangle and cover the transparent corners outside the
  // rounded card.
  setAutoFillBackground(false);
  setContentsMargins(kMenuBorder, kMenuBorder, kMenuBorder, kMenuBorder);
  // Row callbacks and child builders use the handle without a null check, so a caller that passes
  // none gets a fresh one.
  if (!menu) menu = std::make_shared<MenuHandle>();
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  column_ = new QWidget();
  column_->setObjectName(QStringLiteral("popupMenuItems"));
  column_->setPalette(palette());
  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, kMenuVerticalPadding, 0, kMenuVerticalPadding);
  layout->setSpacing(0);
  for (auto& item : items) {
    QWidget* view = nullptr;
    if (item.divider) {
      view = new QWidget(column_);
      view->setObjectName(QStringLiteral("popupMenuDivider"));
      view->setFixedHeight(item.height);
      auto* line = new QFrame(view);
      line->setFrameShape(QFrame::HLine);
      // The line sits at half the height, so a divider of height 3 has it at y = 1. Its width is
      // simply larger than a menu would be, and the parent widget clips it.
      line->setGeometry(0, item.height / 2, 10000, 1);
    } else {
      std::function<void()> onTap = item.onTap;
      std::shared_ptr<MenuHandle> handle = menu;
      // An item that owns its press gets a plain widget, because its child handles the click and
      // decides about closing. Other items get a pressable row. The callback takes copies of
      // `onTap` and the handle, since `items` ends with this constructor.
      auto* row = item.ownsPress ? new QWidget(column_) : new MenuPressRow([onTap, handle] {
        // The menu is gone before the action runs.
        handle->close();
        if (onTap) onTap();
      }, column_);
      row->setObjectName(QStringLiteral("popupMenuItem"));
      // An item height below 20 is raised: 12 gives 20, while 36 stays 36.
      row->setMinimumHeight(std::max(kMenuItemMinHeight, item.height));
      auto* rowLayout = new QHBoxLayout(row);
      // Items without a padding get 16 on both sides. The button and switch entries pass empty
      // margins, because they apply their own padding inside their child.
      rowLayout->setContentsMargins(item.padding.value_or(QMargins(16, 0, 16, 0)));
      rowLayout->setSpacing(0);
      if (item.child) {
        if (QWidget* child = item.child(menu, row)) rowLayout->addWidget(child, 0, Qt::AlignLeft | Qt::AlignVCenter);
      }
      rowLayout->addStretch();
      view = row;
    }
    layout->addWidget(view);
  }
  scroll_->setWidget(column_);
  // The card shows through (the scroll area fills its widget by default).
  column_->setAutoFillBackground(false);
  column_->adjustSize();
  for (int i = 0; i < layout->count(); ++i) {
    // The sizes are taken once, here, and sizeHint() works from them, so a row that changes later
    // does not resize the menu. A divider has no layout and reports an invalid hint of -1 by -1;
    // its fixed height counts as minimum size, so a height of 3 gives 0 by 3.
    if (QWidget* w = layout->itemAt(i)->widget()) sizes_.push_back(w->sizeHint().expandedTo(w->minimumSize()));
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
}

// The widest row sets the width and the heights add up. Five rows of 20 give 100 + 16 + the two
// borders. The cap covers the borders too, and whatever exceeds it is reached by scrolling.
QSize PopupMenu::sizeHint() const {
  int width = 0;
  int height = 2 * kMenuVerticalPadding;
  for (const QSize& s : sizes_) {
    width = std::max(width, s.width());
    height += s.height();
  }
  const int frame = 2 * kMenuBorder;
  return {width + frame, std::min(height + frame, maxHeight_)};
}

void PopupMenu::paintEvent(QPaintEvent*) {
  // Light: white with a 0xFFECECEC border; dark: the theme's card with a
  // border of white at 24 %; corners 8.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = dark_ ? palette().color(QPalette::Base) : QColor(Qt::white);
  const QColor border = dark_ ? QColor(255, 255, 255, 61) : QColor::fromRgba(0xFFECECEC);
  p.setPen(QPen(border, kMenuBorder));
  p.setBrush(fill);
  // The pen is centred on the path, so moving the rectangle in by half the border keeps the whole
  // stroke inside the widget instead of cutting off its outer half.
  const qreal half = kMenuBorder / 2.0;
  p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kMenuCorner, kMenuCorner);
}

void PopupMenu::setMaximumMenuHeight(int height) {
  maxHeight_ = height;
  updateGeometry();
}

// For each axis at most one edge is corrected, so the size should already fit the area, as
// MenuBackdrop ensures with boundedTo(). Example: a menu of 100 by 120 asked for at (399, 299) in
// a 400 by 300 area, without padding and left to right, overflows both ways and moves to (300,
// 180).
QPoint placeMenu(QSize size, QRect position, QRect area, QMargins padding, bool rightToLeft) {
  const int w = size.width();
  const int h = size.height();
  int x = rightToLeft ? area.width() - (position.x() + position.width()) - w : position.x();
  int y = position.y();
  const int areaRight = area.x() + area.width();
  const int areaBottom = area.y() + area.height();
  if (x < area.x() + padding.left()) {
    x = area.x() + padding.left();
  } else if (x + w > areaRight - padding.right()) {
    x = areaRight - w - padding.right();
  }
  if (y < area.y() + padding.top()) {
    y = area.y() + padding.top();
  } else if (y + h > areaBottom - padding.bottom()) {
    y = areaBottom - h - padding.bottom();
  }
  return {x, y};
}

}  // namespace ui
