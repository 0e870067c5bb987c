/*
 * Builds two small dialogs, one that renames and one that confirms a deletion, each callable with
 * a dialog manager or with the FFI object that provides one. What must outlast a single widget
 * sits in shared pointers captured by the view builder and the button callbacks. The two finish in
 * opposite orders: renaming closes the dialog and then calls back, while deleting keeps it open
 * until the awaited task is over. Standard exceptions from the caller's functions are logged and
 * go no further.
 */
#include "ui/views/peer_dialogs.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <memory>

#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/file_manager_page.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPeerDialogLog{"ui::views"};
const QColor kDeleteRed(0xFF, 0x57, 0x22);
const QColor kErrorRed(0xD3, 0x2F, 0x2F);

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // names and titles come from peers and users
  return label;
}

// A label drawn on one line, cut off with an ellipsis; `text()` keeps the
// whole text.
class ElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;
  // A minimum width of 0 lets the layout make the label narrower than its text; QLabel's own hint
  // would hold the row open for the whole line.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // Replaces QLabel's drawing and cuts the text anew at each paint, so the ellipsis follows the
  // current width.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
};

// An icon at the left of a 21-point title.
QWidget* iconTitle(const QString& asset, const QColor& colour, QLabel* text, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("peerDialogTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* icon = new QLabel(row);
  icon->setObjectName(QStringLiteral("peerDialogIcon"));
  icon->setPixmap(fileManagerIcon(asset, 28, colour));
  layout->addWidget(icon);
  // Both dialogs hand over a label without a parent; from here the row owns and deletes it.
  text->setParent(row);
  QFont f = text->font();
  f.setPointSizeF(21);
  text->setFont(f);
  layout->addWidget(text, 1);
  return row;
}

// What the rename dialog keeps apart from its widgets: the text as typed so far, the last refusal,
// and the caller's functions, of which any may be empty.
struct RenameState {
  QString text;
  QString error;
  std::function<void(const QString&)> onSubmit;
  RenameValidator validator;
  std::function<void()> onCancel;
};

}  // namespace

// The validator returns nullopt to accept a text, or the message to show when it refuses. Without
// a validator any text is accepted, an empty one included.
void renameDialog(OverlayDialogManager& manager, const QString& oldName, std::function<void(const QString&)> onSubmit,
                  RenameValidator validator, std::function<void()> onCancel) {
  WindowContext* ctx = &manager.windowContext();
  auto state = std::make_shared<RenameState>(
      RenameState{oldName, QString(), std::move(onSubmit), std::move(validator), std::move(onCancel)});
  static_cast<void>(manager.show<bool>([ctx, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("renameDialog"));
    auto* content = new QWidget(dialog);
    content->setMinimumWidth(300);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(plainLabel(translate(*ctx, QStringLiteral("Name")), "renameNameLabel", content));
    auto* field = new QLineEdit(state->text, content);
    field->setObjectName(QStringLiteral("renameField"));
    column->addWidget(field);
    auto* errorText = plainLabel(state->error, "renameError", content);
    errorText->setWordWrap(true);
    QPalette red = errorText->palette();
    red.setColor(QPalette::WindowText, kErrorRed);
    errorText->setPalette(red);
    // Hidden while there is no error, so the column leaves no gap under the field.
    errorText->setVisible(!state->error.isEmpty());
    column->addWidget(errorText);
    // Copies each change into the state, so submit reads the text from there and does not need the
    // field.
    QObject::connect(field, &QLineEdit::textChanged, field, [state](const QString& t) { state->text = t; });
    QPointer<QLabel> errorView(errorText);
    auto submit = [state, close, errorView] {
      if (state->validator) {
        std::optional<QString> error;
        try {
          error = state->validator(state->text);
        } catch (const std::exception& e) {
          // A validator that throws counts as neither yes nor no: the dialog stays open, the error
          // label is left as it was and nothing is submitted.
          ZLOG_DEBUG(kPeerDialogLog, "rename validator failed: {}", e.what());
          return;
        }
        if (error) {
          // A refusal keeps the dialog and the typed text, so the user can correct the name and
          // press OK again.
          state->error = *error;
          if (errorView) {
            errorView->setText(*error);
            errorView->setVisible(true);
          }
          return;
        }
      }
      state->error.clear();
      // Closed before the callback runs, so a callback that throws, or opens a dialog of its own,
      // does not leave this one on the screen.
      close(true);
      if (!state->onSubmit) return;
      try {
        // Blanks at both ends are cut: " office pc " arrives as "office pc".
        state->onSubmit(state->text.trimmed());
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kPeerDialogLog, "rename failed: {}", e.what());
      }
    };
    auto cancel = [state, close] {
      // The same order as in submit: close first, then tell the caller.
      close(std::nullopt);
      if (!state->onCancel) return;
      try {
        state->onCancel();
      } catch (const std::exception& e) {
        ZLOG_DEBUG(kPeerDialogLog, "rename cancel failed: {}", e.what());
      }
    };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("renameCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog);
    okButton->setObjectName(QStringLiteral("renameOk"));
    CustomAlertDialog::Options o;
    // The icon takes the dialog's text colour as it is when the view is built, so it suits a light
    // or a dark palette.
    o.title = iconTitle(QStringLiteral("assets/edit.svg"), dialog->palette().color(QPalette::WindowText),
                        plainLabel(translate(*ctx, QStringLiteral("Rename")), "renameTitle", nullptr), dialog);
    o.content = content;
    o.actions = {cancelButton, okButton};
    o.onSubmit = submit;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    // Focus goes to the name field after build(), so typing works without a click.
    field->setFocus();
    return dialog;
  }));
}

void renameDialog(FFI& global, const QString& oldName, std::function<void(const QString&)> onSubmit,
                  RenameValidator validator, std::function<void()> onCancel) {
  renameDialog(global.dialogManager(), oldName, std::move(onSubmit), std::move(validator), std::move(onCancel));
}

namespace {

// Both functions are taken by value: the coroutine may resume after the button's callback has
// returned, and references to its arguments could then be dangling.
Task<void> runDeleteSubmit(std::function<Task<void>()> onSubmit, std::function<void(std::optional<bool>)> close) {
  try {
    co_await onSubmit();
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kPeerDialogLog, "delete failed: {}", e.what());
  }
  // Placed after the try block, so the dialog closes whether the deletion succeeded or threw; a
  // failure shows in the log only.
  close(true);
}

}  // namespace

void deleteConfirmDialog(OverlayDialogManager& manager, std::function<Task<void>()> onSubmit, const QString& title) {
  WindowContext* ctx = &manager.windowContext();
  // Set by the first OK and never cleared, because each path after it ends in closing. A second
  // click or Enter therefore cannot start the deletion twice.
  auto busy = std::make_shared<bool>(false);
  auto submitAction = std::make_shared<std::function<Task<void>()>>(std::move(onSubmit));
  static_cast<void>(manager.show<bool>([ctx, busy, submitAction, title](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("deleteConfirmDialog"));
    auto ok = [ctx, busy, submitAction, close] {
      if (*busy) return;
      *busy = true;
      // With no function to run, OK just closes the dialog.
      if (!*submitAction) {
        close(true);
        return;
      }
      // The task goes to the window's task scope and gets its own copy of the function. OK returns
      // at once, and the dialog closes when the task ends.
      spawn(ctx->tasks(), "deleteConfirmDialog", runDeleteSubmit(*submitAction, close));
    };
    auto cancel = [close] { close(std::nullopt); };
    QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
    cancelButton->setObjectName(QStringLiteral("deleteCancel"));
    QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
    okButton->setObjectName(QStringLiteral("deleteOk"));
    auto* text = new ElidedLabel(title);
    text->setObjectName(QStringLiteral("deleteTitle"));
    // With this cap and the label's minimum width of 0, a long title is cut with an ellipsis
    // instead of widening the dialog.
    text->setMaximumWidth(440);
    text->setTextFormat(Qt::PlainText);
    CustomAlertDialog::Options o;
    // No content is set: the title carries the whole question.
    o.title = iconTitle(QStringLiteral("assets/trash.svg"), kDeleteRed, text, dialog);
    o.actions = {cancelButton, okButton};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  }));
}

// Shows on the manager of `global`, which must be alive for the call.
void deleteConfirmDialog(FFI& global, std::function<Task<void>()> onSubmit, const QString& title) {
  deleteConfirmDialog(global.dialogManager(), std::move(onSubmit), title);
}

}  // namespace ui
