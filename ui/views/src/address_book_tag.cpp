/*
 * Draws one tag as a rounded chip and turns mouse input into either a tap or a menu. A left
 * release inside the chip is a tap, while a long press or a right click opens the menu where it is
 * offered. The timer handle longPress_ and the flag pressed_ keep the two apart, so handlers must
 * update them together. The menu entries call the free functions below, which start model changes
 * as background tasks, and the chip repaints when the selection or the tag colours change.
 */
#include "ui/views/address_book_tag.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/peer_dialogs.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/tag_color_dialog.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kTagLog{"ui::views"};
constexpr int kDot = 8;
constexpr int kPadX = 8;
constexpr int kGap = 6;
constexpr int kHeight = 26;
constexpr int kMaxTextWidth = 160;
constexpr int64_t kLongPressMs = 500;

FFI* globalFfi(WindowContext& ctx) { return ctx.registry().tryFind<FFI>(QString()); }

// Adapts a task with a bool result to the void task handed to spawn(). The result is dropped.
// Taking the task by value keeps it alive in the coroutine while it is awaited.
Task<void> discard(Task<bool> task) { co_await std::move(task); }

// The label is created when the menu is built. Only the pointer of name is captured, so it has to
// be a literal or live as long as the entry.
std::shared_ptr<MenuEntryButton> menuButton(const QString& text, const char* name, std::function<void()> action) {
  auto build = [text, name](const MenuTextStyle& style, QWidget* parent) -> QWidget* {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(style.size);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.colour);
    label->setPalette(p);
    return label;
  };
  return std::make_shared<MenuEntryButton>(build, std::move(action), QMargins(12, 0, 12, 0), true);
}

}  // namespace

// A null selected is allowed and means that the chip is never selected. The colour listener is
// bound to the book current at construction; AddressBook makes new chips when it follows another
// book.
AddressBookTag::AddressBookTag(WindowContext& ctx, QString name,
                               std::shared_ptr<const Observable<QStringList>> selected, std::function<void()> onTap,
                               bool showActionMenu, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      name_(std::move(name)),
      selected_(std::move(selected)),
      onTap_(std::move(onTap)),
      showActionMenu_(showActionMenu) {
  setObjectName(QStringLiteral("addressBookTag"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  // Only the shown text is translated. name_ keeps the raw value, which is what the selection and
  // the model compare.
  shownText_ = isUntagged() ? translate(ctx, kUntaggedTag) : name_;
  setToolTip(shownText_.toHtmlEscaped());
  if (selected_) selectedSub_ = selected_->listen([this] { update(); });
  if (FFI* global = globalFfi(ctx)) {
    colorsSub_ = global->abModel.current().tagColors.listen([this] { update(); });
  }
}

AddressBookTag::~AddressBookTag() {
  // The timer callback captures this, so a pending timer must not outlive the chip.
  if (longPress_ != 0) ctx_.timers().cancel(longPress_);
}

bool AddressBookTag::isUntagged() const { return name_ == kUntaggedTag; }

bool AddressBookTag::isSelected() const { return selected_ && selected_->get().contains(name_); }

// The untagged entry has a fixed colour, which also serves as the fallback when the models cannot
// be found.
QColor AddressBookTag::tagColor() const {
  if (isUntagged()) return QColor::fromRgba(kUntaggedColor);
  if (FFI* global = globalFfi(ctx_)) return QColor::fromRgba(global->abModel.getCurrentAbTagColor(name_));
  return QColor::fromRgba(kUntaggedColor);
}

QColor AddressBookTag::backgroundColor() const { return isSelected() ? tagColor() : palette().color(QPalette::Window); }

QColor AddressBookTag::dotColor() const {
  // An invalid colour stands for "no dot"; paintEvent() skips the dot for this chip.
  if (isUntagged()) return {};
  return isSelected() ? QColor(Qt::white) : tagColor();
}

QColor AddressBookTag::textColor() const {
  return isSelected() ? QColor(Qt::white) : palette().color(QPalette::WindowText);
}

QString AddressBookTag::shownText() const { return shownText_; }

QSize AddressBookTag::sizeHint() const {
  // One pixel of slack: the elision measures the same text again.
  const int text = std::min(fontMetrics().horizontalAdvance(shownText_) + 1, kMaxTextWidth);
  const int dot = isUntagged() ? 0 : kDot + kGap;
  return {kPadX + dot + text + kPadX, kHeight};
}

// Leaves the text out, so a chip may shrink to its padding and dot: 30 wide, or 16 for the
// untagged one.
QSize AddressBookTag::minimumSizeHint() const { return {kPadX * 2 + (isUntagged() ? 0 : kDot + kGap), kHeight}; }

void AddressBookTag::changeEvent(QEvent* event) {
  // The style may change the font after the layout asked for the size.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QWidget::changeEvent(event);
}

void AddressBookTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset puts the one pixel border on pixel centres, which keeps it sharp with
  // antialiasing.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(palette().color(QPalette::Mid), isSelected() ? 0 : 1));
  if (isSelected()) p.setPen(Qt::NoPen);
  p.setBrush(backgroundColor());
  p.drawRoundedRect(box, 6, 6);
  int x = kPadX;
  if (!isUntagged()) {
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    p.drawEllipse(QRectF(x, (height() - kDot) / 2.0, kDot, kDot));
    x += kDot + kGap;
  }
  p.setPen(textColor());
  // Mirrors sizeHint(): at a width of 81 the text starts at 22 and gets 81 - 22 - 8 = 51, the
  // measured 50 plus the slack.
  const QRect textRect(x, 0, std::max(0, width() - x - kPadX), height());
  p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             fontMetrics().elidedText(shownText_, Qt::ElideRight, textRect.width()));
}

void AddressBookTag::mousePressEvent(QMouseEvent* event) {
  if (!menuOffered()) {
    QWidget::mousePressEvent(event);
    // Without a menu no timer starts, so a press counts as a tap however long it is held.
    if (event->button() == Qt::LeftButton) pressed_ = true;
    return;
  }
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
    pressPos_ = event->globalPosition().toPoint();
  }
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    if (longPress_ != 0) ctx_.timers().cancel(longPress_);
    longPress_ = ctx_.timers().singleShot(kLongPressMs, [this] {
      // The handle is cleared first, because the timer has fired and later handlers must not
      // cancel it.
      longPress_ = 0;
      pressed_ = false;  // the release then is not a tap
      openMenu();
    });
  }
  event->accept();
}

void AddressBookTag::mouseMoveEvent(QMouseEvent* event) {
  // A press that moves is no longer still.
  if (longPress_ != 0 && (event->globalPosition().toPoint() - pressPos_).manhattanLength() > 8) {
    ctx_.timers().cancel(longPress_);
    longPress_ = 0;
  }
  QWidget::mouseMoveEvent(event);
}

void AddressBookTag::mouseReleaseEvent(QMouseEvent* event) {
  // Any release ends the wait for a long press, so the menu cannot open after the button is up.
  if (longPress_ != 0) {
    ctx_.timers().cancel(longPress_);
    longPress_ = 0;
  }
  if (event->button() == Qt::RightButton) {
    if (menuOffered()) openMenu();
    return;
  }
  if (event->button() == Qt::LeftButton && pressed_) {
    pressed_ = false;
    // Dragging off the chip before letting go cancels the tap.
    if (rect().contains(event->position().toPoint()) && onTap_) onTap_();
  }
}

void AddressBookTag::openMenu() {
  if (!menuOffered()) return;
  WindowContext* ctx = &ctx_;
  // The entries hold the context and a copy of the name instead of this, as the chip may be
  // replaced while the menu or a dialog is open.
  const QString name = name_;
  // Each entry closes the menu before it runs; none goes back a step after
  // its dialog (the dialog closed itself already).
  std::vector<std::shared_ptr<MenuEntryBase>> entries{
      menuButton(translate(ctx_, QStringLiteral("Rename")), "tagMenuRename", [ctx, name] { renameAbTag(*ctx, name); }),
      menuButton(translate(ctx_, translate(ctx_, QStringLiteral("Change Color"))), "tagMenuColor",
                 [ctx, name] { changeAbTagColor(*ctx, name); }),
      menuButton(translate(ctx_, QStringLiteral("Delete")), "tagMenuDelete", [ctx, name] { deleteAbTag(*ctx, name); }),
  };
  // Opens at the last press, or at the middle of the chip if no position is recorded.
  const QPoint at = pressPos_.isNull() ? mapToGlobal(rect().center()) : pressPos_;
  showMenu(ctx_, buildMenuItems(ctx_, entries, MenuConfig{}), QRect(at, QSize(0, 0))).then([](bridge::Outcome<void>) {});
}

void renameAbTag(WindowContext& ctx, const QString& name) {
  FFI* global = globalFfi(ctx);
  if (global == nullptr) return;
  WindowContext* c = &ctx;
  // Rejects an empty name and one that another tag already has. The unchanged name passes, and the
  // accept callback then does nothing. The models are looked up again on each call, since they may
  // have gone while the dialog was open.
  auto validator = [c, name](const QString& text) -> std::optional<QString> {
    if (text.isEmpty()) return translate(*c, QStringLiteral("Can not be empty"));
    FFI* g = globalFfi(*c);
    if (g != nullptr && text != name && g->abModel.current().tags.get().contains(text)) {
      return translate(*c, QStringLiteral("Already exists"));
    }
    return std::nullopt;
  };
  renameDialog(
      *global, name,
      [c, name](const QString& newName) {
        if (newName == name) return;
        if (FFI* g = globalFfi(*c)) spawn(c->tasks(), "renameTag", discard(g->abModel.renameTag(name, newName)));
      },
      validator);
}

void changeAbTagColor(WindowContext& ctx, const QString& name) {
  FFI* global = globalFfi(ctx);
  if (global == nullptr) return;
  const uint32_t present = global->abModel.getCurrentAbTagColor(name);
  WindowContext* c = &ctx;
  colorPicker(ctx).pick(QColor::fromRgba(present)).then([c, name, present](bridge::Outcome<std::optional<QColor>> r) {
    // Covers both a failed picker and one closed without a choice.
    if (!r || !r.value()) return;
    const uint32_t chosen = r.value()->rgba();
    // Picking the colour already in use starts no task. The compared values include alpha.
    if (chosen == present) return;
    if (FFI* g = globalFfi(*c)) spawn(c->tasks(), "setTagColor", discard(g->abModel.setTagColor(name, chosen)));
  });
}

// Starts the deletion at once, with no question asked at this point; the task's result is not
// reported.
void deleteAbTag(WindowContext& ctx, const QString& name) {
  if (FFI* global = globalFfi(ctx)) spawn(ctx.tasks(), "deleteTag", discard(global->abModel.deleteTag(name)));
}

}  // namespace ui
