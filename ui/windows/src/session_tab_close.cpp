/*
 * Asks the user what has to be asked before session tabs close, then closes them through the tab
 * controller. The two coroutines run on the window's task runner and are handed out as futures.
 * Both hold a raw controller pointer together with a weak flag, and look at the flag after each
 * wait before they touch the controller again.
 */
#include "ui/windows/session_tab_close.hpp"

#include <zyk_common/log.hpp>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/stubs/models.hpp"
#include "ui/windows/close_confirm.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSessionTabCloseLog{"ui::windows"};

// The entry is created on first use and kept in the registry, so later calls find the same
// dialogs.
SettingsDialogs& sessionTabSettingsDialogs(WindowContext& ctx) {
  if (auto* dialogs = ctx.registry().tryFind<SettingsDialogs>(QString())) return *dialogs;
  return ctx.registry().put<SettingsDialogs>(QString(), std::make_shared<SettingsDialogs>());
}

// True lets the window close and false keeps it. One tab gets the audit question, two or more get
// the confirm question, and an empty window closes without a question.
Task<std::optional<bool>> closeButton(WindowContext& ctx, std::weak_ptr<bool> alive,
                                      DesktopTabController* controller) {
  if (controller->length() == 1) {
    const QString key = controller->state().tabs.front().key;
    auto cancelled =
        co_await sessionTabSettingsDialogs(ctx).desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
    if (alive.expired()) co_return std::optional<bool>(true);
    // A dialog that could not be shown does not block the close: the error is logged and the tab
    // goes.
    if (!cancelled) {
      ZLOG_DEBUG(kSessionTabCloseLog, "Failed to show audit dialog: {}", cancelled.error().toString().toStdString());
    } else if (cancelled.value()) {
      co_return std::optional<bool>(false);
    }
  }
  if (controller->length() < 2) {
    controller->clear();
    co_return std::optional<bool>(true);
  }
  const auto confirm = mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-confirm-closing-tabs"));
  bool close = true;
  // An option that cannot be read counts as switched on, so the question is asked.
  if (!confirm || confirm.value()) {
    auto global = ctx.registry().share<FFI>(QString());
    if (!global) {
      ZLOG_DEBUG(kSessionTabCloseLog, "No window session object for the close question");
      co_return std::optional<bool>(false);
    }
    auto answer = co_await closeConfirmDialog(ctx, global->dialogManager());
    if (alive.expired()) co_return std::optional<bool>(false);
    // A failed dialog counts as a "no" and the tabs stay.
    close = answer && answer.value();
  }
  if (close) controller->clear();
  co_return std::optional<bool>(close);
}

Task<bool> auditThenClose(WindowContext& ctx, std::weak_ptr<bool> alive, DesktopTabController* controller,
                          QString key) {
  auto cancelled =
      co_await sessionTabSettingsDialogs(ctx).desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
  if (alive.expired()) co_return false;
  if (!cancelled) {
    ZLOG_DEBUG(kSessionTabCloseLog, "Failed to show audit dialog: {}", cancelled.error().toString().toStdString());
  } else if (cancelled.value()) {
    co_return false;
  }
  // The tab can disappear while the dialog is open. False then reports that this call closed
  // nothing.
  if (controller->indexOf(key) < 0) co_return false;
  controller->closeBy(key);
  co_return true;
}

}  // namespace

bridge::Future<std::optional<bool>> sessionTabsCloseButton(WindowContext& ctx, std::weak_ptr<bool> alive,
                                                           DesktopTabController* controller) {
  return toFuture(ctx.tasks(), closeButton(ctx, std::move(alive), controller));
}

bridge::Future<bool> sessionTabCloseWithAudit(WindowContext& ctx, std::weak_ptr<bool> alive,
                                              DesktopTabController* controller, QString key) {
  return toFuture(ctx.tasks(), auditThenClose(ctx, std::move(alive), controller, std::move(key)));
}

}  // namespace ui
