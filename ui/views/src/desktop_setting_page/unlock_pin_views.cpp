/*
 * Builds the dialog that sets the unlock PIN, the dialog that asks for it, and the settings row
 * that opens the first. Each dialog keeps its text and callbacks in a shared_ptr captured by the
 * builder and the button callbacks, so they do not depend on the widgets' lifetime. After a stored
 * PIN the set dialog calls back into the row, which reads the PIN again and updates its tick from
 * that reading. The check dialog hands the typed text to UnlockPinCheck and runs its success
 * callback only on an unlocked result.
 */
#include "ui/views/desktop_setting_page/unlock_pin_views.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <zyk_common/log.hpp>

#include <memory>
#include <optional>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/desktop_setting_page/unlock_pin.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/dialog_text_controller.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui::settings {
namespace {

const zyk_common::log::Target kUnlockPinViewsLog{"ui::views::settings"};
constexpr int kUnlockPinDialogWidth = 400;

// The manager belongs to the FFI object in the window's registry. Without one the result is null,
// and both dialog functions return without showing anything or running their callback.
OverlayDialogManager* unlockPinDialogManager(WindowContext& ctx) {
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  if (global == nullptr) ZLOG_DEBUG(kUnlockPinViewsLog, "no window-global session object for the PIN dialog");
  return global == nullptr ? nullptr : &global->dialogManager();
}

// A failed read is logged and comes back as an empty string, the same as no PIN: the row then
// shows unticked and the set dialog opens with blank fields.
QString currentUnlockPin(WindowContext& ctx) {
  auto r = ctx.bridge().mainGetUnlockPin();
  if (!r) ZLOG_DEBUG(kUnlockPinViewsLog, "main_get_unlock_pin failed: {}", r.error().toString().toStdString());
  return r ? r.value() : QString();
}

// What the set dialog keeps while open.
struct SetPinState {
  std::unique_ptr<UnlockPinForm> form;
  DialogTextController pin;
  DialogTextController confirmation;
  // Runs only after the form has stored a PIN; it may be empty.
  std::function<void()> refresh;
};

// What the check dialog keeps while open.
struct CheckPinState {
  DialogTextController pin;
  // Written by a wrong attempt and read by the builder as the field's first error text.
  std::optional<QString> error;
  std::function<void()> success;
  // The listener captures the button and the check but not this state, since a shared_ptr to the
  // state in here could form a cycle.
  Subscription waitSub;
};

}  // namespace

// Both fields start with currentPin, so pressing OK at once submits a matching pair.
void changeUnlockPinDialog(WindowContext& ctx, const QString& currentPin, std::function<void()> refresh) {
  OverlayDialogManager* manager = unlockPinDialogManager(ctx);
  if (manager == nullptr) return;
  auto state = std::make_shared<SetPinState>();
  state->form = std::make_unique<UnlockPinForm>(ctx, currentPin);
  state->pin.setText(currentPin);
  state->confirmation.setText(currentPin);
  state->refresh = std::move(refresh);
  // The callbacks keep this raw pointer, so the window context must outlive the dialog.
  WindowContext* c = &ctx;
  static_cast<void>(manager->show<bool>([c, state](const DialogControl<bool>& d) -> QObject* {
    // Copied because the buttons use it after the builder has returned, when the reference d may
    // be gone.
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("changeUnlockPinDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(kUnlockPinDialogWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    DialogTextField::Options pinOptions;
    pinOptions.title = translate(*c, QStringLiteral("PIN"));
    pinOptions.obscureText = true;
    pinOptions.maxLength = state->form->maxLength();
    pinOptions.inputHints = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
    auto* pinField = new DialogTextField(state->pin, pinOptions, content);
    pinField->setObjectName(QStringLiteral("unlockPinField"));
    column->addWidget(pinField);
    // The copy gives the confirmation the same length limit, masking and input hints; only the
    // title differs.
    DialogTextField::Options confirmOptions = pinOptions;
    confirmOptions.title = translate(*c, QStringLiteral("Confirmation"));
    auto* confirmField = new DialogTextField(state->confirmation, confirmOptions, content);
    confirmField->setObjectName(QStringLiteral("unlockPinConfirmation"));
    column->addWidget(confirmField);

    // The callbacks may outlive the fields. QPointer turns null when a field is destroyed, so the
    // error updates are then skipped.
    QPointer<DialogTextField> pinView(pinField);
    QPointer<DialogTextField> confirmView(confirmField);
    auto submit = [state, close, pinView, confirmView] {
      const bool stored = state->form->submit(state->pin.text(), state->confirmation.text());
      if (stored) {
        // The row is refreshed before the dialog closes, so it already shows the stored state when
        // it is uncovered.
        if (state->refresh) state->refresh();
        close(true);
        return;
      }
      // A refused pair leaves the dialog open. Both fields are updated on each attempt, so a
      // message that no longer applies is hidden.
      if (pinView) pinView->setErrorText(state->form->pinError());
      if (confirmView) confirmView->setErrorText(state->form->confirmationError());
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true, .icon = {}}, dialog);
    cancelButton->setObjectName(QStringLiteral("unlockPinCancel"));
    QPushButton* okButton = dialogButton(*c, QStringLiteral("OK"), submit, {}, dialog);
    okButton->setObjectName(QStringLiteral("unlockPinOk"));

    CustomAlertDialog::Options o;
    o.title = dialogTitle(*c, QStringLiteral("Set PIN"), dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = submit;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    // Qt remembers focus asked for on a hidden widget until it is shown, so typing starts in the
    // PIN field and not in the confirmation.
    pinField->edit()->setFocus();
    return dialog;
  }));
}

void checkUnlockPinDialog(WindowContext& ctx, std::function<void()> success) {
  OverlayDialogManager* manager = unlockPinDialogManager(ctx);
  if (manager == nullptr) return;
  auto state = std::make_shared<CheckPinState>();
  state->success = std::move(success);
  WindowContext* c = &ctx;
  static_cast<void>(manager->show<bool>([c, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    UnlockPinCheck& check = UnlockPinCheck::of(*c);
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("checkUnlockPinDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(kUnlockPinDialogWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    PasswordField::Options options;
    options.autoFocus = true;
    // Having any value here replaces PasswordField's default hint, "Enter your password", which an
    // unset option would bring in.
    options.hintText = QString();
    options.title = translate(*c, QStringLiteral("PIN"));
    options.errorText = state->error;
    auto* field = new PasswordField(*c, state->pin, options, content);
    field->setObjectName(QStringLiteral("checkUnlockPinField"));
    column->addWidget(field);

    QPointer<PasswordField> fieldView(field);
    auto submit = [c, state, close, fieldView] {
      UnlockPinCheck& pinCheck = UnlockPinCheck::of(*c);
      // Disabling OK stops clicks only. onSubmit leads here as well, so the waiting result is
      // handled too and leaves text and error as they were.
      switch (pinCheck.submit(state->pin.text())) {
        case UnlockPinCheck::Result::waiting:
          return;  // Enter is inert while refused
        case UnlockPinCheck::Result::unlocked:
          // Emptied before the callback and the close, so the controller no longer holds the
          // entered PIN while they run.
          state->pin.setText(QString());
          if (state->success) state->success();
          close(true);
          return;
        case UnlockPinCheck::Result::wrong:
          state->error = translate(*c, QStringLiteral("Wrong PIN"));
          if (fieldView) fieldView->setErrorText(state->error);
          return;
      }
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton =
        dialogButton(*c, QStringLiteral("Cancel"), cancel, {.isOutline = true, .icon = {}}, dialog);
    cancelButton->setObjectName(QStringLiteral("checkUnlockPinCancel"));
    QPushButton* okButton = dialogButton(*c, QStringLiteral("OK"), submit, {}, dialog);
    okButton->setObjectName(QStringLiteral("checkUnlockPinOk"));
    // A wait may already be running when the dialog opens, so the button is set once here and then
    // follows the listener below.
    okButton->setEnabled(!check.waiting().get());
    QPointer<QPushButton> okView(okButton);
    UnlockPinCheck* checkPtr = &check;
    state->waitSub = check.waiting().listen([okView, checkPtr] {
      if (okView) okView->setEnabled(!checkPtr->waiting().get());
    });

    CustomAlertDialog::Options o;
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = submit;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  }));
}

UnlockPinRow::UnlockPinRow(WindowContext& ctx, bool enabled, QWidget* parent)
    : QWidget(parent), ctx_(ctx), enabled_(enabled) {
  setObjectName(QStringLiteral("unlockPinRow"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  row->setSpacing(4);
  box_ = new QCheckBox(this);
  box_->setObjectName(QStringLiteral("unlockPinCheck"));
  box_->setEnabled(enabled_);
  row->addWidget(box_);
  label_ = new QLabel(translate(ctx_, QStringLiteral("Unlock with PIN")), this);
  label_->setTextFormat(Qt::PlainText);
  paintSettingsLabel(label_, enabled_);
  row->addWidget(label_, 1);
  // The tick follows pinSet_. Signals are blocked so that a change made by code does not look like
  // one made by the user.
  sub_ = pinSet_.listen([this] {
    const QSignalBlocker quiet(box_);
    box_->setChecked(pinSet_.get());
  });
  refresh();
  // Sets the first state directly, so it is right even if refresh() left the value as it was and
  // the listener had nothing to report.
  box_->setChecked(pinSet_.get());
  QObject::connect(box_, &QCheckBox::clicked, this, [this] {
    {
      // Qt flips the box before it emits clicked, so the flip is undone first. With no PIN stored,
      // a click ticks the box, this unticks it, and the tick returns only once refresh() finds a
      // PIN.
      const QSignalBlocker quiet(box_);
      box_->setChecked(pinSet_.get());  // only the stored PIN ticks it
    }
    open();
  });
}

void UnlockPinRow::refresh() { pinSet_.set(!currentUnlockPin(ctx_).isEmpty()); }

void UnlockPinRow::open() {
  // Only the box is disabled, not the row, so clicks on the rest of the row still get here and
  // must be stopped.
  if (!enabled_) return;
  // The row may be destroyed while the dialog is open; the callback then does nothing.
  QPointer<UnlockPinRow> self(this);
  changeUnlockPinDialog(ctx_, currentUnlockPin(ctx_), [self] {
    if (self) self->refresh();
  });
}

// QWidget ignores a press by default and lets it pass to the parent. Accepting it makes the
// matching release arrive at this row.
void UnlockPinRow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void UnlockPinRow::mouseReleaseEvent(QMouseEvent* event) {
  // Letting go outside the row cancels the click, as with a button.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace ui::settings
