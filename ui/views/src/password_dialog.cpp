/*
 * Shows the dialog in which the permanent password is set, changed or removed. Setting it off
 * starts a coroutine that first loads the form and then builds the view on the dialog manager of
 * the context's FFI object. Typing is written into the form, and the form's listener brings the
 * error labels, the OK button and the rule chips up to date, so the widgets decide nothing
 * themselves. One shared state holds the form for the view, its callbacks and replies still on
 * their way. Its busy flag keeps a store and a removal from overlapping.
 */
#include "ui/views/password_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_rules.hpp"
#include "ui/models/password_form.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/input_views.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPasswordDialogLog{"ui::views"};
const QColor kPasswordDialogAccent = QColor::fromRgba(0xFFD71920);
const QColor kPasswordTipAmber = QColor::fromRgba(0xFFFFA000);
const QColor kPasswordErrorRed(0xD3, 0x2F, 0x2F);
constexpr int kPasswordDialogWidth = 500;

// What the dialog keeps while it is shown: the form, the strength estimate
// its bars watch, and the subscriptions of its view.
struct PasswordDialogState {
  std::shared_ptr<PermanentPasswordForm> form;
  std::function<void()> notEmptyCallback;
  ZxcvbnPasswordStrength strength;
  // Built from the form's password and from `strength`, so it is declared after both and destroyed
  // before them.
  std::unique_ptr<PasswordStrengthIndicator> indicator;
  // Declared after the form it listens to, so it is dropped first.
  Subscription formSub;
  // True from the start of a store or removal until its reply. Both actions check it, so a second
  // press of OK or Enter cannot send another request.
  bool busy = false;
};

// Plain text, so that angle brackets in a translation or a tip are shown as they are and not read
// as markup.
QLabel* passwordDialogLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Starts hidden and takes no room in the column until showPasswordError() gives it a text.
QLabel* passwordErrorLabel(const char* name, QWidget* parent) {
  auto* label = passwordDialogLabel(QString(), name, parent);
  label->setWordWrap(true);
  QPalette red = label->palette();
  red.setColor(QPalette::WindowText, kPasswordErrorRed);
  label->setPalette(red);
  label->setVisible(false);
  return label;
}

// The hints ask an on-screen keyboard not to predict or remember what is typed. QLineEdit cuts
// longer input, pasted text included, at maxLength.
QLineEdit* passwordHiddenField(const char* name, int maxLength, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(maxLength);
  edit->setMinimumHeight(36);
  edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // U+2022 whatever the style would pick.
  edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
  return edit;
}

// An empty text also hides the label, so clearing an error gives its room back.
void showPasswordError(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

// One chip a rule: green when the current password meets it, else pink.
QLabel* passwordRuleChip(const QString& name, QWidget* parent) {
  auto* chip = passwordDialogLabel(name, "passwordRule", parent);
  chip->setContentsMargins(8, 2, 8, 2);
  return chip;
}

// The "met" property carries the result beside the colours, so that it can be read back without
// parsing a style sheet.
void paintPasswordRuleChip(QLabel* chip, bool met) {
  chip->setProperty("met", met);
  chip->setStyleSheet(met ? QStringLiteral("QLabel { color: #0A9471; background: #D0F7ED; border-radius: 4px; }")
                          : QStringLiteral("QLabel { color: #C6569D; background: #F7CDE8; border-radius: 4px; }"));
}

// True when the form says the dialog is to close.
bool passwordDialogCloses(const bridge::Outcome<bool>& r) { return r.ok() && r.value(); }

QIcon passwordButtonIcon(const char* asset, const QColor& colour) {
  return QIcon(fileManagerIcon(QString::fromLatin1(asset), 18, colour));
}

}  // namespace

// Must be given a loaded form, as it is read without a null check. The state is made outside the
// view builder and shared with it, so what was typed lives in the form and not in the widgets.
void showPasswordDialog(OverlayDialogManager& manager, std::shared_ptr<PermanentPasswordForm> form,
                        std::function<void()> notEmptyCallback) {
  WindowContext* ctx = &manager.windowContext();
  auto state = std::make_shared<PasswordDialogState>();
  state->form = std::move(form);
  state->notEmptyCallback = std::move(notEmptyCallback);
  state->indicator =
      std::make_unique<PasswordStrengthIndicator>(*ctx, state->form->currentPassword(), state->strength, 0.33, 0.67);
  // The dialog's own result is dropped: the caller learns of a stored password through
  // notEmptyCallback alone.
  static_cast<void>(manager.show<bool>([ctx, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    PermanentPasswordForm& f = *state->form;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("setPasswordDialog"));

    auto* content = new QWidget(dialog);
    content->setMinimumWidth(kPasswordDialogWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(passwordDialogLabel(translate(*ctx, QStringLiteral("Password")), "passwordLabel", content));
    QLineEdit* password = passwordHiddenField("passwordField", f.maxLength(), content);
    // Filled before textChanged is connected, so putting the form's text into the field does not
    // write it back to the form.
    password->setText(f.password());
    column->addWidget(password);
    QLabel* passwordError = passwordErrorLabel("passwordError", content);
    column->addWidget(passwordError);
    column->addWidget(new PasswordStrengthView(*state->indicator, content));
    column->addWidget(passwordDialogLabel(translate(*ctx, QStringLiteral("Confirmation")), "confirmationLabel", content));
    QLineEdit* confirmation = passwordHiddenField("confirmationField", f.maxLength(), content);
    confirmation->setText(f.confirmation());
    column->addWidget(confirmation);
    QLabel* confirmationError = passwordErrorLabel("confirmationError", content);
    column->addWidget(confirmationError);

    const QString tip = f.tip();
    // An empty tip adds no row at all, rather than an icon with nothing beside it.
    if (!tip.isEmpty()) {
      auto* tipRow = new QWidget(content);
      tipRow->setObjectName(QStringLiteral("passwordTip"));
      auto* tipLayout = new QHBoxLayout(tipRow);
      tipLayout->setContentsMargins(0, 4, 0, 4);
      auto* icon = new QLabel(tipRow);
      icon->setPixmap(fileManagerIcon(QStringLiteral("assets/info.svg"), 18, kPasswordTipAmber));
      tipLayout->addWidget(icon, 0, Qt::AlignTop);
      QLabel* text = passwordDialogLabel(tip, "passwordTipText", tipRow);
      text->setWordWrap(true);
      QFont small = text->font();
      small.setPixelSize(13);
      text->setFont(small);
      tipLayout->addWidget(text, 1);
      column->addWidget(tipRow);
    }

    auto* checklist = new QWidget(content);
    checklist->setObjectName(QStringLiteral("passwordRules"));
    auto* chipRow = new QHBoxLayout(checklist);
    chipRow->setContentsMargins(0, 4, 0, 0);
    chipRow->setSpacing(6);
    std::vector<QLabel*> chips;
    // The chips are made in the order of the form's rules; the listener below pairs the two by
    // index.
    for (const auto& rule : f.rules()) {
      chips.push_back(passwordRuleChip(rule->name(), checklist));
      chipRow->addWidget(chips.back());
    }
    chipRow->addStretch();
    column->addWidget(checklist);

    // The dialog can be closed while a request is still under way. The replies test this pointer,
    // so a late one does not close a dialog that has gone.
    QPointer<CustomAlertDialog> alive(dialog);
    auto submit = [state, close, alive] {
      // canSubmit() is asked again although OK is disabled without it, because Enter comes here
      // through onSubmit and does not pass the button.
      if (state->busy || !state->form->canSubmit()) return;
      state->busy = true;
      // The reply holds the state, which keeps the form alive until it arrives. The callback is
      // handed to the form and not called here; the state keeps it for a further attempt.
      state->form->submit(state->notEmptyCallback).then([state, close, alive](const bridge::Outcome<bool>& r) {
        // Cleared on failure as well as on success; otherwise a refused password could not be
        // tried again.
        state->busy = false;
        if (!r) ZLOG_DEBUG(kPasswordDialogLog, "storing the permanent password failed");
        // An error and a plain false both leave the dialog open, with the texts in place for
        // another try.
        if (passwordDialogCloses(r) && alive) close(true);
      });
    };
    // Does not ask canSubmit(): removing does not depend on what the fields hold. No callback is
    // passed on either, so a removal never runs notEmptyCallback.
    auto remove = [state, close, alive] {
      if (state->busy) return;
      state->busy = true;
      state->form->remove().then([state, close, alive](const bridge::Outcome<bool>& r) {
        state->busy = false;
        if (passwordDialogCloses(r) && alive) close(true);
      });
    };
    // Closing with nullopt tells a cancelled dialog from one that did its work, which closes with
    // true.
    auto cancel = [close] { close(std::nullopt); };

    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel,
                                             {.isOutline = true, .icon = {}}, dialog);
    cancelButton->setObjectName(QStringLiteral("passwordCancel"));
    cancelButton->setIcon(passwordButtonIcon("assets/close.svg", kPasswordDialogAccent));
    std::vector<QWidget*> actions{cancelButton};
    // Asked once, while the view is built; the button does not come or go while the dialog is
    // open.
    if (f.canRemove()) {
      QPushButton* removeButton = dialogButton(*ctx, QStringLiteral("Remove"), remove, {}, dialog);
      removeButton->setObjectName(QStringLiteral("passwordRemove"));
      removeButton->setIcon(passwordButtonIcon("assets/trash.svg", Qt::white));
      actions.push_back(removeButton);
    }
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog);
    okButton->setObjectName(QStringLiteral("passwordOk"));
    okButton->setIcon(passwordButtonIcon("assets/done.svg", Qt::white));
    actions.push_back(okButton);

    // The view follows the form: errors, OK's state and the checklist.
    QPointer<QLabel> passwordErrorView(passwordError);
    QPointer<QLabel> confirmationErrorView(confirmationError);
    QPointer<QPushButton> okView(okButton);
    // Guarded pointers, since a pending reply can keep the state, and with it the listener, alive
    // after the labels have been deleted.
    std::vector<QPointer<QLabel>> chipViews(chips.begin(), chips.end());
    // The form's listener holds the state weakly: the state holds the form.
    std::weak_ptr<PasswordDialogState> weakState = state;
    auto sync = [weakState, passwordErrorView, confirmationErrorView, okView, chipViews] {
      auto held = weakState.lock();
      if (!held) return;
      const PermanentPasswordForm& shown = *held->form;
      if (passwordErrorView) showPasswordError(passwordErrorView, shown.passwordError());
      if (confirmationErrorView) showPasswordError(confirmationErrorView, shown.confirmationError());
      if (okView) okView->setEnabled(shown.canSubmit());
      const QString typed = shown.currentPassword().get();
      // Both lengths bound the loop, so neither list is read past its end should they ever differ.
      for (std::size_t i = 0; i < chipViews.size() && i < shown.rules().size(); ++i) {
        if (chipViews[i]) paintPasswordRuleChip(chipViews[i], shown.rules()[i]->validate(typed));
      }
    };
    state->formSub = state->form->listen(sync);
    // Run once by hand so that OK and the chips are right before the first key is typed.
    sync();
    // The field is also the receiver, so the connection ends with it and lets go of its share of
    // the state.
    QObject::connect(password, &QLineEdit::textChanged, password,
                     [state](const QString& text) { state->form->setPassword(text); });
    QObject::connect(confirmation, &QLineEdit::textChanged, confirmation,
                     [state](const QString& text) { state->form->setConfirmation(text); });

    auto* title = new QWidget(dialog);
    title->setObjectName(QStringLiteral("passwordDialogTitle"));
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    auto* key = new QLabel(title);
    key->setPixmap(fileManagerIcon(QStringLiteral("assets/key.svg"), 28, kPasswordDialogAccent));
    titleRow->addWidget(key);
    QLabel* titleText = passwordDialogLabel(translate(*ctx, QStringLiteral("Set Password")), "passwordTitle", title);
    QFont big = titleText->font();
    big.setPointSizeF(21);
    titleText->setFont(big);
    titleRow->addWidget(titleText, 1);

    // The dialog gets the same submit and cancel as the buttons, so keys and clicks go through the
    // same checks.
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = content;
    o.actions = std::move(actions);
    o.onSubmit = submit;
    o.onCancel = cancel;
    o.maxContentWidth = kPasswordDialogWidth;
    dialog->build(std::move(o));
    // Done last, once build() has taken the content in; the user can start typing at once.
    password->setFocus();
    return dialog;
  }));
}

namespace {

// The callback is taken by value so that the coroutine owns it across the wait. The context is
// only referenced and has to outlive the task.
Task<void> loadAndShowPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback) {
  auto form = co_await PermanentPasswordForm::load(ctx);
  // If the state cannot be read no dialog opens; the log line is the only trace.
  if (!form) {
    ZLOG_DEBUG(kPasswordDialogLog, "reading the permanent-password state failed");
    co_return;
  }
  // Looked up after the wait, so the pointer is not held across it. A context without an FFI
  // object has no manager to show on, and the task ends quietly.
  FFI* global = ctx.registry().tryFind<FFI>(QString());
  if (global == nullptr) co_return;
  showPasswordDialog(global->dialogManager(), form.value(), std::move(notEmptyCallback));
}

}  // namespace

// Returns before anything is visible: the dialog appears when the spawned task has finished
// loading.
void setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback) {
  spawn(ctx, "setPasswordDialog", loadAndShowPasswordDialog(ctx, std::move(notEmptyCallback)));
}

}  // namespace ui
