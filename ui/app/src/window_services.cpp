/*
 * Turns what the host offers into the services of a window context, then wires the context to the
 * objects its views and session models look up. hostWindowServices comes first and creates the
 * toast sink without a context; attachHostServices binds that sink once the context exists. The
 * registry entries made here use an empty name, so there is one per type.
 */
#include "ui/app/window_services.hpp"

#include "ui/views/chat_overlay_host.hpp"
#include "ui/views/file_transfer_dialogs.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/session_message_widgets.hpp"
#include "ui/windows/session_window_geometry.hpp"

namespace ui {

WindowContext::Services hostWindowServices(const app::HostServices& host, std::shared_ptr<Clock> clock,
                                           std::shared_ptr<Timers> timers) {
  WindowContext::Services services{std::move(clock),  std::move(timers),  host.clipboard,
                                   host.wakeLock,     host.appearance,    std::make_shared<OverlayToastSink>(),
                                   host.textures,     host.cursors};
  services.lockKeys = host.lockKeys;
  services.appLifecycle = host.appLifecycle;
  return services;
}

void attachHostServices(WindowContext& ctx, const app::HostServices& host) {
  // A null launcher is not registered, and an entry already present stays, so a caller can
  // register its own beforehand.
  if (host.urlLauncher && ctx.registry().tryFind<app::UrlLauncher>(QString()) == nullptr) {
    ctx.registry().putPermanent<app::UrlLauncher>(QString(), host.urlLauncher);
  }
  if (host.filePicker && ctx.registry().tryFind<app::FilePicker>(QString()) == nullptr) {
    ctx.registry().putPermanent<app::FilePicker>(QString(), host.filePicker);
  }
  // A context built with another kind of sink gives null here and keeps that sink untouched.
  if (auto* sink = dynamic_cast<OverlayToastSink*>(&ctx.toasts())) sink->attach(ctx);
  // What a drag over other session windows needs.
  attachSessionWindowGeometry(ctx);
  // The widgets of a session's message dialogs, for the session models.
  if (ctx.registry().tryFind<SessionMessageViews>(QString()) == nullptr) {
    ctx.registry().putPermanent<SessionMessageViews>(QString(), std::make_shared<SessionMessageWidgets>());
  }
  // The file-transfer questions (overwrite, delete, rename).
  if (ctx.registry().tryFind<FileTransferDialogs>(QString()) == nullptr) {
    ctx.registry().putPermanent<FileTransferDialogs>(QString(), std::make_shared<QtFileTransferDialogs>());
  }
  // The floating chat window of the session pages.
  attachChatOverlayHost(ctx);
}

}  // namespace ui
