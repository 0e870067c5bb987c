/*
 * Builds the overwrite, delete and rename dialogs of a file transfer and turns their buttons and
 * keys into answers. Each public method hands the manager a builder lambda, which lays out the
 * content, wires the buttons and the submit and cancel callbacks to the same close function, and
 * passes it all to CustomAlertDialog. The two questions return a future with the answer, while the
 * rename reports through callbacks in its request. State that must outlast one run of a builder,
 * such as the tick, the rename request and its error, sits in shared pointers.
 */
#include "ui/views/file_transfer_dialogs.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

const QColor kFileDialogWarningColor(0xD7, 0x19, 0x20);

// The object name set here is how the tests find a label. Word wrap keeps long text from widening
// the dialog.
QLabel* fileDialogPlainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);  // peer paths are never markup
  label->setWordWrap(true);
  return label;
}

// The red warning sign of the title, drawn as the interface's other
// warning dialogs draw theirs: a red triangle with a white bar and dot.
QLabel* fileDialogWarningSign(QWidget* parent) {
  // 56 device pixels at ratio 2 make 28 by 28 logical units, the fixed size of the label below.
  // The drawing coordinates are in those units, so the triangle's base runs from x 1 to 27.
  QPixmap pm(56, 56);
  pm.setDevicePixelRatio(2);
  // A new pixmap holds undefined pixels, so it is cleared before anything is drawn.
  pm.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the pixmap is handed to the label.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(14, 2);
    triangle.lineTo(27, 25);
    triangle.lineTo(1, 25);
    triangle.closeSubpath();
    p.fillPath(triangle, kFileDialogWarningColor);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14, 10), QPointF(14, 17));
    // With a round cap, a single point comes out as a dot as wide as the pen, 2.4 units.
    p.drawPoint(QPointF(14, 21.5));
  }
  auto* sign = new QLabel(parent);
  sign->setObjectName(QStringLiteral("fileDialogWarningSign"));
  sign->setPixmap(pm);
  sign->setFixedSize(28, 28);
  return sign;
}

// A red warning sign followed by the (already translated) title.
QWidget* fileDialogWarningTitle(const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("fileDialogTitle"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(fileDialogWarningSign(row));
  auto* text = fileDialogPlainLabel(title, "fileDialogTitleText", row);
  QFont f = text->font();
  f.setPointSizeF(21);
  text->setFont(f);
  // The stretch gives the text all the width left beside the sign.
  layout->addWidget(text, 1);
  return row;
}

// The line signs of the dialog buttons.
enum class FileDialogSign { close, done, next };

// 32 device pixels at ratio 2 give a 16 by 16 icon, matching the icon size set in
// fileDialogButton. Close and done are strokes only; next also sets a brush, so its triangle is
// filled.
QIcon fileDialogSignIcon(FileDialogSign sign, const QColor& colour) {
  QPixmap pm(32, 32);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (sign) {
      case FileDialogSign::close:
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
      case FileDialogSign::done:
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}));
        break;
      case FileDialogSign::next:
        // A forward triangle against a bar: go on to the next file.
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(10, 8), QPointF(4, 12)}));
        p.drawLine(QPointF(12.5, 4), QPointF(12.5, 12));
        break;
    }
  }
  return QIcon(pm);
}

// A dialog button with its sign in the colour of its label.
QPushButton* fileDialogButton(WindowContext& ctx, const QString& text, std::function<void()> onPressed, bool outline,
                              FileDialogSign sign, QWidget* parent) {
  QPushButton* button = dialogButton(ctx, text, std::move(onPressed), {.isOutline = outline}, parent);
  // An outlined button lends its own palette colour to the sign, so the button has to exist before
  // the icon is drawn; a filled one uses white.
  const QColor colour = outline ? button->palette().color(QPalette::WindowText) : QColor(Qt::white);
  button->setIcon(fileDialogSignIcon(sign, colour));
  button->setIconSize(QSize(16, 16));
  return button;
}

// The tick lives in state, outside the widget, so another run of the builder would show the last
// choice and not the question's first value. The callback fires at each toggle, not on closing, so
// cancelling the dialog does not take the choice back.
QCheckBox* fileDialogApplyToAll(WindowContext& ctx, const std::shared_ptr<bool>& state,
                                const std::function<void(bool)>& setApplyToAll, QWidget* parent) {
  auto* box = new QCheckBox(translate(ctx, QStringLiteral("Do this for all conflicts")), parent);
  box->setObjectName(QStringLiteral("applyToAllBox"));
  // Set before the signal is connected, so the starting value is not reported as a change.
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

// Answers true for OK, false for Cancel and an empty optional for Skip, so a caller must tell
// false from no value.
bridge::Future<std::optional<bool>> QtFileTransferDialogs::overwriteQuestion(OverlayDialogManager& manager,
                                                                             const FileOverwriteQuestion& question) {
  // The builder keeps this raw pointer, so the window context must outlive it.
  WindowContext* ctx = &manager.windowContext();
  auto state = std::make_shared<bool>(question.applyToAll);
  // The question is copied into the builder, because the caller's reference need not last until
  // the builder runs.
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
    // Takes up the spare height when the texts need less than the content's minimum of 100,
    // keeping them at the top.
    column->addStretch(1);
    // Shared by the OK button and the submit callback, so the key and the button cannot give
    // different answers; cancel is shared in the same way.
    auto ok = [close] { close(true); };
    auto cancel = [close] { close(false); };
    CustomAlertDialog::Options o;
    o.title = fileDialogWarningTitle(question.title, dialog);
    o.content = content;
    o.actions = {fileDialogButton(*ctx, QStringLiteral("Cancel"), cancel, true, FileDialogSign::close, dialog),
                 fileDialogButton(*ctx, QStringLiteral("Skip"), [close] { close(std::nullopt); }, true,
                                  FileDialogSign::next, dialog),
                 fileDialogButton(*ctx, QStringLiteral("OK"), ok, false, FileDialogSign::done, dialog)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  });
}

// Built like overwriteQuestion but without Skip, so its buttons and keys answer only true or
// false.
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
    // Starting from the label's own palette keeps its other colours; only the text role turns red.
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
    o.actions = {fileDialogButton(*ctx, QStringLiteral("Cancel"), cancel, true, FileDialogSign::close, dialog),
                 fileDialogButton(*ctx, QStringLiteral("OK"), ok, false, FileDialogSign::done, dialog)};
    o.onSubmit = ok;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    return dialog;
  });
}

// The future is dropped, because the result reaches the caller through request.submit. After OK
// the dialog stays open until that callback invokes the close function it is given, so a rejected
// name can be corrected in place. Cancel closes without calling submit.
void QtFileTransferDialogs::renameDialog(OverlayDialogManager& manager, FileRenameRequest request) {
  WindowContext* ctx = &manager.windowContext();
  // Held in shared storage so that the builder and the submit lambda, however often they are
  // copied, use one request.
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
    // Ties the content's minimum size to the layout, so it can grow when the hidden error label is
    // shown.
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
    // textEdited fires for the user's typing but not for setText, so only a real edit drops the
    // error. The label is the context object, so the connection ends with it.
    QObject::connect(field, &QLineEdit::textEdited, errorText, [error, errorText] {
      error->clear();
      errorText->clear();
      errorText->hide();
    });
    // The dialog may be gone by the time an error comes back.
    QPointer<QLabel> errorView(errorText);
    // Stores the text first, then touches the label only if it still exists; an empty text hides
    // it.
    auto setError = [error, errorView](const QString& text) {
      *error = text;
      if (!errorView) return;
      errorView->setText(text);
      errorView->setVisible(!text.isEmpty());
    };
    // Unlike the guarded error label, field is a plain pointer, so this may run only while the
    // dialog is alive. Without a submit callback OK does nothing.
    auto submit = [req, field, setError, close] {
      if (req->submit) req->submit(field->text(), setError, [close] { close(true); });
    };
    auto cancel = [close] { close(std::nullopt); };
    CustomAlertDialog::Options o;
    o.content = content;
    o.actions = {fileDialogButton(*ctx, QStringLiteral("Cancel"), cancel, true, FileDialogSign::close, dialog),
                 fileDialogButton(*ctx, QStringLiteral("OK"), submit, false, FileDialogSign::done, dialog)};
    o.onSubmit = submit;
    o.onCancel = cancel;
    dialog->build(std::move(o));
    // With the old name selected, the first key typed replaces it.
    field->selectAll();
    field->setFocus();
    return dialog;
  }));
}

}  // namespace ui
