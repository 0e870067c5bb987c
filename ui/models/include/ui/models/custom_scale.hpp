#pragma once
// The custom zoom of a remote-control session, in percent, stored per
// session as the UI option "custom_scale_percent" in the core.

#include <QString>

#include <optional>

#include "bridge/future.hpp"
#include "bridge/types.hpp"

namespace ui {

class WindowContext;

inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;

int clampCustomScalePercent(int64_t percent);
// An integer text, clamped; nothing, an empty or unreadable text gives 100.
int parseCustomScalePercent(const std::optional<QString>& text);
double percentToScale(int64_t percent);

bridge::Future<int> getSessionCustomScalePercent(WindowContext& ctx, const bridge::SessionId& sessionId);
bridge::Future<double> getSessionCustomScale(WindowContext& ctx, const bridge::SessionId& sessionId);

}  // namespace ui
