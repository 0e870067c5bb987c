#include "ui/models/wakelock.hpp"

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {

void WakelockManager::enable(const QString& key) {
  if (!mainGetLocalBoolOptionSync(ctx_, QStringLiteral("keep-awake-during-outgoing-sessions"))) return;
  holders_.insert(key);
  if (!on_) {
    on_ = true;
    ctx_.wakeLock().setEnabled(true);
  }
}

void WakelockManager::disable(const QString& key) {
  holders_.erase(key);
  if (holders_.empty() && on_) {
    ctx_.wakeLock().setEnabled(false);
    on_ = false;
  }
}

WakelockManager& wakelockManager(WindowContext& ctx) {
  const QString tag = QStringLiteral("wakelock");
  if (auto* m = ctx.registry().tryFind<WakelockManager>(tag)) return *m;
  return ctx.registry().putPermanent(tag, std::make_shared<WakelockManager>(ctx));
}

}  // namespace ui
