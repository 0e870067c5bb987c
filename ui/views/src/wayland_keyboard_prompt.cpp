/*
 * Shows the keyboard consent prompt as a dialog of the given manager and wires its controls to a
 * shared WaylandKeyboardPrompt. Input flows one way, from the buttons, the box and the submit and
 * cancel callbacks into the prompt, which decides what happens. The prompt answers through two
 * channels set up here: closeDialog ends the dialog, and its changed signal switches the controls
 * on or off. When the dialog has ended, the continuation reports that back through onDialogClosed.
 */
#include "ui/views/wayland_keyboard_prompt.hpp"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/remote_toolbar/control_actions.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"

namespace ui {

void showWaylandKeyboardPromptView(OverlayDialogManager& manager,
                                   std::shared_ptr<WaylandKeyboardPrompt> prompt) {
  WindowContext* ctx = &manager.windowContext();
  // Mask clicks and back are switched off in the options below, so a stray click cannot end the
  // dialog behind the prompt's back.
  auto shown = manager.show<bool>(
      [ctx, prompt](const DialogControl<bool>& d) -> QObject* {
        auto close = d.close;
        // Closes without a value. The continuation below ignores the outcome, so the bool result
        // carries no decision; the choice lives in the prompt.
        prompt->closeDialog = [close] { close(std::nullopt); };
        auto* frame = new CustomAlertDialog(qobject_cast<QWidget*>(d.parent));
        auto* content = new QWidget(frame);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(msgboxContent(*ctx, QString(), QString::fromLatin1(WaylandKeyboardPrompt::kTitle),
                                        QString::fromLatin1(WaylandKeyboardPrompt::kText), content));
        auto* why =
            new QPushButton(translate(*ctx, QString::fromLatin1(WaylandKeyboardPrompt::kWhyLabel)), content);
        why->setObjectName(QStringLiteral("waylandKeyboardWhy"));
        why->setFlat(true);
        why->setCursor(Qt::PointingHandCursor);
        QFont underlined = why->font();
        underlined.setUnderline(true);
        why->setFont(underlined);
        why->setStyleSheet(
            QStringLiteral("QPushButton { color: #0071FF; border: none; text-align: left; padding: 0; }"));
        QObject::connect(why, &QPushButton::clicked, why, [prompt] { prompt->openIssueUrl(); });
        column->addWidget(why, 0, Qt::AlignLeft);
        auto* remember = new QCheckBox(
            translate(*ctx, QString::fromLatin1(WaylandKeyboardPrompt::kRememberLabel)), content);
        remember->setObjectName(QStringLiteral("waylandKeyboardRemember"));
        // Set before toggled is connected, so loading the stored state does not call
        // setRememberChoice.
        remember->setChecked(prompt->rememberChoice());
        QObject::connect(remember, &QCheckBox::toggled, remember,
                         [prompt](bool on) { prompt->setRememberChoice(on); });
        column->addWidget(remember, 0, Qt::AlignLeft);

        QPushButton* cancel = dialogButton(
            *ctx, QStringLiteral("Cancel"), [prompt] { prompt->cancel(); }, {.isOutline = true}, frame);
        QPushButton* ok = dialogButton(
            *ctx, QStringLiteral("OK"), [prompt] { prompt->enableAndContinue(); }, {}, frame);
        CustomAlertDialog::Options o;
        o.content = content;
        o.actions = {cancel, ok};
        // Nothing here ties these two callbacks to the enabled state of the buttons, so the prompt
        // itself must ignore them while it is sending.
        o.onSubmit = [prompt] { prompt->enableAndContinue(); };
        o.onCancel = [prompt] { prompt->cancel(); };
        o.maxContentWidth = WaylandKeyboardPrompt::kMaxWidth;
        frame->build(std::move(o));

        // While the sending runs, nothing of the prompt takes input.
        auto follow = [prompt, why, remember, cancel, ok] {
          const bool enabled = prompt->controlsEnabled();
          for (QWidget* control : {static_cast<QWidget*>(why), static_cast<QWidget*>(remember),
                                   static_cast<QWidget*>(cancel), static_cast<QWidget*>(ok)}) {
            control->setEnabled(enabled);
          }
        };
        // The copy in the destroyed handler keeps the subscription object alive after this builder
        // returns.
        auto subscription = std::make_shared<Subscription>(prompt->changed.listen(follow));
        // The subscription goes with the frame.
        QObject::connect(frame, &QObject::destroyed, [subscription] { subscription->reset(); });
        // Sets the starting state at once instead of waiting for the first change.
        follow();
        return frame;
      },
      {.clickMaskDismiss = false, .backDismiss = false});
  // Held weakly, so waiting for the dialog to end does not by itself keep the prompt alive.
  std::weak_ptr<WaylandKeyboardPrompt> weak = prompt;
  shown.then([weak](bridge::Outcome<std::optional<bool>>) {
    if (auto p = weak.lock()) p->onDialogClosed();
  });
}

}  // namespace ui
