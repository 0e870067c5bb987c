/*
 * Holds a window's wake lock on while at least one key is in the holder set, switching it only
 * when the set gains its first key or loses its last.
 */
#include "ui/models/wakelock.hpp"

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

#include <zyk_common/log.hpp>

namespace ui {
namespace {

const zyk_common::log::Target kWakelockLog{"ui::models"};

}  // namespace

void WakelockManager::enable(const QString& key) {
  // A failed read ends the step: no wake lock is taken for this session.
  auto keepAwake = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("keep-awake-during-outgoing-sessions"));
  if (!keepAwake) {
    ZLOG_DEBUG(kWakelockLog, "main_get_local_option keep-awake-during-outgoing-sessions: {}",
               keepAwake.error().toString().toStdString());
    return;
  }
  // With the option off the key is not added, but keys added earlier stay and keep a lock that is
  // on.
  if (!keepAwake.value()) return;
  holders_.insert(key);
  if (!on_) {
    on_ = true;
    ctx_.wakeLock().setEnabled(true);
  }
}

void WakelockManager::disable(const QString& key) {
  holders_.erase(key);
  // Testing on_ stops a disable that finds the set already empty from sending a second off.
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
