#include "ui/models/toolbar_state.hpp"

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kToolbarStateLog{"ui::models"};
}  // namespace

void ToolbarState::switchHide(const bridge::SessionId& sessionId) {
  ctx_.bridge().sessionToggleOption(sessionId, QStringLiteral("hide-toolbar")).then([](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kToolbarStateLog, "hide-toolbar: {}", r.error().toString().toStdString());
  });
  hide.set(!hide.get());
}

}  // namespace ui
