/*
 * Turns a session's stored custom scale text into a bounded percent or a factor: both public
 * getters wrap a coroutine in a future, and both coroutines go through one read, so they treat
 * missing or bad text alike.
 */
#include "ui/models/custom_scale.hpp"

#include <algorithm>

#include "ui/core/json.hpp"
#include "ui/core/window_context.hpp"

namespace ui {

int clampCustomScalePercent(int64_t percent) {
  // Clamps in 64 bits before narrowing, so a huge number ends at the maximum instead of wrapping
  // in an int.
  return static_cast<int>(std::clamp<int64_t>(percent, kMinCustomScalePercent, kMaxCustomScalePercent));
}

int parseCustomScalePercent(const std::optional<QString>& text) {
  const auto n = parseInteger(text.value_or(QString()).toStdString());
  return clampCustomScalePercent(n.value_or(100));
}

double percentToScale(int64_t percent) { return clampCustomScalePercent(percent) / 100.0; }

namespace {
Task<int> readPercent(WindowContext& ctx, bridge::SessionId sessionId) {
  auto r = co_await ctx.bridge().sessionGetUiOption(sessionId, QStringLiteral("custom_scale_percent"));
  // A failed read counts as no stored value and so gives 100.
  co_return parseCustomScalePercent(r ? r.value() : std::nullopt);
}
Task<double> readScale(WindowContext& ctx, bridge::SessionId sessionId) {
  co_return percentToScale(co_await readPercent(ctx, sessionId));
}
}  // namespace

bridge::Future<int> getSessionCustomScalePercent(WindowContext& ctx, const bridge::SessionId& sessionId) {
  return toFuture(ctx, readPercent(ctx, sessionId));
}

bridge::Future<double> getSessionCustomScale(WindowContext& ctx, const bridge::SessionId& sessionId) {
  return toFuture(ctx, readScale(ctx, sessionId));
}

}  // namespace ui
