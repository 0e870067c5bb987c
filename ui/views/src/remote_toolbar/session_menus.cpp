/*
 * Builds the menus behind the toolbar's display, keyboard and monitor buttons, together with the
 * widgets in their rows. The menu models answer with MenuRow lists, toolbarEntriesOf() turns these
 * into ToolbarMenuEntry values, and displayEntries() binds two kinds of row to the display menu's
 * state. The display and keyboard getters return the rows they already hold and start a fetch,
 * whose result rebuilds the menu. The monitor item goes its own way: it shows a row of buttons or
 * a miniature map through a RotatedBox and opens its own QMenu. Replies and listeners can come
 * late, so many callbacks hold weak or guarded pointers and check them first.
 */
#include "ui/views/remote_toolbar/session_menus.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"
#include "ui/models/remote_toolbar/display_menu.hpp"
#include "ui/models/remote_toolbar/keyboard_menu.hpp"
#include "ui/models/remote_toolbar/resolutions_menu.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kMenusLog{"ui::views"};

QString menusTr(WindowContext& ctx, const char* key) { return translate(ctx, QString::fromUtf8(key)); }

// The accessible side of ValueSlider: its label as name, its printed text
// as value.
class ValueSliderAccessible final : public QAccessibleWidget {
 public:
  explicit ValueSliderAccessible(ValueSlider* s) : QAccessibleWidget(s, QAccessible::Slider) {}
  QString text(QAccessible::Text t) const override {
    auto* s = static_cast<ValueSlider*>(widget());
    if (t == QAccessible::Value) return s->valueText();
    if (t == QAccessible::Name) return s->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

// Qt asks accessibility factories by class name, going up the object's class hierarchy, so both
// the slider's own name and that of its base are accepted. The dynamic_cast then keeps ordinary
// QSliders out; null tells Qt to look further.
QAccessibleInterface* valueSliderFactory(const QString& className, QObject* object) {
  if (className == QStringLiteral("ui::ValueSlider") || className == QStringLiteral("QSlider")) {
    if (auto* s = dynamic_cast<ValueSlider*>(object)) return new ValueSliderAccessible(s);
  }
  return nullptr;
}

void installValueSliderFactory() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  QAccessible::installFactory(&valueSliderFactory);
}

// Closes `w`'s menu and every menu it was opened from.
void closeMenusOf(QWidget* w) {
  // The climb continues past the first menu found. It follows parent widgets, so a submenu's chain
  // must lead to the menu that opened it for that one to close too.
  for (QWidget* p = w; p != nullptr; p = p->parentWidget()) {
    if (auto* m = qobject_cast<QMenu*>(p)) m->close();
  }
}

// A 24 x 24 button showing `svg` (a file under `assetRoot`) in the text
// colour, greyed while disabled.
QToolButton* nudgeButton(const QString& assetRoot, const QString& svg, const QString& tooltip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  const QPalette& pal = b->palette();
  QIcon icon;
  // Both states get their own picture in a palette colour, so Qt does not have to derive the
  // disabled look from the normal one.
  icon.addPixmap(toolbarIcon(assetRoot, svg, 16, pal.color(QPalette::Active, QPalette::Text)), QIcon::Normal);
  icon.addPixmap(toolbarIcon(assetRoot, svg, 16, pal.color(QPalette::Disabled, QPalette::Text)), QIcon::Disabled);
  b->setIcon(icon);
  b->setIconSize(QSize(16, 16));
  if (!tooltip.isEmpty()) {
    // The tooltip may be read as rich text and is escaped; the accessible name is plain text and
    // takes the label unchanged.
    b->setToolTip(tooltip.toHtmlEscaped());
    b->setAccessibleName(tooltip);
  }
  b->setAutoRaise(true);
  b->setFixedSize(24, 24);
  return b;
}

// Fetches rows asynchronously: the getter answers the rows it has and asks
// for fresh ones, which rebuild the open menu when they arrive.
struct AsyncRows {
  // Starts one request for rows. `opening` is true when the button has no visible menu yet, which
  // lets a fetch prepare state that lasts as long as the menu is open.
  std::function<bridge::Future<std::vector<ToolbarMenuEntry>>(ToolbarSubmenuButton&, bool opening)> fetch;
  // The rows of the last successful fetch, handed out while a newer request runs; empty until one
  // has succeeded.
  std::vector<ToolbarMenuEntry> shown;
  // Set while fetched rows are being put into the menu. rebuild() asks the getter for rows, and
  // without this flag that call would start another fetch, whose answer would rebuild again,
  // without end.
  bool applying = false;
  std::shared_ptr<int> life = std::make_shared<int>(0);

  static ToolbarSubmenuButton::Getter getter(std::shared_ptr<AsyncRows> self) {
    // The getter owns the shared state, so the rows last as long as the getter does. The reply
    // below holds weak references instead, since it may arrive when the button or the getter is
    // gone.
    return [self](ToolbarSubmenuButton& button) {
      if (self->applying) return self->shown;
      const bool opening = button.menu() == nullptr || !button.menu()->isVisible();
      QPointer<ToolbarSubmenuButton> where(&button);
      std::weak_ptr<AsyncRows> weak = self;
      self->fetch(button, opening).then([weak, where](bridge::Outcome<std::vector<ToolbarMenuEntry>> r) {
        auto s = weak.lock();
        if (!s || !where) return;
        // A failed fetch leaves the earlier rows in place and does not touch the menu.
        if (!r) {
          ZLOG_DEBUG(kMenusLog, "menu rows: {}", r.error().toString().toStdString());
          return;
        }
        // The order matters: the rows are stored first, then the flag is raised, so that the
        // rebuild picks up the new rows without fetching. This relies on rebuild() calling the
        // getter before it returns.
        s->shown = std::move(r).value();
        s->applying = true;
        where->rebuild();
        s->applying = false;
      });
      return self->shown;
    };
  }
};

}  // namespace

// ---- value slider

ValueSlider::ValueSlider(std::function<QString(int)> text, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), text_(std::move(text)) {
  // Done in the constructor so that the factory is in place before anything can ask for this
  // slider's accessible interface.
  installValueSliderFactory();
  setMinimumWidth(160);
  setMinimumHeight(kThumbHeight + 4);
}

QSize ValueSlider::sizeHint() const { return {220, kThumbHeight + 8}; }

// Places the thumb so that its left side runs from 0 to the width less one thumb. With a span of
// 200 and a range of 0 to 100, the value 25 gives t = 0.25 and x = 50. An empty range puts it at 0
// instead of dividing by zero.
QRect ValueSlider::thumbRect() const {
  const int span = std::max(1, width() - kThumbWidth);
  const double t = maximum() == minimum() ? 0 : double(value() - minimum()) / (maximum() - minimum());
  const int x = static_cast<int>(std::lround(t * span));
  return QRect(x, (height() - kThumbHeight) / 2, kThumbWidth, kThumbHeight);
}

// The inverse of thumbRect(): half a thumb is taken off so that the thumb's centre lands under the
// cursor. With a span of 200 and a range of 0 to 100, a click 50 to the right of half a thumb
// gives 25. Positions beyond either end are clamped to the minimum or maximum.
int ValueSlider::valueAt(int x) const {
  const int span = std::max(1, width() - kThumbWidth);
  const double t = std::clamp(double(x - kThumbWidth / 2) / span, 0.0, 1.0);
  return minimum() + static_cast<int>(std::lround(t * (maximum() - minimum())));
}

void ValueSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QSlider::mousePressEvent(event);
  // The slider is marked as held before its value changes, so code that runs on the change, such
  // as EdgeThicknessControl::showValue(), already sees a drag. The value then jumps straight to
  // the pressed position.
  setSliderDown(true);
  setValue(valueAt(event->position().toPoint().x()));
  event->accept();
}

void ValueSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!isSliderDown()) return QSlider::mouseMoveEvent(event);
  setValue(valueAt(event->position().toPoint().x()));
  event->accept();
}

void ValueSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = isEnabled() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
  const int y = height() / 2;
  const QRect thumb = thumbRect();
  p.setPen(Qt::NoPen);
  p.setBrush(palette().color(QPalette::Mid));
  // The track is inset by half a thumb at both ends, so it ends where the thumb's centre is at the
  // minimum and maximum.
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, y - 2, width() - kThumbWidth, 4), 2, 2);
  p.setBrush(accent);
  // The coloured part is drawn over the track and stops at the thumb's centre; the thumb is
  // painted afterwards and covers the joint.
  p.drawRoundedRect(QRectF(kThumbWidth / 2.0, y - 2, thumb.center().x() - kThumbWidth / 2.0, 4), 2, 2);
  QPainterPath path;
  path.addRoundedRect(QRectF(thumb), kThumbRadius, kThumbRadius);
  p.fillPath(path, accent);
  QFont f = font();
  f.setPixelSize(12);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(thumb, Qt::AlignCenter, valueText());
}

// ---- custom scale

CustomScaleMenuControls::CustomScaleMenuControls(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                                 const QString& assetRoot, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<CustomScaleControls>(ctx, std::move(ffi))) {
  setObjectName(QStringLiteral("customScaleControls"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  decrease_ = nudgeButton(assetRoot, QStringLiteral("assets/minus.svg"), menusTr(ctx, "Decrease"), this);
  decrease_->setObjectName(QStringLiteral("decrease"));
  increase_ = nudgeButton(assetRoot, QStringLiteral("assets/plus.svg"), menusTr(ctx, "Increase"), this);
  increase_->setObjectName(QStringLiteral("increase"));
  // The slider counts whole steps from 0 to kDivisions, while the model works with a position from
  // 0 to 1, so v / kDivisions converts one to the other. The printed percent comes from the
  // model's mapping and need not be linear in v.
  slider_ = new ValueSlider(
      [](int v) {
        return QString::number(CustomScaleControls::mapPosToPercent(double(v) / kDivisions)) + QLatin1Char('%');
      },
      this);
  slider_->setObjectName(QStringLiteral("customScaleSlider"));
  slider_->setRange(0, kDivisions);
  slider_->setAccessibleName(menusTr(ctx, "Custom scale slider"));
  row->addWidget(decrease_);
  row->addWidget(slider_, 1);
  row->addWidget(increase_);
  // The buttons change the model alone. The slider follows through the model's `changed` signal
  // and sync(), so buttons and slider cannot show different values.
  connect(decrease_, &QToolButton::clicked, this, [this] { model_->nudgeScale(-1); });
  connect(increase_, &QToolButton::clicked, this, [this] { model_->nudgeScale(1); });
  connect(slider_, &QSlider::valueChanged, this,
          [this](int v) { model_->onSliderChanged(double(v) / kDivisions); });
  subscriptions_.push_back(model_->changed.listen([this] { sync(); }));
  sync();
}

// Defined here because destroying the unique_ptr needs the complete CustomScaleControls type,
// which this file includes.
CustomScaleMenuControls::~CustomScaleMenuControls() = default;

// Brings the slider to the model's position, rounded to the nearest step: with 100 divisions,
// 0.254 becomes 25.
void CustomScaleMenuControls::sync() {
  // The thumb prints the percent of the slider's own value: only a new
  // value needs painting, and setValue schedules that.
  const int v = static_cast<int>(std::lround(model_->sliderPosition() * kDivisions));
  if (v != slider_->value()) {
    // Without the blocker, valueChanged would send the rounded position back to the model as if
    // the user had moved the slider.
    const QSignalBlocker block(slider_);
    slider_->setValue(v);
  }
}

void CustomScaleMenuControls::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (loaded_) return;
  // Set before the timer is started, so hiding and showing the widget again does not load the
  // stored percent a second time over what the user has chosen since.
  loaded_ = true;
  // After the first frame.
  QTimer::singleShot(0, this, [this] { model_->loadStoredPercent(); });
}

// ---- edge thickness

EdgeThicknessControl::EdgeThicknessControl(std::function<void(double)> onChanged, QWidget* parent)
    : QWidget(parent), onChanged_(std::move(onChanged)) {
  setObjectName(QStringLiteral("edgeThicknessControl"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  slider_ = new ValueSlider([](int v) { return QString::number(v) + QStringLiteral("px"); }, this);
  slider_->setObjectName(QStringLiteral("edgeThicknessSlider"));
  slider_->setRange(DisplayMenuState::kMinThickness, DisplayMenuState::kMaxThickness);
  QSizePolicy keep = slider_->sizePolicy();
  // A hidden slider keeps its space, so the row does not change size when showValue() hides or
  // shows it in an open menu.
  keep.setRetainSizeWhenHidden(true);
  slider_->setSizePolicy(keep);
  row->addWidget(slider_);
  connect(slider_, &QSlider::valueChanged, this, [this](int v) {
    if (onChanged_) onChanged_(v);
  });
}

// The value is set even when the slider is being hidden, so it is current when the slider shows
// again.
void EdgeThicknessControl::showValue(int value, bool hidden) {
  slider_->setVisible(!hidden);
  showValue(value);
}

void EdgeThicknessControl::showValue(int value) {
  // A value from outside is dropped while the user holds the thumb. If the user has dragged to 40
  // and the answer for 35 arrives, the thumb stays at 40 instead of jumping back.
  if (slider_->isSliderDown() || slider_->value() == value) return;
  // Showing a value must not count as a change by the user; unblocked, it would call onChanged_
  // and send the same number out again.
  const QSignalBlocker block(slider_);
  slider_->setValue(value);
}

// ---- custom resolution

CustomResolutionRow::CustomResolutionRow(QString label, QString width, QString height,
                                         std::function<void(QString)> onWidth,
                                         std::function<void(QString)> onHeight, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("customResolution"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  radio_ = new QRadioButton(this);
  auto* text = new QLabel(label + QLatin1Char(' '), this);
  text->setTextFormat(Qt::PlainText);
  // Makes one input field. `store` receives the filtered text on each edit, so the caller's copy
  // keeps up with the typing without a separate confirm step.
  auto field = [this](const QString& start, std::function<void(QString)> store, const char* name) {
    auto* e = new QLineEdit(start, this);
    e->setObjectName(QString::fromLatin1(name));
    e->setFrame(false);
    e->setFixedWidth(48);
    // This is a hint for input methods and does not restrict a keyboard or a paste, which is why
    // the text is also filtered below.
    e->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(e, &QLineEdit::textChanged, this, [e, store](const QString& t) {
      const QString kept = filterResolutionDigits(t);
      if (kept != t) {
        // Putting the filtered text back would raise textChanged again; blocked, the edit is
        // stored once, by the call below.
        const QSignalBlocker block(e);
        e->setText(kept);
      }
      if (store) store(kept);
    });
    return e;
  };
  width_ = field(width, std::move(onWidth), "customWidth");
  height_ = field(height, std::move(onHeight), "customHeight");
  auto* x = new QLabel(QStringLiteral(" x "), this);
  row->addWidget(radio_);
  row->addWidget(text);
  row->addWidget(width_);
  row->addWidget(x);
  row->addWidget(height_);
  row->addStretch(1);
  connect(radio_, &QRadioButton::clicked, this, [this] {
    // The action is copied before the menus close, so it stays callable even if closing replaces
    // action_ or removes this row. setChecked() does not emit clicked, so setChosen() cannot
    // trigger it.
    auto fn = action_;
    closeMenusOf(this);
    if (fn) fn();
  });
}

void CustomResolutionRow::setChosen(std::function<void()> action, bool checked) {
  action_ = std::move(action);
  // A row without an action cannot be picked, though it can still show as checked.
  radio_->setEnabled(static_cast<bool>(action_));
  radio_->setChecked(checked);
}

// ---- rows to entries

std::vector<ToolbarMenuEntry> toolbarEntriesOf(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                               const std::vector<MenuRow>& rows, const QString& assetRoot) {
  std::vector<ToolbarMenuEntry> out;
  for (const MenuRow& r : rows) {
    ToolbarMenuEntry e;
    e.key = r.key;
    // The indent is four spaces whatever the depth: 1 and 2 look the same.
    e.text = r.indent > 0 ? QStringLiteral("    ") + r.label : r.label;
    e.action = r.action;
    e.checked = r.checked;
    e.closeOnActivate = r.closesMenu;
    // Dividers and controls push their own entry and continue; the other kinds set up `e` and
    // leave the switch for the push at the end of the loop.
    switch (r.kind) {
      case MenuRow::Kind::divider:
        out.push_back(ToolbarMenuEntry::divider(r.key));
        continue;
      case MenuRow::Kind::action:
        e.kind = ToolbarMenuEntry::Kind::button;
        break;
      case MenuRow::Kind::check:
        e.kind = ToolbarMenuEntry::Kind::check;
        break;
      case MenuRow::Kind::radio:
        e.kind = ToolbarMenuEntry::Kind::radio;
        // Radios belong together when their keys share the first word: "resolution custom" goes
        // into the group "resolution".
        e.group = r.key.section(QLatin1Char(' '), 0, 0);
        break;
      case MenuRow::Kind::submenu:
        e.kind = ToolbarMenuEntry::Kind::submenu;
        e.children = toolbarEntriesOf(ctx, ffi, r.children, assetRoot);
        break;
      case MenuRow::Kind::control: {
        e.kind = ToolbarMenuEntry::Kind::widget;
        // The update callback outlives this loop and the caller's rows, so it works on a copy.
        const MenuRow row = r;
        if (r.control == QStringLiteral("customScale")) {
          // The lambda keeps a bare pointer, so the context has to outlive the entries made here.
          WindowContext* c = &ctx;
          e.makeWidget = [c, ffi, assetRoot] { return new CustomScaleMenuControls(*c, ffi, assetRoot); };
          e.fades = true;
        } else if (r.control == QStringLiteral("tervaneCount")) {
          // The widget is made without a number or click handlers; updateWidget supplies both.
          // That way a later update can change them without making a new widget.
          e.makeWidget = [assetRoot] {
            auto* w = new QWidget;
            w->setObjectName(QStringLiteral("tervaneCount"));
            auto* l = new QHBoxLayout(w);
            l->setContentsMargins(8, 2, 8, 2);
            auto* minus = nudgeButton(assetRoot, QStringLiteral("assets/minus.svg"), QString(), w);
            minus->setObjectName(QStringLiteral("minus"));
            auto* count = new QLabel(w);
            count->setObjectName(QStringLiteral("count"));
            auto* plus = nudgeButton(assetRoot, QStringLiteral("assets/plus.svg"), QString(), w);
            plus->setObjectName(QStringLiteral("plus"));
            l->addWidget(minus);
            l->addWidget(count, 1, Qt::AlignCenter);
            l->addWidget(plus);
            return w;
          };
          e.updateWidget = [row](QWidget* w) {
            if (auto* count = w->findChild<QLabel*>(QStringLiteral("count"))) count->setText(row.label);
            for (auto [name, fn] : {std::pair{"minus", row.decrease}, std::pair{"plus", row.increase}}) {
              auto* b = w->findChild<QToolButton*>(QString::fromLatin1(name));
              if (b == nullptr) continue;
              // Handlers of an earlier update are dropped before the new one is connected.
              // Otherwise, after three updates, one click would run three functions.
              b->disconnect();
              // A missing function greys the button out, which happens where the count cannot go
              // further in that direction or the row offers no such step.
              b->setEnabled(static_cast<bool>(fn));
              QObject::connect(b, &QToolButton::clicked, b, [fn = fn] {
                if (fn) fn();
              });
            }
          };
        }
        // A control with another name leaves here without a makeWidget; displayEntries() adds one
        // for the keys it knows.
        out.push_back(std::move(e));
        continue;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// ---- getters of the slots

namespace {

// The display menu's rows with its controls bound to the menu's state.
std::vector<ToolbarMenuEntry> displayEntries(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                             const std::shared_ptr<DisplayMenuState>& state,
                                             const std::vector<MenuRow>& rows, const QString& assetRoot) {
  std::vector<ToolbarMenuEntry> out = toolbarEntriesOf(ctx, ffi, rows, assetRoot);
  std::weak_ptr<DisplayMenuState> weak = state;
  // A std::function, because the lambda calls itself for submenus. It captures by reference, which
  // is fine as it runs only before this function returns.
  std::function<void(std::vector<ToolbarMenuEntry>&)> bind = [&](std::vector<ToolbarMenuEntry>& list) {
    for (ToolbarMenuEntry& e : list) {
      if (e.kind == ToolbarMenuEntry::Kind::submenu) bind(e.children);
      if (e.key == QStringLiteral("control edgeThickness")) {
        // Looks for the row's hidden flag among the top-level rows only; a row that is not found
        // there counts as hidden.
        const bool hidden = [&] {
          for (const MenuRow& r : rows)
            if (r.key == e.key) return r.hidden;
          return true;
        }();
        const int value = state->thickness();
        e.makeWidget = [weak] {
          // The thickness shows in this row alone, so refreshing the row
          // stands for rebuilding the open menu after a change: a drag
          // sets the core's thickness at every pixel and must not rebuild
          // the whole menu each time.
          auto row = std::make_shared<QPointer<EdgeThicknessControl>>();
          // The control's callback needs a pointer to the control, which does not exist until the
          // constructor returns. The shared QPointer bridges this: it is captured empty, filled
          // afterwards, and turns null when the control is destroyed.
          auto* control = new EdgeThicknessControl([weak, row](double v) {
            auto s = weak.lock();
            if (!s) return;
            std::weak_ptr<DisplayMenuState> again = s;
            (void)s->onChangeEdgeScrollEdgeThickness(v, [again, row] {
              auto st = again.lock();
              if (st && *row) (*row)->showValue(st->thickness());
            });
          });
          *row = control;
          return control;
        };
        // The value and the hidden flag were read when the entries were built, so an existing
        // control is brought up to date by the entries of the next rebuild.
        e.updateWidget = [value, hidden](QWidget* w) {
          if (auto* t = dynamic_cast<EdgeThicknessControl*>(w)) t->showValue(value, hidden);
        };
      }
      if (e.key == QStringLiteral("resolution custom")) {
        const QString label = e.text;
        const bool checked = e.checked;
        auto action = e.action;
        // The fields start from the text kept in the resolution state, or empty when there is
        // none. Typed text is written back there, so a row made again by a rebuild shows what was
        // typed before.
        e.makeWidget = [weak, label] {
          auto s = weak.lock();
          ResolutionsMenuState* res = s ? s->resolutionsIfMade() : nullptr;
          auto store = [weak](bool width) {
            return [weak, width](QString t) {
              auto st = weak.lock();
              // The state is looked up at each edit instead of being captured, because reopening
              // the menu drops it and makes a new one.
              ResolutionsMenuState* r = st ? st->resolutionsIfMade() : nullptr;
              if (r == nullptr) return;
              (width ? r->customWidth : r->customHeight) = std::move(t);
            };
          };
          return new CustomResolutionRow(label, res ? res->customWidth : QString(),
                                         res ? res->customHeight : QString(), store(true), store(false));
        };
        e.updateWidget = [action, checked](QWidget* w) {
          if (auto* row = dynamic_cast<CustomResolutionRow*>(w)) row->setChosen(action, checked);
        };
      }
    }
  };
  bind(out);
  return out;
}

}  // namespace

ToolbarSubmenuButton::Getter displayMenuGetter(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                               std::function<void(bool)> setFullscreen, QString assetRoot) {
  // The menu state is made once and captured by the fetch below, so it lasts as long as the
  // returned getter.
  auto state = std::make_shared<DisplayMenuState>(ctx, peerId, ffi, std::move(setFullscreen));
  auto rows = std::make_shared<AsyncRows>();
  // The image-overflow listener (made once) and the open resolution
  // state's listener (a Wayland screen answer rebuilds the menu).
  auto overflow = std::make_shared<std::pair<std::optional<Subscription>, std::optional<Subscription>>>();
  WindowContext* c = &ctx;
  rows->fetch = [c, ffi, state, overflow, assetRoot](ToolbarSubmenuButton& button,
                                          bool opening) -> bridge::Future<std::vector<ToolbarMenuEntry>> {
    QPointer<ToolbarSubmenuButton> where(&button);
    // Called outside AsyncRows' own update, this makes the getter fetch again. While the menu is
    // visible that fetch has `opening` false, so the resolution state and what was typed in it
    // survive.
    auto rebuild = [where] {
      if (where) where->rebuild();
    };
    if (opening) {
      // The resolution state lives while the menu is open.
      state->dropResolutions();
      ResolutionsMenuState& res = state->resolutions();
      std::weak_ptr<DisplayMenuState> weak = state;
      // Deferred to the event loop so that opening the menu does not wait for it. By then the
      // state may have been dropped, hence the second look at it.
      QTimer::singleShot(0, &button, [weak] {
        auto s = weak.lock();
        if (s == nullptr || s->resolutionsIfMade() == nullptr) return;
        s->resolutionsIfMade()->loadLocalResolution();
      });
      // Assigning here also ends the subscription to the previous resolution state, which was
      // dropped above.
      overflow->second = res.changed.listen(rebuild);
      // If the session or its canvas is not there yet, this slot stays empty and the next opening
      // tries again.
      if (!overflow->first) {
        if (auto f = ffi.lock(); f && f->canvasModel) {
          overflow->first = f->canvasModel->imageOverflow.listen([where] {
            // A closed menu needs no rebuild, since its next opening fetches fresh rows anyway.
            if (where && where->menu() && where->menu()->isVisible()) where->rebuild();
          });
        }
      }
    }
    std::weak_ptr<DisplayMenuState> weak = state;
    bridge::Promise<std::vector<ToolbarMenuEntry>> promise;
    auto future = promise.future();
    state->build(rebuild).then([c, ffi, weak, assetRoot, promise](bridge::Outcome<std::vector<MenuRow>> r) mutable {
      auto s = weak.lock();
      // The promise is settled on this path too, with no rows; left unsettled, the fetch would
      // stay pending for good.
      if (!s || !r) {
        promise.settle(std::vector<ToolbarMenuEntry>{});
        return;
      }
      promise.settle(displayEntries(*c, ffi, s, r.value(), assetRoot));
    });
    return future;
  };
  return AsyncRows::getter(rows);
}

ToolbarSubmenuButton::Getter keyboardMenuGetter(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                                QString assetRoot) {
  // The default dialog opener is registered only if none is there, so one put in earlier is kept,
  // and creating this getter again changes nothing.
  if (ctx.registry().tryFind<KbLayoutChooserDialog>(QString()) == nullptr)
    ctx.registry().put<KbLayoutChooserDialog>(QString(), std::make_shared<KbLayoutChooserDialogs>(assetRoot));
  auto rows = std::make_shared<AsyncRows>();
  // One chooser is shared by the fetches of this getter instead of being made anew for each
  // rebuild.
  auto chooser = std::make_shared<KbLayoutChooser>(ctx);
  WindowContext* c = &ctx;
  rows->fetch = [c, peerId, ffi, chooser, assetRoot](ToolbarSubmenuButton&, bool) {
    bridge::Promise<std::vector<ToolbarMenuEntry>> promise;
    auto future = promise.future();
    buildKeyboardMenu(*c, peerId, ffi, chooser)
        .then([c, ffi, assetRoot, promise](bridge::Outcome<std::optional<std::vector<MenuRow>>> r) mutable {
          // There are two ways to get no menu: the build failed, or it succeeded with an empty
          // optional. Both give an empty list.
          if (!r || !r.value()) {
            promise.settle(std::vector<ToolbarMenuEntry>{});
            return;
          }
          promise.settle(toolbarEntriesOf(*c, ffi, *r.value(), assetRoot));
        });
    return future;
  };
  return AsyncRows::getter(rows);
}

}  // namespace ui

namespace ui {

// ---- miniature map

void paintMonitorMap(QPainter& p, const MonitorMap& map, const QColor& highlight, QPointF origin) {
  // Pen, brush and font change in the loop; saving and restoring hands the painter back to the
  // caller as it was.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const MonitorMapBox& b : map.boxes) {
    const QRectF box = b.box.translated(origin);
    p.setPen(QPen(QColor(Qt::gray), 1));
    p.setBrush(b.current ? highlight : QColor(Qt::white));
    p.drawRect(box);
    // A box too small for a readable number is left blank; setPixelSize() also needs a size above
    // zero. The size is cut to whole pixels, so 7.8 becomes 7.
    if (b.fontSize >= 1) {
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(std::max(1, static_cast<int>(b.fontSize)));
      p.setFont(f);
      p.setPen(b.current ? QColor(Qt::white) : toolbar_theme::inactiveColor);
      p.drawText(box, Qt::AlignCenter, QString::number(b.number));
    }
  }
  p.restore();
}

namespace {

MonitorMap mapOf(WindowContext& ctx, const QString& peerId, const FFI& ffi) {
  auto* current = CurrentDisplayState::tryFind(ctx, peerId);
  // Display 0 stands in as the current one when no state is registered for this peer. The session
  // must have its model.
  return monitorMapGeometry(ffi.ffiModel->pi.displays.get(), ffi.ffiModel->globalDisplaysRect(),
                            current != nullptr ? current->get() : 0);
}

// One monitor button: the screen picture with its number, or the map for
// "all displays".
class MonitorButtonWidget final : public QAbstractButton {
 public:
  MonitorButtonWidget(QString assetRoot, int display, bool selected, MonitorMap map, QWidget* parent)
      : QAbstractButton(parent),
        assetRoot_(std::move(assetRoot)),
        display_(display),
        selected_(selected),
        map_(std::move(map)) {
    // MonitorMenuItem::buttons() finds these buttons by the "monitor_" prefix, so the two have to
    // stay in step.
    setObjectName(QStringLiteral("monitor_%1").arg(display));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  int display() const { return display_; }
  bool selected() const { return selected_; }
  QSize sizeHint() const override {
    // Display -1 is the "all displays" button, and its width follows the map: 41.2 rounds up to 42
    // and becomes 46. The others are 28 wide.
    const int w = display_ == -1 ? static_cast<int>(std::ceil(map_.width)) + 4 : 28;
    return {std::max(w, 24), 36};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool hover = underMouse();
    const QColor colour = selected_ ? (hover ? toolbar_theme::activeHoverColor : toolbar_theme::activeColor)
                                    : (hover ? toolbar_theme::hoverInactiveColor : toolbar_theme::inactiveColor);
    const QRectF box = QRectF(rect()).adjusted(2, 4, -2, -4);
    QPainterPath bg;
    bg.addRoundedRect(box, 5, 5);
    p.fillPath(bg, colour);
    if (display_ == -1) {
      paintMonitorMap(p, map_, toolbar_theme::activeColor,
                      QPointF(box.center().x() - map_.width / 2, box.center().y() - map_.height / 2));
      return;
    }
    // The screen, white, with the number over its centre.
    const double side = std::max(20.0, std::min(box.width(), box.height()) - 4);
    const QRectF screen(box.center().x() - side / 2, box.center().y() - side * 0.42, side, side * 0.68);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(screen, 2.5, 2.5);
    p.drawRect(QRectF(screen.center().x() - side * 0.18, screen.bottom() + 1.5, side * 0.36, 2));
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(selected_ ? toolbar_theme::activeColor : toolbar_theme::inactiveColor);
    // Displays count from 0 while the labels count from 1, so display 0 shows "1".
    p.drawText(screen, Qt::AlignCenter, QString::number(display_ + 1));
  }

 private:
  QString assetRoot_;
  int display_;
  bool selected_;
  MonitorMap map_;
};

// Gives clockwise quarter turns: one on the left edge, three on the right, and none for a
// horizontal toolbar.
int turnsFor(ToolbarEdge edge) {
  if (edge == ToolbarEdge::left) return 1;
  if (edge == ToolbarEdge::right) return 3;
  return 0;
}

}  // namespace

// ---- rotated box

RotatedBox::RotatedBox(QWidget* child, int quarterTurns, QWidget* parent)
    : QWidget(parent), child_(child), turns_(((quarterTurns % 4) + 4) % 4) {
  setObjectName(QStringLiteral("rotatedBox"));
  // The box becomes the child's parent and so deletes it; callers may pass a widget without a
  // parent.
  child_->setParent(this);
  // Laid out at its own size but placed outside the box, so that it is
  // painted only through the turn.
  child_->move(-100000, -100000);
  child_->resize(child_->sizeHint());
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
}

void RotatedBox::setQuarterTurns(int turns) {
  // Brings any number of turns into 0 to 3, also negative ones, for which % alone gives a negative
  // result: -1 becomes 3 and 5 becomes 1.
  turns_ = ((turns % 4) + 4) % 4;
  // An odd number of turns swaps width and height in sizeHint(), so the surrounding layout has to
  // ask again.
  updateGeometry();
  update();
}

QSize RotatedBox::sizeHint() const {
  const QSize c = child_->sizeHint();
  return turns_ % 2 == 0 ? c : c.transposed();
}

// Maps child coordinates to box coordinates. Turning about the origin would move the child to
// negative coordinates, so each turn is paired with a shift that brings it back. For an 84 x 36
// child and one turn, (0, 0) goes to (36, 0) and (84, 0) goes to (36, 84).
QTransform RotatedBox::transform() const {
  const QSize c = child_->size();
  QTransform t;
  switch (turns_) {
    case 1:  // clockwise: the child's top-left goes to the box's top-right
      t.translate(c.height(), 0);
      t.rotate(90);
      break;
    case 2:
      t.translate(c.width(), c.height());
      t.rotate(180);
      break;
    case 3:
      t.translate(0, c.width());
      t.rotate(270);
      break;
    default:
      break;
  }
  return t;
}

QPoint RotatedBox::toChild(QPoint p) const { return transform().inverted().map(p); }
QPoint RotatedBox::fromChild(QPoint p) const { return transform().map(p); }

void RotatedBox::paintEvent(QPaintEvent*) {
  // No layout manages the child, so its size is matched to its hint on each paint. transform()
  // depends on that size, so this has to come first.
  child_->resize(child_->sizeHint());
  QPainter p(this);
  p.setTransform(transform());
  child_->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

// Accepting the press makes Qt deliver the matching release to this box, where the click is worked
// out.
void RotatedBox::mousePressEvent(QMouseEvent* event) { event->accept(); }

// The child lies far outside the box and gets no mouse events of its own. The release point is
// turned back into child coordinates, and the first button whose rectangle contains it is clicked.
void RotatedBox::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint at = toChild(event->position().toPoint());
  for (QAbstractButton* b : child_->findChildren<QAbstractButton*>()) {
    if (QRect(b->mapTo(child_, QPoint(0, 0)), b->size()).contains(at)) {
      b->click();
      break;
    }
  }
  // findChildren() does not return the child itself, so a child that is a button, like the one for
  // the drop-down, is tested here.
  if (auto* b = qobject_cast<QAbstractButton*>(child_); b != nullptr && child_->rect().contains(at)) b->click();
  event->accept();
}

// ---- monitor item

MonitorMenuItem::MonitorMenuItem(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi, ToolbarEdge edge,
                                 QString assetRoot, QWidget* parent)
    : ToolbarIconButton(assetRoot, Look{}, QString(), parent),
      ctx_(ctx),
      peerId_(std::move(peerId)),
      ffi_(std::move(ffi)),
      assetRoot_(std::move(assetRoot)) {
  // Read once: the item stays a row of buttons or a drop-down button for its whole life, and
  // buttons() and the listener below rely on that.
  row_ = showMonitorsToolbar(ctx_);
  QWidget* content = nullptr;
  if (row_) {
    content = buildList(true, nullptr);
  } else {
    setToolTip(translate(ctx_, QStringLiteral("Select Monitor")).toHtmlEscaped());
    // The drop-down's button: the map on the active colour.
    class MapButton final : public QAbstractButton {
     public:
      MapButton(MonitorMenuItem* item) : item_(item) {
        setObjectName(QStringLiteral("selectMonitor"));
        setAttribute(Qt::WA_Hover);
      }
      QSize sizeHint() const override { return item_->mapSize() + QSize(8, 12); }

     protected:
      void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 6, -2, -6);
        QPainterPath bg;
        bg.addRoundedRect(box, 5, 5);
        p.fillPath(bg, underMouse() ? toolbar_theme::activeHoverColor : toolbar_theme::activeColor);
        const MonitorMap map = item_->currentMap();
        // The button's background already has the active colour, so the current display is marked
        // with a translucent black instead.
        QColor highlight(Qt::black);
        highlight.setAlphaF(0.38);
        paintMonitorMap(p, map, highlight,
                        QPointF(box.center().x() - map.width / 2, box.center().y() - map.height / 2));
      }

     private:
      MonitorMenuItem* item_;
    };
    auto* button = new MapButton(this);
    connect(button, &QAbstractButton::clicked, this, [this] { openDropDown(); });
    content = button;
  }
  box_ = new RotatedBox(content, turnsFor(edge), this);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(box_);
  auto later = [this] {
    if (box_ != nullptr && row_) {
      // The row re-renders when the current display changes.
      QWidget* fresh = buildList(true, nullptr);
      // The new box takes over the turns of the old one, which setQuarterTurns() may have changed
      // since construction.
      auto* old = box_;
      box_ = new RotatedBox(fresh, old->quarterTurns(), this);
      // replaceWidget() hands back the old layout item, which the caller must delete; the widget
      // itself is not deleted with it.
      delete layout()->replaceWidget(old, box_);
      // The change may come from a click handled in the old box's own mouseReleaseEvent(), so the
      // box must survive until that call has returned.
      old->deleteLater();
      updateGeometry();
    }
    update();
  };
  if (auto* display = CurrentDisplayState::tryFind(ctx_, peerId_)) subscriptions_.push_back(display->listen(later));
}

MonitorMap MonitorMenuItem::currentMap() const {
  auto f = ffi_.lock();
  return f ? mapOf(ctx_, peerId_, *f) : MonitorMap{};
}

QSize MonitorMenuItem::mapSize() const {
  const MonitorMap m = currentMap();
  // The width varies with the displays while the height is fixed; both are rounded up so that the
  // map is not cut off.
  return {static_cast<int>(std::ceil(m.width)), static_cast<int>(std::ceil(kMonitorMapHeight))};
}

QSize MonitorMenuItem::sizeHint() const { return box_ != nullptr ? box_->sizeHint() : QSize(32, 36); }

// Empty on purpose of the layout: box_ covers the item and draws the content, and this override
// keeps the base button's own look from being painted beneath it.
void MonitorMenuItem::paintEvent(QPaintEvent*) {}

QWidget* MonitorMenuItem::buildList(bool toolbarRow, QWidget* parent) {
  auto* list = new QWidget(parent);
  list->setObjectName(toolbarRow ? QStringLiteral("monitorRow") : QStringLiteral("monitorList"));
  auto* l = new QHBoxLayout(list);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  auto f = ffi_.lock();
  // With the session gone the caller still gets a valid, empty widget and needs no null check.
  if (!f) return list;
  const MonitorMap map = mapOf(ctx_, peerId_, *f);
  for (const MonitorButton& b : buildMonitorList(ctx_, peerId_, *f, toolbarRow)) {
    auto* w = new MonitorButtonWidget(assetRoot_, b.display, b.selected, map, list);
    if (!b.tooltip.isEmpty()) w->setToolTip(b.tooltip.toHtmlEscaped());
    const int display = b.display;
    QPointer<MonitorMenuItem> self(this);
    // The session and the menu are looked up at the time of the click. In the toolbar row there is
    // normally no open menu, and the closing callback then does nothing.
    connect(w, &QAbstractButton::clicked, list, [self, display, toolbarRow] {
      if (!self) return;
      auto g = self->ffi_.lock();
      if (!g) return;
      QPointer<QMenu> menu = self->menu_;
      onMonitorPressed(self->ctx_, self->peerId_, *g, display, toolbarRow, [menu] {
        if (menu) menu->close();
      });
    });
    l->addWidget(w);
  }
  return list;
}

// Searches the turned row, or the drop-down if one exists; before the first opening the result is
// empty.
std::vector<QAbstractButton*> MonitorMenuItem::buttons() const {
  std::vector<QAbstractButton*> out;
  QWidget* root = row_ ? box_->child() : (menu_ ? menu_.data() : nullptr);
  if (root == nullptr) return out;
  for (auto* b : root->findChildren<QAbstractButton*>()) {
    if (b->objectName().startsWith(QStringLiteral("monitor_"))) out.push_back(b);
  }
  return out;
}

void MonitorMenuItem::openDropDown() {
  // Deletion is left to the event loop, and menu_ is pointed at the new menu below.
  if (menu_) menu_->deleteLater();
  auto f = ffi_.lock();
  if (!f) return;
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("monitorDropDown"));
  menu_ = menu;
  auto* panel = new QWidget(menu);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(6, 4, 6, 4);
  column->addWidget(buildList(false, panel));
  if (supportIndividualWindows(*f)) {
    auto* line = new QFrame(panel);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    TToggleMenu e = chooseDisplayBehavior(ctx_, *f);
    auto* check = new QCheckBox(e.label, panel);
    check->setObjectName(QStringLiteral("individualWindows"));
    check->setChecked(e.value);
    connect(check, &QCheckBox::toggled, check, [changed = e.onChanged](bool on) {
      if (changed) changed(on);
    });
    column->addWidget(check);
  }
  auto* action = new QWidgetAction(menu);
  // The action takes ownership of the panel, so the panel goes when the menu and its action do.
  action->setDefaultWidget(panel);
  menu->addAction(action);
  QPointer<QMenu> guard(menu);
  // Shared and optional, so that the aboutToHide handler below can end the subscription this
  // function starts.
  auto sub = std::make_shared<std::optional<Subscription>>();
  if (auto* display = CurrentDisplayState::tryFind(ctx_, peerId_)) {
    // The drop-down re-renders when the current display changes.
    QPointer<MonitorMenuItem> self(this);
    *sub = display->listen([self, guard] {
      if (!self || !guard) return;
      // The list is found by name at each change, because an earlier change may have replaced the
      // one built at opening.
      QWidget* panelNow = guard->findChild<QWidget*>(QStringLiteral("monitorList"));
      if (panelNow == nullptr) return;
      QWidget* parent = panelNow->parentWidget();
      QWidget* fresh = self->buildList(false, parent);
      delete parent->layout()->replaceWidget(panelNow, fresh);
      panelNow->deleteLater();
    });
  }
  // Once the menu hides there is nothing left to refresh, so listening ends here instead of
  // waiting for the menu to be deleted.
  connect(menu, &QMenu::aboutToHide, menu, [sub] { sub->reset(); });
  const QPoint at = box_->mapToGlobal(QPoint(0, box_->height()));
  // popup() returns at once, so the menu, the subscription and the panel must live on after this
  // function; they are held by Qt parents and connections.
  menu->popup(at);
}

// ---- keyboard-type chooser

namespace {

class KbPicture final : public QAbstractButton {
 public:
  KbPicture(QString type, QString file, QWidget* parent)
      : QAbstractButton(parent), type_(std::move(type)), renderer_(file) {
    setObjectName(QStringLiteral("picture ") + type_);
    setCursor(Qt::PointingHandCursor);
  }
  const QString& type() const { return type_; }
  void setChosen(bool chosen) {
    chosen_ = chosen;
    update();
  }
  bool chosen() const { return chosen_; }
  QSize sizeHint() const override { return {170, 140}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(2, 2, -2, -2);
    // If the picture cannot be loaded, the button still works and shows just its frame.
    if (renderer_.isValid()) renderer_.render(&p, frame.adjusted(6, 6, -6, -6));
    p.setPen(QPen(chosen_ ? palette().color(QPalette::Highlight) : QColor(Qt::transparent), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 6, 6);
  }

 private:
  QString type_;
  QSvgRenderer renderer_;
  bool chosen_ = false;
};

}  // namespace

KbLayoutChooserView::KbLayoutChooserView(WindowContext& ctx, const QString& title, QString assetRoot,
                                         std::function<bridge::Future<bool>(const QString&)> setter,
                                         QWidget* parent)
    : QDialog(parent),
      ctx_(ctx),
      setter_(std::move(setter)),
      self_(std::make_shared<KbLayoutChooserView*>(this)) {
  setObjectName(QStringLiteral("kbLayoutChooser"));
  setWindowTitle(title);
  setMaximumWidth(500);
  auto* column = new QVBoxLayout(this);
  auto* choices = new QHBoxLayout;
  // These names serve as the radio's text, as the value given to the setter and as what refresh()
  // compares with the stored type, so they must match the stored values exactly and stay
  // untranslated.
  const std::pair<const char*, const char*> kinds[] = {{"ISO", "assets/kb_layout_iso.svg"},
                                                       {"Not ISO", "assets/kb_layout_not_iso.svg"}};
  bool first = true;
  for (const auto& [type, file] : kinds) {
    if (!first) {
      auto* divider = new QFrame(this);
      divider->setFrameShape(QFrame::VLine);
      divider->setLineWidth(4);
      choices->addWidget(divider);
    }
    first = false;
    const QString t = QString::fromLatin1(type);
    auto* one = new QVBoxLayout;
    auto* picture = new KbPicture(t, assetRoot + QLatin1Char('/') + QString::fromLatin1(file), this);
    auto* radio = new QRadioButton(t, this);
    radio->setObjectName(QStringLiteral("radio ") + t);
    // Qt will not uncheck the checked button of an exclusive group. refresh() has to be able to do
    // that, so exclusivity is off and refresh() alone decides which radio is checked.
    radio->setAutoExclusive(false);
    connect(picture, &QAbstractButton::clicked, this, [this, t] { choose(t); });
    connect(radio, &QAbstractButton::clicked, this, [this, t] { choose(t); });
    one->addWidget(picture);
    one->addWidget(radio);
    choices->addLayout(one);
    pictures_.push_back(picture);
    radios_.push_back(radio);
  }
  column->addLayout(choices);
  auto* buttons = new QDialogButtonBox(this);
  auto* close = buttons->addButton(translate(ctx_, QStringLiteral("Close")), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("close"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  column->addWidget(buttons);
  subscription_ = kbLayoutType(ctx_).listen([this] { refresh(); });
  refresh();
}

KbLayoutChooserView::~KbLayoutChooserView() = default;

void KbLayoutChooserView::refresh() {
  // The stored type decides the display. If it matches neither name, no picture and no radio is
  // marked.
  const QString current = kbLayoutType(ctx_).get();
  for (QWidget* w : pictures_) {
    auto* p = static_cast<KbPicture*>(w);
    p->setChosen(p->type() == current);
  }
  for (QRadioButton* r : radios_) r->setChecked(r->text() == current);
}

void KbLayoutChooserView::choose(const QString& type) {
  refresh();  // a radio shows the choice only once it is taken
  if (!setter_) return;
  // The setter may answer after the dialog has been closed and deleted. self_ goes with the view,
  // so the lock then fails and the reply is ignored.
  std::weak_ptr<KbLayoutChooserView*> weak = self_;
  setter_(type).then([weak](bridge::Outcome<bool> r) {
    auto s = weak.lock();
    if (!s) return;
    // A failure is logged, and the refresh below still runs, which leaves the previously stored
    // type marked.
    if (!r) ZLOG_DEBUG(kMenusLog, "set_local_kb_layout_type: {}", r.error().toString().toStdString());
    (*s)->refresh();
  });
}

void KbLayoutChooserDialogs::open(WindowContext& ctx, const QString& title, OverlayDialogManager&,
                                  std::function<bridge::Future<bool>(const QString& type)> setter) {
  auto* view = new KbLayoutChooserView(ctx, title, assetRoot_, std::move(setter));
  // The view has no parent to delete it, so it deletes itself on closing. open() returns without
  // waiting for that.
  view->setAttribute(Qt::WA_DeleteOnClose);
  last = view;
  view->open();
}

}  // namespace ui
