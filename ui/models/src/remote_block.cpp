/*
 * Answers whether remote changes are to be blocked, and separately sets a BlockFlag from how
 * recently the remote mouse moved. canBeBlocked reads permissions and options, and can be handed
 * to shouldBeBlocked as its condition. The check then notes the time, waits, and compares that
 * time with the remote mouse time.
 */
#include "ui/models/remote_block.hpp"

#include <zyk_common/log.hpp>

#include <cmath>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRemoteBlockLog{"ui::models"};

// A failed call reads as an empty string, which canBeBlocked treats as no answer and moves on to
// its next source.
QString remoteBlockText(const bridge::Outcome<QString>& r, const char* what) {
  if (r) return r.value();
  ZLOG_DEBUG(kRemoteBlockLog, "{}: {}", what, r.error().toString().toStdString());
  return QString();
}

// The flag is held weakly, so the wait does not prolong its life; ctx is a plain reference and
// must outlive the task.
Task<void> remoteBlockCheckTask(WindowContext& ctx, std::weak_ptr<BlockFlag> block, BlockPermission use) {
  if (use) {
    const bool allowed = co_await use(ctx);
    if (!allowed) {
      if (auto b = block.lock()) b->set(false);
      co_return;
    }
  }
  const int64_t startedMs = ctx.clock().wallMs();
  auto refreshed = co_await ctx.bridge().mainCheckMouseTime();
  if (!refreshed) {
    ZLOG_DEBUG(kRemoteBlockLog, "main_check_mouse_time: {}", refreshed.error().toString().toStdString());
  }
  co_await sleepFor(ctx, kRemoteMouseBlockMs);
  auto mouse = co_await ctx.bridge().mainGetMouseTime();
  // NaN compares false with everything, so a failed read clears the flag.
  double diff = std::nan("");
  if (mouse) {
    diff = static_cast<double>(startedMs) - mouse.value();
  } else {
    ZLOG_DEBUG(kRemoteBlockLog, "main_get_mouse_time: {}", mouse.error().toString().toStdString());
  }
  if (auto b = block.lock()) b->set(diff < static_cast<double>(kRemoteMouseBlockMs));
}

}  // namespace

Task<bool> canBeBlocked(WindowContext& ctx) {
  const QString byPermissions = remoteBlockText(
      co_await ctx.bridge().mainGetCommon(QStringLiteral("is-remote-modify-enabled-by-control-permissions")),
      "main_get_common");
  if (byPermissions == u"true") co_return false;
  if (byPermissions == u"false") co_return true;
  const QString mode =
      remoteBlockText(co_await ctx.bridge().mainGetOption(QStringLiteral("access-mode")), "main_get_option");
  if (mode == u"view") co_return true;
  if (mode == u"full") co_return false;
  const QString key = QStringLiteral("allow-remote-config-modification");
  const QString allow = remoteBlockText(co_await ctx.bridge().mainGetOption(key), "main_get_option");
  co_return !option2bool(key, allow);
}

void shouldBeBlocked(WindowContext& ctx, std::weak_ptr<BlockFlag> block, BlockPermission use) {
  spawn(ctx, "shouldBeBlocked", remoteBlockCheckTask(ctx, std::move(block), std::move(use)));
}

}  // namespace ui
