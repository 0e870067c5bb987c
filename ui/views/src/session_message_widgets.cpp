/*
 * Turns a session's plain requests for message boxes, choice dialogs and loading indicators into
 * widgets shown by an OverlayDialogManager. The choice dialog is assembled here from its texts and
 * buttons, while the other two are handed to the free functions of the same name.
 */
#include "ui/views/session_message_widgets.hpp"

#include <QColor>
#include <QPushButton>

#include <utility>
#include <vector>

#include "ui/models/dialog_manager.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"

namespace ui {

void SessionMessageWidgets::msgBox(OverlayDialogManager& manager, const SessionMsgBoxRequest& request) {
  MsgBoxOptions options;
  options.onSubmit = request.onSubmit;
  options.reconnect = request.reconnect;
  options.reconnectTimeout = request.reconnectTimeout;
  ui::msgBox(request.sessionId, request.type, request.title, request.text, request.link, manager, std::move(options));
}

void SessionMessageWidgets::choiceDialog(OverlayDialogManager& manager, const SessionChoiceDialog& dialog) {
  WindowContext* c = &manager.windowContext();
  // The builder holds its own copy of the dialog and so does not depend on the caller's object.
  // The result is dropped because the outcome reaches the caller through the button and cancel
  // callbacks.
  static_cast<void>(manager.show<bool>(
      [c, dialog](const DialogControl<bool>& d) -> QObject* {
        std::vector<QWidget*> actions;
        for (const SessionDialogButton& b : dialog.buttons) {
          QPushButton* button = dialogButton(*c, b.label, b.onPressed, {.isOutline = b.outlined});
          // A given colour replaces the button's style with white text on that colour. HexRgb
          // leaves out the alpha, so 0xFF388E3C becomes #388e3c.
          if (b.background) {
            button->setStyleSheet(
                QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:4px;padding:6px 16px;}")
                    .arg(QColor::fromRgba(*b.background).name(QColor::HexRgb)));
          }
          actions.push_back(button);
        }
        CustomAlertDialog::Options o;
        o.content = msgboxContent(*c, dialog.type, dialog.title, dialog.text);
        o.actions = std::move(actions);
        o.onCancel = dialog.onCancel;
        return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(d.parent));
      },
      {.tag = dialog.tag}));
}

QString SessionMessageWidgets::showLoading(OverlayDialogManager& manager, const QString& text,
                                           std::function<void()> onCancel) {
  return ui::showLoading(manager, text, std::move(onCancel));
}

}  // namespace ui
