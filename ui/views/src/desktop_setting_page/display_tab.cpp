#include "ui/views/desktop_setting_page/display_tab.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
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

Task<void> displayWrite(WindowContext& ctx, QString key, QString text, QPointer<Display> page) {
  auto written = co_await setOtherDefaultSettingOption(ctx, key, text);
  if (!written) ZLOG_DEBUG(kDisplayTabLog, "writing {}: {}", key.toStdString(), written.error().toString().toStdString());
  // The rebuild reads the stored value, so it follows the store.
  if (page) page->rebuild();
}

}  // namespace

DefaultOptionRow::DefaultOptionRow(WindowContext& ctx, const QString& label, const QString& key, bool ticked,
                                   bool readOnly, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent), readOnly_(readOnly), onChange_(std::move(onChange)) {
  setObjectName(key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(0);
  box_ = new QCheckBox(this);
  box_->setObjectName(QStringLiteral("optionCheck"));
  box_->setChecked(ticked);
  box_->setEnabled(!readOnly_);
  row->addWidget(box_);
  row->addSpacing(4);
  label_ = new QLabel(translate(ctx, label), this);
  label_->setTextFormat(Qt::PlainText);
  label_->setObjectName(QStringLiteral("settingLabel"));
  paintSettingsLabel(label_, true);
  row->addWidget(label_, 1);
  if (!readOnly_) setCursor(Qt::PointingHandCursor);
  // The box shows the stored value; the rebuild after the write shows the new one.
  QObject::connect(box_, &QCheckBox::clicked, this, [this] {
    {
      const QSignalBlocker quiet(box_);
      box_->setChecked(!box_->isChecked());
    }
    request();
  });
}

void DefaultOptionRow::request() {
  if (readOnly_ || !onChange_) return;
  onChange_(!box_->isChecked());
}

void DefaultOptionRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void DefaultOptionRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) request();
  QWidget::mouseReleaseEvent(event);
}

Display::Display(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("settingPage_display"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  outer->addWidget(scroll_);
  rebuild();
}

Display::~Display() = default;

void Display::rebuild() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* body = new QWidget();
  body->setObjectName(QStringLiteral("displayBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);
  std::vector<QWidget*> rows;
  rows.reserve(otherDefaultSettings().size());
  QPointer<Display> self(this);
  for (const auto& [label, key] : otherDefaultSettings()) {
    const bool readOnly = isOtherDefaultSettingReadOnly(ctx_, key);
    const bool ticked = otherDefaultSettingTicked(getOtherDefaultSettingOption(ctx_, key));
    std::function<void(bool)> onChange;
    if (!readOnly) {
      onChange = [self, key = key](bool on) {
        if (self) self->change(key, on);
      };
    }
    rows.push_back(new DefaultOptionRow(ctx_, label, key, ticked, readOnly, std::move(onChange)));
  }
  auto* card = new Card(ctx_, QStringLiteral("Other Default Options"), rows);
  card->setObjectName(QStringLiteral("otherDefaultOptionsCard"));
  column->addWidget(card);
  column->addStretch(1);
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(body);
  if (old != nullptr) {
    old->hide();
    old->deleteLater();
  }
  scroll_->verticalScrollBar()->setValue(scrolled);
}

void Display::change(const QString& key, bool on) {
  const QString text = otherDefaultSettingText(key, on, ctx_.isCustomClient());
  spawn(ctx_, "Display default option", displayWrite(ctx_, key, text, QPointer<Display>(this)));
}

}  // namespace ui::settings
