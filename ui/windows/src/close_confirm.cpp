/*
 * Asks in a dialog whether all devices should be disconnected and answers with a future of bool. A
 * builder handed to the dialog manager assembles the warning title, the question, a check box and
 * two buttons, and its submit and cancel handlers close the dialog with true or with no value. The
 * manager's outcome is then folded into a plain bool, so a caller sees true only after a submit.
 * Submitting also writes the state of the check box to a local option, while cancelling writes
 * nothing.
 */
#include "ui/windows/close_confirm.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kCloseConfirmLog{"ui::windows"};
const QString kConfirmClosingTabsKey = QStringLiteral("enable-confirm-closing-tabs");

// The red-accent warning sign of the title.
QLabel* closeConfirmWarningIcon(QWidget* parent) {
  // 56 device pixels at a ratio of 2 give a canvas of 28 by 28 logical pixels, so the coordinates
  // below run from 0 to 28 and match the label's fixed size.
  QPixmap pm(56, 56);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(14, 2);
    triangle.lineTo(27, 25);
    triangle.lineTo(1, 25);
    triangle.closeSubpath();
    p.fillPath(triangle, QColor::fromRgba(0xFFD71920));
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 10), QPointF(14, 17));
    p.drawPoint(QPointF(14, 21.5));
  }
  auto* icon = new QLabel(parent);
  icon->setPixmap(pm);
  icon->setFixedSize(28, 28);
  return icon;
}

}  // namespace

bridge::Future<bool> closeConfirmDialog(WindowContext& ctx, OverlayDialogManager& manager) {
  // The handlers run after this function has returned, so they copy a pointer to the context,
  // which must outlive the dialog.
  WindowContext* c = &ctx;
  DialogBuilder<bool> builder = [c](const DialogControl<bool>& control) -> QObject* {
    auto* parent = qobject_cast<QWidget*>(control.parent);
    auto* title = new QWidget(parent);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(closeConfirmWarningIcon(title));
    auto* titleText = new QLabel(translate(*c, QStringLiteral("Warning")), title);
    titleText->setTextFormat(Qt::PlainText);
    titleRow->addWidget(titleText, 1);

    auto* content = new QWidget(parent);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* question = new QLabel(translate(*c, QStringLiteral("Disconnect all devices?")), content);
    question->setTextFormat(Qt::PlainText);
    question->setWordWrap(true);
    column->addWidget(question);
    auto* box = new QCheckBox(translate(*c, QStringLiteral("Confirm before closing multiple tabs")), content);
    box->setObjectName(QStringLiteral("confirmClosingTabs"));
    box->setChecked(true);
    column->addWidget(box);

    // Copied out of control, since the buttons call it after the builder has returned.
    auto close = control.close;
    auto cancel = [close] { close(std::nullopt); };
    auto submit = [c, close, box] {
      const QString value = bool2option(*c, kConfirmClosingTabsKey, box->isChecked());
      c->bridge().mainSetLocalOption(kConfirmClosingTabsKey, value).then([](bridge::Outcome<void> r) {
        if (!r) ZLOG_DEBUG(kCloseConfirmLog, "main_set_local_option: {}", r.error().toString().toStdString());
      });
      // Closes without waiting for the store: a failed write is only logged and does not change
      // the answer.
      close(true);
    };
    CustomAlertDialog::Options options;
    options.title = title;
    options.content = content;
    options.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancel, DialogButtonOptions{true, {}}, parent),
                       dialogButton(*c, QStringLiteral("OK"), submit, {}, parent)};
    options.onSubmit = submit;
    options.onCancel = cancel;
    options.maxContentWidth = 500;
    auto* dialog = new CustomAlertDialog(std::move(options), parent);
    dialog->setObjectName(QStringLiteral("closeConfirmDialog"));
    return dialog;
  };
  bridge::Promise<bool> answer;
  auto future = answer.future();
  manager.show<bool>(std::move(builder)).then([answer](bridge::Outcome<std::optional<bool>> r) {
    // False for a failed show and for a dialog closed without a value; the tests run left to
    // right, so a value is read only when there is one.
    answer.settle(r && r.value() && *r.value());
  });
  return future;
}

}  // namespace ui
