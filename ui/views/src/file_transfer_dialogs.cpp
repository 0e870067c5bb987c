#include "ui/views/file_transfer_dialogs.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

const QColor kFileDialogWarningColor(0xD7, 0x19, 0x20);

QLabel* fileDialogPlainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // peer paths are never markup
  label->setWordWrap(true);
  return label;
}

// A red warning sign followed by the (already translated) title.
QWidget* fileDialogWarningTitle(const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("fileDialogTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* sign = new QLabel(QString(QChar(0x26A0)), row);
  sign->setObjectName(QStringLiteral("fileDialogWarningSign"));
  QPalette p = sign->palette();
  p.setColor(QPalette::WindowText, kFileDialogWarningColor);
  sign->setPalette(p);
  QFont signFont = sign->font();
  signFont.setPointSizeF(21);
  sign->setFont(signFont);
  layout->addWidget(sign);
  auto* text = fileDialogPlainLabel(title, "fileDialogTitleText", row);
  QFont f = text->font();
  f.setPointSizeF(21);
  text->setFont(f);
  layout->addWidget(text, 1);
  return row;
}

QCheckBox* fileDialogApplyToAll(WindowContext& ctx, const std::shared_ptr<bool>& state,
                                const std::function<void(bool)>& setApplyToAll, QWidget* parent) {
  auto* box = new QCheckBox(translate(ctx, QStringLiteral("Do this for all conflicts")), parent);
  box->setObjectName(QStringLiteral("applyToAllBox"));
  box->setChecked(*state);
  QObject::connect(box, &QCheckBox::toggled, box, [state, setApplyToAll](bool on) {
    *state = on;
    if (setApplyToAll) setApplyToAll(on);
  });
  return box;
}

QWidget* fileDialogContent(const char* name, QWidget* parent) {
  auto* content = new QWidget(parent);
  content->setObjectName(QString::fromLatin1(name));
  content->setFixedWidth(400);
  content->setMinimumHeight(100);
  return content;
}

}  // namespace

bridge::Future<std::optional<bool>> QtFileTransferDialogs::overwriteQuestion(OverlayDialogManager& manager,
                                                                             const FileOverwriteQuestion& question) {
  WindowContext* ctx = &manager.windowContext();
  auto state = std::make_shared<bool>(question.applyToAll);
  return manager.show<bool>([ctx, question, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("overwriteDialog"));
    QWidget* content = fileDialogContent("overwriteContent", dialog);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* ask = fileDialogPlainLabel(translate(*ctx, QStringLiteral("This file exists, skip or overwrite this file?")),
                                     "overwriteAsk", content);
    QFont bold = ask->font();
    bold.setBold(true);
    ask->setFont(bold);
    column->addWidget(ask);
    column->addWidget(fileDialogPlainLabel(question.content, "overwritePath", content));
    if (question.isIdentical) {
      column->addSpacing(6);
      auto* tip = fileDialogPlainLabel(translate(*ctx, QStringLiteral("identical_file_tip")), "identicalTip", content);
      QFont medium = tip->font();
      medium.setWeight(QFont::Medium);
      tip->setFont(medium);
      column->addWidget(tip);
    }
    if (question.showCheckbox) column->addWidget(fileDialogApplyToAll(*ctx, state, question.setApplyToAll, content));
    column->addStretch(1);
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    CustomAlertDialog::Options o;
    o.title = fileDialogWarningTitle(question.title, dialog);
    o.content = content;
    o.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog),
                 dialogButton(*ctx, QStringLiteral("Skip"), [close] { close(std::nullopt); }, {.isOutline = true}, dialog),
                 dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  });
}

bridge::Future<std::optional<bool>> QtFileTransferDialogs::deleteQuestion(OverlayDialogManager& manager,
                                                                          const FileDeleteQuestion& question) {
  WindowContext* ctx = &manager.windowContext();
  auto state = std::make_shared<bool>(question.applyToAll);
  return manager.show<bool>([ctx, question, state](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("deleteDialog"));
    QWidget* content = fileDialogContent("deleteContent", dialog);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fileDialogPlainLabel(question.content, "deleteText", content));
    auto* warning =
        fileDialogPlainLabel(translate(*ctx, QStringLiteral("This is irreversible!")), "irreversibleText", content);
    QFont bold = warning->font();
    bold.setBold(true);
    warning->setFont(bold);
    QPalette red = warning->palette();
    red.setColor(QPalette::WindowText, kFileDialogWarningColor);
    warning->setPalette(red);
    column->addWidget(warning);
    if (question.showCheckbox) column->addWidget(fileDialogApplyToAll(*ctx, state, question.setApplyToAll, content));
    column->addStretch(1);
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    CustomAlertDialog::Options o;
    o.title = fileDialogWarningTitle(question.title, dialog);
    o.content = content;
    o.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog),
                 dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  });
}

void QtFileTransferDialogs::renameDialog(OverlayDialogManager& manager, FileRenameRequest request) {
  WindowContext* ctx = &manager.windowContext();
  auto req = std::make_shared<FileRenameRequest>(std::move(request));
  auto error = std::make_shared<QString>();
  static_cast<void>(manager.show<bool>([ctx, req, error](const DialogControl<bool>& d) -> QObject* {
    auto close = d.close;
    auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
    dialog->setObjectName(QStringLiteral("renameDialog"));
    auto* content = new QWidget(dialog);
    content->setObjectName(QStringLiteral("renameContent"));
    content->setMinimumWidth(400);
    content->setMaximumWidth(500);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    column->addWidget(fileDialogPlainLabel(req->label, "renameLabel", content));
    auto* field = new QLineEdit(req->initialName, content);
    field->setObjectName(QStringLiteral("renameField"));
    field->setMinimumHeight(field->sizeHint().height() + 8);
    column->addWidget(field);
    auto* errorText = fileDialogPlainLabel(*error, "renameError", content);
    QPalette red = errorText->palette();
    red.setColor(QPalette::WindowText, kFileDialogWarningColor);
    errorText->setPalette(red);
    errorText->setVisible(!error->isEmpty());
    column->addWidget(errorText);
    QObject::connect(field, &QLineEdit::textEdited, errorText, [error, errorText] {
      error->clear();
      errorText->clear();
      errorText->hide();
    });
    // The dialog may be gone by the time an error comes back.
    QPointer<QLabel> errorView(errorText);
    auto setError = [error, errorView](const QString& text) {
      *error = text;
      if (!errorView) return;
      errorView->setText(text);
      errorView->setVisible(!text.isEmpty());
    };
    auto submit = [req, field, setError, close] {
      if (req->submit) req->submit(field->text(), setError, [close] { close(true); });
    };
    auto cancel = [close] { close(std::nullopt); };
    CustomAlertDialog::Options o;
    o.content = content;
    o.actions = {dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog),
                 dialogButton(*ctx, QStringLiteral("OK"), submit, {}, dialog)};
    o.onSubmit = submit;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    field->selectAll();
    field->setFocus();
    return dialog;
  }));
}

}  // namespace ui
