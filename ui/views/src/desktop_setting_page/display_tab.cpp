/*
 * Shows default options as a page of check boxes and writes each change back to the store. A
 * rebuild reads the options, makes one row per entry and swaps the new body into the scroll area.
 * A click goes from the row through the page to a coroutine, which stores the text and then asks
 * for another rebuild, so the ticks come from the store and not from the click. The rows and the
 * coroutine hold guarded pointers to the page, since it may be gone by the time they run.
 */
#include "ui/views/desktop_setting_page/display_tab.hpp"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <utility>
#include <vector>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/general_display_rules.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kDisplayTabLog{"ui::views::settings"};

// Key and text are taken by value because the coroutine outlives the call that starts it. A failed
// write is logged and still rebuilds, which leaves the row at the stored value.
Task<void> displayWrite(WindowContext& ctx, QString key, QString text, QPointer<Display> page) {
  auto written = co_await setOtherDefaultSettingOption(ctx, key, text);
  if (!written)
    ZLOG_DEBUG(kDisplayTabLog, "writing {}: {}", key.toStdString(), written.error().toString().toStdString());
  // The rebuild reads the stored value, so it follows the store.
  if (page) page->rebuild();
}

}  // namespace

DefaultOptionRow::DefaultOptionRow(WindowContext& ctx, const QString& label, const QString& key, bool ticked,
                                   bool readOnly, std::function<void(bool)> onChange, QWidget* parent)
    : QCheckBox(translate(ctx, label), parent), readOnly_(readOnly), onChange_(std::move(onChange)) {
  setObjectName(key);
  setChecked(ticked);
  setEnabled(!readOnly_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (!readOnly_) setCursor(Qt::PointingHandCursor);
}

// The row stretches across the card, so a click far to the right of the label counts as well.
bool DefaultOptionRow::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// The click asks for the change; the box shows the store's value, which the
// rebuild after the write reads.
void DefaultOptionRow::nextCheckState() {
  // The base class is not called, so nothing toggles here: a ticked row passes false and stays
  // ticked until the rebuild.
  if (!readOnly_ && onChange_) onChange_(!isChecked());
}

void DefaultOptionRow::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  QStyleOptionButton box = option;
  box.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
  // Only the box of a read-only row looks inactive; its text keeps the
  // enabled colours.
  QStyleOptionButton text = option;
  text.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text}) {
    // A disabled label is painted from the Disabled colour group, so the Active brushes are copied
    // into that group.
    text.palette.setBrush(QPalette::Disabled, role, option.palette.brush(QPalette::Active, role));
  }
  painter.drawControl(QStyle::CE_CheckBoxLabel, text);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    // The qualified call copies just the common part (state, palette, rect) into an option of
    // another type; the rect is replaced next.
    focus.QStyleOption::operator=(option);
    focus.rect = style()->subElementRect(QStyle::SE_CheckBoxFocusRect, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

Display::Display(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("settingPage_display"));
  scroll_ = addPageScrollArea(this);
  rebuild();
}

Display::~Display() = default;

void Display::rebuild() {
  // Read before the old body goes, so that the new one can be put at the same position.
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("displayBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);
  // The twenty rows share one column inside the card (the card's own
  // wrapper per child would double the widgets and layouts each rebuild
  // makes, and a click rebuilds the page).
  auto* rows = new QWidget();
  rows->setObjectName(QStringLiteral("defaultOptionRows"));
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(10, 0, 0, 0);
  rowColumn->setSpacing(4);
  QPointer<Display> self(this);
  for (const auto& [label, key] : otherDefaultSettings()) {
    const bool readOnly = isOtherDefaultSettingReadOnly(ctx_, key);
    const bool ticked = otherDefaultSettingTicked(getOtherDefaultSettingOption(ctx_, key));
    std::function<void(bool)> onChange;
    if (!readOnly) {
      // The init-capture gives the handler its own copy of the key, which outlives this loop.
      onChange = [self, key = key](bool on) {
        if (self) self->change(key, on);
      };
    }
    rowColumn->addWidget(new DefaultOptionRow(ctx_, label, key, ticked, readOnly, std::move(onChange), rows));
  }
  auto* card = new Card(ctx_, QStringLiteral("Other Default Options"), {rows});
  card->setObjectName(QStringLiteral("otherDefaultOptionsCard"));
  column->addWidget(card);
  column->addStretch(1);
  replacePageBody(scroll_, body, scrolled);
}

void Display::change(const QString& key, bool on) {
  // The text for "off" depends on the key and the build: clearing "disable_audio" stores "N" in a
  // custom client and "" in a standard one.
  const QString text = otherDefaultSettingText(key, on, ctx_.isCustomClient());
  spawn(ctx_, "Display default option", displayWrite(ctx_, key, text, QPointer<Display>(this)));
}

}  // namespace ui::settings
