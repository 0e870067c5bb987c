/*
 * Keeps the local keyboard type in one observable per window context and asks the user for it
 * while it is neither "ISO" nor "Not ISO". The bridge holds the real value: refreshing copies it
 * into the observable, and setting writes to the bridge, refreshes, and compares. The question
 * appears only if the platform callback gives a non-empty name and a dialog is registered.
 */
#include "ui/models/remote_toolbar/kb_layout_type.hpp"

#include <stdexcept>

#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/remote_window_state.hpp"

namespace ui {
namespace {

struct KbLayoutTypeEntry {
  Observable<QString> value;
};

}  // namespace

// The entry is created on first use and owned by the registry, which the returned reference
// depends on.
Observable<QString>& kbLayoutType(WindowContext& ctx) {
  auto* e = ctx.registry().tryFind<KbLayoutTypeEntry>(QString());
  if (e == nullptr) e = &ctx.registry().put(QString(), std::make_shared<KbLayoutTypeEntry>());
  return e->value;
}

void refreshKbLayoutType(WindowContext& ctx) {
  // A failed read stores an empty text, which showIfNeeded treats as not yet chosen.
  auto r = ctx.bridge().getLocalKbLayoutType();
  kbLayoutType(ctx).set(r ? r.value() : QString());
}

QString getLocalPlatformForKBLayoutType(const QString&) { return QString(); }

KbLayoutChooser::KbLayoutChooser(WindowContext& ctx, LocalPlatform localPlatform)
    : ctx_(ctx), localPlatform_(std::move(localPlatform)) {}

void KbLayoutChooser::showIfNeeded(const QString& peerPlatform, OverlayDialogManager& dialogs) {
  const QString local = localPlatform_(peerPlatform);
  if (local.isEmpty()) return;
  refreshKbLayoutType(ctx_);
  const QString type = kbLayoutType(ctx_).get();
  if (type == QStringLiteral("ISO") || type == QStringLiteral("Not ISO")) return;
  show(local, dialogs);
}

void KbLayoutChooser::show(const QString& localPlatform, OverlayDialogManager& dialogs) {
  auto* dialog = ctx_.registry().tryFind<KbLayoutChooserDialog>(QString());
  if (dialog == nullptr) return;
  const QString title =
      translate(ctx_, QStringLiteral("Select local keyboard type")) + QStringLiteral(" (") + localPlatform + QLatin1Char(')');
  // The callback captures the context and not `this`: the chooser may be a local variable that is
  // gone when the user answers.
  WindowContext* ctx = &ctx_;
  dialog->open(ctx_, title, dialogs, [ctx](const QString& type) { return KbLayoutChooser(*ctx).set(type); });
}

// Yields true only if the value read back equals the chosen one; a failed write throws.
bridge::Future<bool> KbLayoutChooser::set(const QString& type) {
  return toFuture(ctx_, [](WindowContext& ctx, QString chosen) -> Task<bool> {
    auto stored = co_await ctx.bridge().setLocalKbLayoutType(chosen);
    if (!stored) throw std::runtime_error("set_local_kb_layout_type: " + stored.error().toString().toStdString());
    refreshKbLayoutType(ctx);
    co_return kbLayoutType(ctx).get() == chosen;
  }(ctx_, type));
}

void showKBLayoutTypeChooserIfNeeded(WindowContext& ctx, const QString& peerPlatform,
                                     OverlayDialogManager& dialogs) {
  auto* local = ctx.registry().tryFind<KbLayoutLocalPlatform>(QString());
  KbLayoutChooser chooser = local != nullptr && local->answer ? KbLayoutChooser(ctx, local->answer) : KbLayoutChooser(ctx);
  chooser.showIfNeeded(peerPlatform, dialogs);
}

}  // namespace ui
