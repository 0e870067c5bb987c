/*
 * Supplies the shared parts of the remote toolbar: tinted icons, a cached painted picture, a menu
 * filled from a list of entries, and the buttons that open it. A submenu button asks its getter
 * for entries when clicked and hands them to the menu's setEntries(), which matches them to
 * existing rows by key, so an open menu can be refreshed without starting over. A chosen row is
 * traced back from its QAction through the key to its entry, whose callback is copied and run with
 * exceptions logged. Mouse moves over the menu are written to the session's input model in session
 * window coordinates, through a weak pointer that may have expired.
 */
#include "ui/views/remote_toolbar/toolbar_kit.hpp"

#include <QActionGroup>
#include <QDir>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

#include "ui/core/log.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_model.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kKitLog{"ui::views"};

// A single ampersand in an action's text marks a shortcut letter and is not shown, so "A&B"
// becomes "A&&B" to be displayed as written.
QString toolbarMenuText(const QString& text) {
  QString t = text;
  return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Callbacks run inside Qt event handlers, which exceptions must not leave, so a failure ends here
// as a debug line. An empty function is skipped.
void toolbarRunLogged(const char* what, const std::function<void()>& fn) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kKitLog, "{} failed: {}", what, e.what());
  } catch (...) {
    ZLOG_DEBUG(kKitLog, "{} failed", what);
  }
}
ToolbarIconButton::Look toolbarLookOf(QString svg) {
  ToolbarIconButton::Look look;
  look.svg = std::move(svg);
  return look;
}
}  // namespace

QColor toolbar_theme::surfaceColor(bool dark) {
  return dark ? QColor::fromRgba(0xFF24252B) : QColor::fromRgba(0xFFF4F4F6);
}

QPixmap toolbarIcon(const QString& root, const QString& name, int size, const QColor& colour) {
  // Icons are drawn with every paint of the toolbar, and the toolbar is
  // painted again with every frame of the remote image beneath it: the
  // rendered pictures are kept, not read and drawn from the file each time.
  const QString path = QDir(root).filePath(name);
  const QString key = QStringLiteral("toolbarIcon|%1|%2|%3").arg(path).arg(size).arg(colour.rgba(), 8, 16);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  pm = QPixmap(size, size);
  pm.fill(Qt::transparent);
  // A file that cannot be rendered leaves the picture transparent. That blank is cached like a
  // good one, so a bad path is not read again while its entry lasts.
  QSvgRenderer renderer(path);
  if (renderer.isValid()) {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size, size));
    // SourceIn keeps the alpha of what was rendered and takes the colour from the fill, so the
    // SVG's own colours do not matter, only its shape.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), colour);
  }
  QPixmapCache::insert(key, pm);
  return pm;
}

// The key must name whatever draw() depends on besides size and pixel ratio, because those two are
// compared here. An empty key counts as a miss. The returned reference is to the one stored
// picture, which the next miss replaces.
const QPixmap& ToolbarPicture::get(const QString& key, const QSize& size, qreal dpr,
                                   const std::function<void(QPainter& painter)>& draw) {
  // The pixmap is sized in device pixels: 24 by 24 at a ratio of 1.5 gives 36 by 36.
  const QSize pixels = (QSizeF(size) * dpr).toSize();
  if (key_ == key && !key_.isEmpty() && picture_.size() == pixels && picture_.devicePixelRatio() == dpr)
    return picture_;
  key_ = key;
  picture_ = QPixmap(pixels);
  // An empty size gives a null pixmap, on which no painter can be opened; draw() is then not
  // called.
  if (picture_.isNull()) return picture_;
  // Set before the painter is opened, so that draw() can work in logical coordinates.
  picture_.setDevicePixelRatio(dpr);
  picture_.fill(Qt::transparent);
  QPainter p(&picture_);
  draw(p);
  return picture_;
}

// ---- menu

namespace {

// Animates `w`'s opacity from 0 to 1 (`in`) or from 1 to 0; `done` runs at
// the end. A finished fade-in leaves the effect disabled, so the row paints
// as any other. The animation stays a child of `w`, stopped, until `w` goes.
void fadeRow(QWidget* w, bool in, std::function<void()> done) {
  auto* effect = new QGraphicsOpacityEffect(w);
  effect->setOpacity(in ? 0.0 : 1.0);
  w->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", w);
  animation->setObjectName(QStringLiteral("fade"));
  animation->setDuration(ToolbarMenuEntry::kFadeMs);
  animation->setStartValue(in ? 0.0 : 1.0);
  animation->setEndValue(in ? 1.0 : 0.0);
  animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
  // The widget owns its effect, and a later fade on the same widget replaces and deletes this one;
  // hence the guarded pointer.
  QPointer<QGraphicsOpacityEffect> guard(effect);
  // With `w` as the context, the connection ends with the widget, so `done` does not run if the
  // row is destroyed in mid-fade.
  QObject::connect(animation, &QAbstractAnimation::finished, w, [guard, in, done = std::move(done)] {
    if (in && guard) guard->setEnabled(false);
    if (done) done();
  });
  animation->start();
}

}  // namespace

ToolbarMenu::ToolbarMenu(std::weak_ptr<FFI> session, QWidget* sessionWindow, QString assetRoot,
                         QWidget* parent)
    : QMenu(parent),
      session_(std::move(session)),
      sessionWindow_(sessionWindow),
      assetRoot_(std::move(assetRoot)) {
  setObjectName(QStringLiteral("toolbarMenu"));
  setMouseTracking(true);
  radioGroup_ = new QActionGroup(this);
  // The optional form allows a group in which nothing is checked, as when the entries mark no
  // current choice.
  radioGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  // Covers the rows QMenu triggers itself. Radio rows that keep the menu open, and rows with a
  // trailing icon, are handled in the event overrides below.
  connect(this, &QMenu::triggered, this, [this](QAction* action) { choose(action); });
}

QAction* ToolbarMenu::actionOf(const QString& key) const {
  auto it = actions_.find(key);
  return it == actions_.end() ? nullptr : it->second;
}

// The pointer leads into entries_ and is good only until the next setEntries(). Callers therefore
// copy the callback before running it, as it may cause a rebuild.
const ToolbarMenuEntry* ToolbarMenu::entryOf(const QAction* action) const {
  // A submenu's actions are reported by this menu too: they are not ours.
  if (action == nullptr || action->parent() != this) return nullptr;
  const QString key = action->data().toString();
  for (const auto& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

// Works in three passes: find or make an action per entry, drop the actions left over, then update
// and order the rows. Going from keys A, B, C to A, C, D reuses A and C, makes D and drops B. Keys
// have to be unique within a list, since actions_ holds one action per key.
void ToolbarMenu::setEntries(std::vector<ToolbarMenuEntry> entries) {
  // Rows that come or go in a menu the user already sees may fade.
  const bool shown = isVisible() && !entries_.empty();
  entries_ = std::move(entries);
  std::map<QString, QAction*> kept;
  QAction* before = nullptr;
  // Walk backwards so that each row can be put before the one after it.
  std::vector<QAction*> ordered(entries_.size(), nullptr);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ToolbarMenuEntry& e = entries_[i];
    QAction* a = actionOf(e.key);
    const bool custom = e.kind == ToolbarMenuEntry::Kind::widget;
    const bool wantsWidget = !e.trailingIcon.isEmpty() || custom;
    const bool wantsMenu = e.kind == ToolbarMenuEntry::Kind::submenu;
    // An action cannot turn from a plain row into a widget row, or gain a submenu, just by
    // updating it. The old action stays in actions_ under its key, so the second pass removes it.
    if (a != nullptr && (a->isSeparator() != (e.kind == ToolbarMenuEntry::Kind::divider) ||
                         (qobject_cast<QWidgetAction*>(a) != nullptr) != wantsWidget ||
                         (a->menu() != nullptr) != wantsMenu ||
                         (custom && a->property("customWidget").toBool() != custom))) {
      a = nullptr;  // the row changed its kind: made anew
    }
    if (a == nullptr) {
      if (custom) {
        auto* wa = new QWidgetAction(this);
        QWidget* w = e.makeWidget ? e.makeWidget() : new QWidget;
        wa->setDefaultWidget(w);
        // Custom rows and trailing-icon rows are both QWidgetActions; the mark tells the reuse
        // test above that this one carries a custom widget.
        wa->setProperty("customWidget", true);
        wa->setProperty("fades", e.fades);
        if (e.fades && shown) fadeRow(w, true, {});
        a = wa;
      } else if (wantsMenu) {
        a = new QAction(this);
        // Starts empty. The last pass fills it through its own setEntries(), so nested menus are
        // matched by the same rules.
        auto* sub = new ToolbarMenu(session_, sessionWindow_, assetRoot_, this);
        a->setMenu(sub);
      } else if (wantsWidget) {
        auto* wa = new QWidgetAction(this);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(12, 2, 6, 2);
        auto* label = new QLabel(row);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("entryLabel"));
        auto* trailing = new QToolButton(row);
        trailing->setObjectName(QStringLiteral("trailingIcon"));
        trailing->setAutoRaise(true);
        layout->addWidget(label, 1);
        layout->addWidget(trailing);
        // Without tracking on both row and label, moves would arrive only while a button is held,
        // and the filter would miss plain hovering.
        row->setMouseTracking(true);
        label->setMouseTracking(true);
        row->installEventFilter(this);
        wa->setDefaultWidget(row);
        a = wa;
      } else {
        a = new QAction(this);
      }
      // The key stored here is what entryOf() reads to get from an action back to its entry.
      a->setData(e.key);
    } else {
      // Reused actions leave the old map, so what remains after this loop is just what has to go.
      actions_.erase(e.key);
    }
    kept[e.key] = a;
    ordered[i] = a;
  }
  for (auto& [key, old] : actions_) {
    auto* wa = qobject_cast<QWidgetAction*>(old);
    if (shown && wa != nullptr && wa->property("fades").toBool() && wa->defaultWidget() != nullptr) {
      // Stays in place, no longer matched by its key, until it has faded.
      old->setData(QVariant());
      // The menu or the action may be gone by the time the fade ends, so both are checked again.
      QPointer<ToolbarMenu> self(this);
      QPointer<QAction> leaving(old);
      fadeRow(wa->defaultWidget(), false, [self, leaving] {
        if (!self || !leaving) return;
        self->removeAction(leaving);
        leaving->deleteLater();
        if (self->isVisible()) self->adjustSize();
      });
      continue;
    }
    removeAction(old);
    // Deletion waits for the event loop, because a row's callback may itself lead here while its
    // action is still emitting.
    old->deleteLater();
  }
  actions_ = std::move(kept);
  for (std::size_t i = entries_.size(); i-- > 0;) {
    const ToolbarMenuEntry& e = entries_[i];
    QAction* a = ordered[i];
    if (e.kind == ToolbarMenuEntry::Kind::divider) {
      a->setSeparator(true);
    } else if (e.kind == ToolbarMenuEntry::Kind::widget) {
      if (e.updateWidget) e.updateWidget(qobject_cast<QWidgetAction*>(a)->defaultWidget());
    } else if (e.kind == ToolbarMenuEntry::Kind::submenu) {
      a->setText(toolbarMenuText(e.text));
      if (auto* sub = dynamic_cast<ToolbarMenu*>(a->menu())) sub->setEntries(e.children);
    } else {
      a->setText(toolbarMenuText(e.text));
      // An entry without a callback is shown greyed out.
      a->setEnabled(static_cast<bool>(e.action));
      a->setCheckable(e.kind != ToolbarMenuEntry::Kind::button);
      // Radio rows show as radios (one group per menu).
      QActionGroup* group = radioGroup_;
      if (!e.group.isEmpty()) {
        // The reference is to the map's slot, null on first use, so the group made below is stored
        // and found again by later calls.
        QActionGroup*& named = namedGroups_[e.group];
        if (named == nullptr) {
          named = new QActionGroup(this);
          named->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        }
        group = named;
      }
      // The group is set before the check mark, so checking a radio clears the one checked
      // earlier. Other kinds leave whatever group they were in.
      a->setActionGroup(e.kind == ToolbarMenuEntry::Kind::radio ? group : nullptr);
      a->setChecked(e.checked);
      if (auto* wa = qobject_cast<QWidgetAction*>(a)) {
        QWidget* row = wa->defaultWidget();
        if (auto* label = row->findChild<QLabel*>(QStringLiteral("entryLabel"))) {
          label->setText(e.text);
          label->setEnabled(static_cast<bool>(e.action));
        }
        if (auto* trailing = row->findChild<QToolButton*>(QStringLiteral("trailingIcon"))) {
          trailing->setIcon(
              QIcon(toolbarIcon(assetRoot_, e.trailingIcon, 16, palette().color(QPalette::Text))));
          // The row may be a reused one; without dropping the earlier connection, one click would
          // run the handler once per past update.
          trailing->disconnect();
          const QString key = e.key;
          // Captures the key rather than the entry, since entries_ may have been replaced by the
          // time of the click. The callback is copied before close() for the same reason.
          connect(trailing, &QToolButton::clicked, this, [this, key] {
            for (const auto& entry : entries_) {
              if (entry.key == key) {
                auto fn = entry.trailingAction;
                close();
                toolbarRunLogged("menu trailing action", fn);
                return;
              }
            }
          });
        }
      }
    }
    const QList<QAction*> current = actions();
    const qsizetype at = current.indexOf(a);
    // A row is moved only if it does not already stand directly before its successor. With three
    // actions, the last is at 2 and 2 + 1 equals the size 3, so it stays; a new action has index
    // -1 and is inserted. A null `before` appends.
    const qsizetype beforeAt = before == nullptr ? current.size() : current.indexOf(before);
    if (at < 0 || at + 1 != beforeAt) {
      if (at >= 0) removeAction(a);
      insertAction(before, a);
    }
    before = a;
  }
  if (isVisible()) adjustSize();
}

void ToolbarMenu::refreshRemotePointer() {
  if (auto f = session_.lock(); f && f->inputModel) f->inputModel->refreshMousePos();
}

// Returns true only if a callback ran and its row keeps the menu open. Otherwise the remote
// pointer is refreshed before the callback runs.
bool ToolbarMenu::choose(QAction* action) {
  const ToolbarMenuEntry* e = entryOf(action);
  if (e == nullptr || !e->action) return false;
  const bool keepsOpen = e->kind == ToolbarMenuEntry::Kind::radio && !e->closeOnActivate;
  auto fn = e->action;
  if (!keepsOpen) refreshRemotePointer();
  toolbarRunLogged("menu entry", fn);
  return keepsOpen;
}

// The menu takes the mouse events that the session window would get, so the position is passed on
// by hand. With the window's origin at global (100, 50), a pointer at (130, 90) is stored as (30,
// 40).
void ToolbarMenu::mouseMoveEvent(QMouseEvent* event) {
  if (auto f = session_.lock(); f && f->inputModel && sessionWindow_) {
    f->inputModel->lastMousePos = sessionWindow_->mapFromGlobal(event->globalPosition());
  }
  QMenu::mouseMoveEvent(event);
}

bool ToolbarMenu::eventFilter(QObject* watched, QEvent* event) {
  // The rows with a trailing icon are widgets of their own.
  auto* row = qobject_cast<QWidget*>(watched);
  if (row == nullptr) return QMenu::eventFilter(watched, event);
  if (event->type() == QEvent::MouseMove) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (auto f = session_.lock(); f && f->inputModel && sessionWindow_) {
      f->inputModel->lastMousePos = sessionWindow_->mapFromGlobal(e->globalPosition());
    }
  } else if (event->type() == QEvent::MouseButtonRelease) {
    // The row widget receives the release in place of the menu, so closing and choosing are done
    // here. choose() looks the entry up again from the action, so `e` is not used after close(). A
    // row without a callback swallows the click and the menu stays.
    for (QAction* a : actions()) {
      auto* wa = qobject_cast<QWidgetAction*>(a);
      if (wa == nullptr || wa->defaultWidget() != row) continue;
      const ToolbarMenuEntry* e = entryOf(a);
      if (e == nullptr || !e->action) return true;
      close();
      choose(a);
      return true;
    }
  }
  return QMenu::eventFilter(watched, event);
}

void ToolbarMenu::mouseReleaseEvent(QMouseEvent* event) {
  QAction* a = actionAt(event->position().toPoint());
  const ToolbarMenuEntry* e = entryOf(a);
  if (e != nullptr && e->kind == ToolbarMenuEntry::Kind::widget) return;  // its widget acts, the menu stays
  // QMenu would close on this release, so the event is not passed on. That also means triggered()
  // is not emitted, and the check mark and callback are handled here.
  if (e != nullptr && e->kind == ToolbarMenuEntry::Kind::radio && !e->closeOnActivate) {
    if (e->action) {
      auto fn = e->action;
      a->setChecked(true);
      toolbarRunLogged("menu entry", fn);
    }
    return;  // the menu stays open
  }
  QMenu::mouseReleaseEvent(event);
}

void ToolbarMenu::keyPressEvent(QKeyEvent* event) {
  // The keyboard counterpart of the release handler: the highlighted radio row is run without
  // closing the menu. Other rows fall through to QMenu.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
    QAction* a = activeAction();
    const ToolbarMenuEntry* e = entryOf(a);
    if (e != nullptr && e->kind == ToolbarMenuEntry::Kind::radio && !e->closeOnActivate) {
      if (e->action) {
        auto fn = e->action;
        a->setChecked(true);
        toolbarRunLogged("menu entry", fn);
      }
      return;
    }
  }
  QMenu::keyPressEvent(event);
}

// ---- icon buttons

ToolbarIconButton::ToolbarIconButton(QString assetRoot, Look look, QString tooltip, QWidget* parent)
    : QAbstractButton(parent), assetRoot_(std::move(assetRoot)), look_(std::move(look)) {
  // Tooltips interpret text that looks like HTML; escaping shows a name containing "<" literally.
  setToolTip(tooltip.toHtmlEscaped());
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  // A click on the toolbar must not take the keyboard focus from the widget that has it.
  setFocusPolicy(Qt::NoFocus);
}

QSize ToolbarIconButton::sizeHint() const {
  return {look_.width + 2 * look_.hMargin, 24 + 2 * look_.vMargin};
}

// The colour alone serves as key, since get() compares size and pixel ratio itself. Anything else
// that draw() reads, such as the font or the look, needs picture_ cleared when it changes.
void ToolbarIconButton::paintEvent(QPaintEvent*) {
  const QColor colour = shownColor();
  const QPixmap& pm = picture_.get(QString::number(colour.rgba(), 16), size(), devicePixelRatioF(),
                                   [this, &colour](QPainter& p) { draw(p, colour); });
  QPainter(this).drawPixmap(0, 0, pm);
}

void ToolbarIconButton::draw(QPainter& p, const QColor& colour) const {
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(look_.hMargin, look_.vMargin, -look_.hMargin, -look_.vMargin);
  QPainterPath path;
  path.addRoundedRect(box, 5, 5);
  p.fillPath(path, colour);
  // Leaves 3 pixels on both sides of the icon: a 32 by 32 box gives 26, placed 13 left of and
  // above the centre. A box 6 or less in its smaller dimension gets no icon.
  const int icon = static_cast<int>(std::min(box.width(), box.height())) - 6;
  if (icon > 0) {
    const QPixmap pm = toolbarIcon(assetRoot_, look_.svg, icon, Qt::white);
    p.drawPixmap(QPointF(box.center().x() - icon / 2.0, box.center().y() - icon / 2.0), pm);
  }
  // Drawn over the icon. In a box 32 high the text is raised by 2 pixels.
  if (!look_.overlayText.isEmpty()) {
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::black);
    // Slightly above the middle.
    p.drawText(box.translated(0, -box.height() * 0.0625), Qt::AlignCenter, look_.overlayText);
  }
}

void ToolbarIconButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) picture_.clear();
  QAbstractButton::changeEvent(event);
}

void ToolbarIconButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  // The repaint asks shownColor() again; if the colour differs, the key differs and the picture is
  // redrawn.
  update();
}

void ToolbarIconButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

// The base class is initialised first and gets a copy of assetRoot; only then is the parameter
// moved into this class's own member.
ToolbarSubmenuButton::ToolbarSubmenuButton(std::weak_ptr<FFI> session, QString assetRoot, QString svg,
                                           QString tooltip, Getter getter, QWidget* parent)
    : ToolbarIconButton(assetRoot, toolbarLookOf(std::move(svg)), std::move(tooltip), parent),
      session_(std::move(session)),
      assetRoot_(std::move(assetRoot)),
      getter_(std::move(getter)) {
  connect(this, &QAbstractButton::clicked, this, [this] { openMenu(); });
}

// The menu has no parent, so nothing else would delete it. Destroying the button thus also takes
// down a menu that is open.
ToolbarSubmenuButton::~ToolbarSubmenuButton() { delete menu_.data(); }

// The menu is made at the first click and then kept, so later openings can reuse its rows. It is
// filled before its size is taken, as placement depends on that size. It is still hidden during
// rebuild(), so no row fades, and a getter can tell an opening from a refresh.
void ToolbarSubmenuButton::openMenu() {
  if (!menu_) {
    menu_ = new ToolbarMenu(session_, window(), assetRoot_, nullptr);
    menu_->setAttribute(Qt::WA_DeleteOnClose, false);
  }
  rebuild();
  const QSize size = menu_->sizeHint();
  const QPoint at = menuPosition ? menuPosition(size) : mapToGlobal(QPoint(0, height()));
  menu_->popup(at);
}

// Does nothing before the first opening. If the getter throws a standard exception, the list stays
// empty and the menu is cleared rather than left with outdated rows.
void ToolbarSubmenuButton::rebuild() {
  if (!menu_) return;
  std::vector<ToolbarMenuEntry> entries;
  try {
    entries = getter_ ? getter_(*this) : std::vector<ToolbarMenuEntry>{};
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kKitLog, "menu entries failed: {}", e.what());
  }
  menu_->setEntries(std::move(entries));
}

}  // namespace ui
