/*
 * Lets the user choose a colour in a modal with preset swatches above an embedded colour wheel,
 * and delivers the result as a future. Callers reach it through colorPicker(), which hands out a
 * registered picker or installs a default that opens this dialog. Swatches merely move the wheel,
 * so the wheel's current colour is the single source of the answer. Cancelling, a failed dialog
 * and an invalid colour all end as an empty optional.
 */
#include "ui/views/tag_color_dialog.hpp"

#include <QColorDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/palette.hpp"
#include "ui/views/dialog_frame.hpp"

namespace ui {
namespace {

// Keeps a reference to the window context it was made for and looks up the FFI object at each
// pick, so it can be created before that object is registered.
class DialogColorPicker final : public ColorPicker {
 public:
  explicit DialogColorPicker(WindowContext& ctx) : ctx_(ctx) {}
  bridge::Future<std::optional<QColor>> pick(const QColor& current) override {
    FFI* global = ctx_.registry().tryFind<FFI>(QString());
    // With no dialog manager to show anything, the future is already complete and empty, which
    // callers see as a cancelled pick.
    if (global == nullptr) return bridge::Future<std::optional<QColor>>::ready(std::optional<QColor>());
    return showTagColorDialog(global->dialogManager(), current);
  }

 private:
  WindowContext& ctx_;
};

QLabel* sectionLabel(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

ColorPicker& colorPicker(WindowContext& ctx) {
  // The lookup comes first, so a picker registered earlier takes the place of the default.
  // Otherwise the default is stored, and later calls find that same one.
  if (auto* picker = ctx.registry().tryFind<ColorPicker>(QString())) return *picker;
  return ctx.registry().putPermanent<ColorPicker>(QString(), std::make_shared<DialogColorPicker>(ctx));
}

bridge::Future<std::optional<QColor>> showTagColorDialog(OverlayDialogManager& manager, const QColor& current) {
  WindowContext* ctx = &manager.windowContext();
  // Shared, because the completion handler settles the promise after this function has returned.
  auto answer = std::make_shared<bridge::Promise<std::optional<QColor>>>();
  auto future = answer->future();
  manager
      .show<QColor>([ctx, current](const DialogControl<QColor>& d) -> QObject* {
        auto close = d.close;
        auto* dialog = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        dialog->setObjectName(QStringLiteral("tagColorDialog"));
        auto* content = new QWidget(dialog);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(sectionLabel(translate(*ctx, QStringLiteral("Primary Color")), "primaryColorLabel", content));
        auto* swatches = new QWidget(content);
        swatches->setObjectName(QStringLiteral("primarySwatches"));
        auto* grid = new QGridLayout(swatches);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(6);
        column->addWidget(swatches);
        column->addWidget(sectionLabel(translate(*ctx, QStringLiteral("HSV Color")), "hsvColorLabel", content));
        auto* wheel = new QColorDialog(current, content);
        wheel->setObjectName(QStringLiteral("hsvColorPicker"));
        // The surrounding frame supplies OK and Cancel, and a native dialog could not be embedded
        // as a child widget.
        wheel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
        // QColorDialog is a top-level window by default; this flag makes it an ordinary child that
        // the column can lay out.
        wheel->setWindowFlags(Qt::Widget);
        column->addWidget(wheel);
        int index = 0;
        for (uint32_t argb : palette::primaries) {
          auto* swatch = new QToolButton(swatches);
          swatch->setObjectName(QStringLiteral("swatch"));
          swatch->setFixedSize(28, 28);
          const QColor colour = QColor::fromRgba(argb);
          swatch->setToolTip(colour.name());
          swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 14px; border: none; }")
                                    .arg(colour.name()));
          // The guarded pointer becomes null if the wheel is destroyed first, so a late click does
          // nothing.
          QPointer<QColorDialog> target(wheel);
          QObject::connect(swatch, &QToolButton::clicked, swatch, [target, colour] {
            if (target) target->setCurrentColor(colour);
          });
          // Fills rows of ten from the left: index 12 lands in row 1, column 2.
          grid->addWidget(swatch, index / 10, index % 10);
          ++index;
        }
        QPointer<QColorDialog> picked(wheel);
        // If the wheel is gone, an invalid colour is passed on, and the completion handler below
        // turns it into an empty answer.
        auto ok = [close, picked] { close(picked ? picked->currentColor() : QColor()); };
        auto cancel = [close] { close(std::nullopt); };
        QPushButton* cancelButton = dialogButton(*ctx, QStringLiteral("Cancel"), cancel, {.isOutline = true}, dialog);
        cancelButton->setObjectName(QStringLiteral("tagColorCancel"));
        QPushButton* okButton = dialogButton(*ctx, QStringLiteral("OK"), ok, {}, dialog);
        okButton->setObjectName(QStringLiteral("tagColorOk"));
        CustomAlertDialog::Options o;
        o.content = content;
        o.actions = {cancelButton, okButton};
        // Submit and cancel from the frame share the closures of the buttons, so both routes close
        // with the same value.
        o.onSubmit = ok;
        o.onCancel = cancel;
        o.maxContentWidth = 560;
        dialog->build(std::move(o));
        return dialog;
      })
      .then([answer](bridge::Outcome<std::optional<QColor>> r) {
        std::optional<QColor> colour;
        // The checks go from outside in: the dialog succeeded, it returned a value, and that value
        // is a valid colour. The promise is settled either way, so a waiting caller is not left
        // hanging.
        if (r && r.value() && r.value()->isValid()) colour = *r.value();
        answer->settle(colour);
      });
  return future;
}

}  // namespace ui
