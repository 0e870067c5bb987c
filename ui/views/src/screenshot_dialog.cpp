/*
 * Turns a screenshot result into something the user can act on: an error box when the result
 * carries a message, otherwise a dialog whose three buttons each lead to an action string sent to
 * the core. Copy and Cancel send theirs at once and then close the dialog. Save as closes the
 * dialog first, asks for a path on a later turn of the event loop, and sends a save or a discard
 * once the picker answers. Those later steps can outlive the manager, so they hold a weak lifetime
 * token beside the raw pointer and test it first.
 */
#include "ui/views/screenshot_dialog.hpp"

#include <QCoreApplication>
#include <QPushButton>

#include <memory>

#include "app/host_services.hpp"
#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/screenshot_result.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kScreenshotDialogLog{"ui::views"};

// Tells the core what to do with the picture; a failed call is a debug
// line. `onError` gets the core's error text when it is not empty.
void handleScreenshotAction(bridge::Bridge& bridge, const bridge::SessionId& sessionId, const QString& action,
                            std::function<void(const QString&)> onError = {}) {
  // The continuation keeps its own copy of onError, since it may run after this function has
  // returned.
  bridge.sessionHandleScreenshot(sessionId, action).then([onError](bridge::Outcome<QString> r) {
    if (!r) {
      ZLOG_DEBUG(kScreenshotDialogLog, "session_handle_screenshot: {}", r.error().toString().toStdString());
      return;
    }
    // A call that succeeds can still carry an error text: an empty string means the action worked.
    // Without onError the text is dropped.
    if (!r.value().isEmpty() && onError) onError(r.value());
  });
}

void screenshotErrorBox(OverlayDialogManager& manager, const bridge::SessionId& sessionId, const QString& type,
                        const QString& text) {
  msgBox(sessionId, type, QString::fromLatin1(kScreenshotTitle), text, QString(), manager);
}

// "Save as...": the system's save dialog on the next turn of the loop, then
// the core saves the picture there (or discards it when none was chosen).
void saveScreenshotAs(OverlayDialogManager& manager, bridge::Bridge& bridge, const bridge::SessionId& sessionId) {
  WindowContext& ctx = manager.windowContext();
  auto* picker = ctx.registry().tryFind<app::FilePicker>(QString());
  const QString title = translate(ctx, QStringLiteral("Save as")) + QStringLiteral("...");
  const QString name = screenshotFileName(ctx.clock().wallMs());
  OverlayDialogManager* mgr = &manager;
  // The picker answers at a time of the user's choosing, so the manager may be gone by then. The
  // token expires with it, and an expired token also means that no action is sent.
  std::weak_ptr<bool> alive = manager.lifetime();
  bridge::Bridge* b = &bridge;
  auto done = [mgr, alive, b, sessionId](std::optional<QString> path) {
    if (alive.expired()) return;
    if (!path) {
      handleScreenshotAction(*b, sessionId, QString::fromLatin1(kScreenshotDiscardAction));
      return;
    }
    // The core's reply is a second wait after the picker's, so the token is tested again before
    // the manager is used for the error box.
    handleScreenshotAction(*b, sessionId, screenshotSaveAction(*path), [mgr, alive, sessionId](const QString& error) {
      if (!alive.expired()) screenshotErrorBox(*mgr, sessionId, QString::fromLatin1(kScreenshotErrorType), error);
    });
  };
  if (picker == nullptr) {
    // No way to ask for a file: the picture is discarded as if none was
    // chosen.
    ZLOG_DEBUG(kScreenshotDialogLog, "no file picker: screenshot discarded");
    done(std::nullopt);
    return;
  }
  picker->saveFileOfTypes(title, name, {QStringLiteral("png")}, std::move(done));
}

}  // namespace

void showScreenshotResult(OverlayDialogManager& manager, bridge::Bridge& bridge, const bridge::SessionId& sessionId,
                          const QString& msg) {
  if (!msg.isEmpty()) {
    screenshotErrorBox(manager, sessionId, QString::fromLatin1(kScreenshotDialogType), msg);
    return;
  }
  // Closes whatever is open, so a second result replaces the first dialog instead of stacking on
  // it.
  manager.dismissAll();
  WindowContext* ctx = &manager.windowContext();
  OverlayDialogManager* mgr = &manager;
  std::weak_ptr<bool> alive = manager.lifetime();
  bridge::Bridge* b = &bridge;
  const QString type = QString::fromLatin1(kScreenshotDialogType);
  const QString title = QString::fromLatin1(kScreenshotTitle);
  // The title appears twice, giving for example "custom-nook-nocancel-hasclose-Take
  // screenshot-Take screenshot".
  const QString tag = type + QLatin1Char('-') + title + QLatin1Char('-') + title;
  static_cast<void>(manager.show<bool>(
      [ctx, mgr, alive, b, sessionId, type, title](const DialogControl<bool>& d) -> QObject* {
        auto saveAs = [mgr, alive, b, sessionId] {
          mgr->dismissAll();
          // The save dialog opens once this dialog is gone.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [mgr, alive, b, sessionId] {
                // The manager may go between the click and this turn, so the token is tested
                // before the pointer is used.
                if (!alive.expired()) saveScreenshotAs(*mgr, *b, sessionId);
              },
              Qt::QueuedConnection);
        };
        auto copy = [mgr, b, sessionId] {
          // No onError is passed here, so an error text from the core is not shown for a copy.
          handleScreenshotAction(*b, sessionId, QString::fromLatin1(kScreenshotCopyAction));
          mgr->dismissAll();
        };
        auto discard = [mgr, b, sessionId] {
          handleScreenshotAction(*b, sessionId, QString::fromLatin1(kScreenshotDiscardAction));
          mgr->dismissAll();
        };
        QPushButton* save = dialogButton(*ctx, QStringLiteral("Save as"), saveAs);
        // The dots are added after translation, so the lookup key stays "Save as".
        save->setText(translate(*ctx, QStringLiteral("Save as")) + QStringLiteral("..."));
        CustomAlertDialog::Options o;
        o.content = msgboxContent(*ctx, type, title, QStringLiteral("screenshot-action-tip"));
        o.actions = {save, dialogButton(*ctx, QStringLiteral("Copy to clipboard"), copy),
                     dialogButton(*ctx, QStringLiteral("Cancel"), discard)};
        return new CustomAlertDialog(std::move(o), qobject_cast<QWidget*>(d.parent));
      },
      {.tag = tag}));
}

}  // namespace ui
