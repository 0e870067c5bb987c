/*
 * Holds the toolbar's pin, collapse and hide flags in step with values reached through the bridge.
 * The pin is stored as a JSON object in a local UI option, read in the constructor and written
 * back by switchPin. Collapse and hide belong to a session: init reads them, and the two switch
 * methods flip them in the core and here without waiting for an answer.
 */
#include "ui/models/toolbar_state.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {
const zyk_common::log::Target kToolbarStateLog{"ui::models"};
constexpr std::size_t kToolbarStateMaxBytes = 64u * 1024u * 1024u;
const QString kToolbarStateKey = QStringLiteral("remoteMenubarState");
const QString kToolbarCollapseKey = QStringLiteral("collapse_toolbar");
const QString kToolbarHideKey = QStringLiteral("hide-toolbar");

// The continuation captures the key by value and no object, since it may run after the caller has
// gone. A failure is only logged.
void toolbarToggleInCore(WindowContext& ctx, const bridge::SessionId& sessionId, const QString& key) {
  ctx.bridge().sessionToggleOption(sessionId, key).then([key](bridge::Outcome<void> r) {
    if (!r) ZLOG_DEBUG(kToolbarStateLog, "{}: {}", key.toStdString(), r.error().toString().toStdString());
  });
}
}  // namespace

// Empty text, a missing "pin" and a null "pin" mean false; any other non-boolean is an error. So
// {} gives false, while {"pin":1} fails.
zyk::Result<bool> ToolbarState::decodePin(const QString& stored) {
  if (stored.isEmpty()) return false;
  auto parsed = readJson(stored.toStdString(), kToolbarStateMaxBytes);
  if (!parsed) return parsed.error();
  const Json& v = parsed.value();
  if (!v.is_object()) return zyk::make_error(zyk::ErrorKind::Other, "not a JSON object");
  auto it = v.find("pin");
  if (it == v.end() || it->is_null()) return false;
  if (!it->is_boolean()) return zyk::make_error(zyk::ErrorKind::Other, "\"pin\" is not a bool");
  return it->get<bool>();
}

ToolbarState::~ToolbarState() { *alive_ = false; }

ToolbarState::ToolbarState(WindowContext& ctx) : ctx_(ctx) {
  auto stored = ctx_.bridge().getLocalUiOption(kToolbarStateKey);
  if (!stored) {
    ZLOG_DEBUG(kToolbarStateLog, "reading the toolbar state: {}", stored.error().toString().toStdString());
    return;
  }
  auto pin = decodePin(*stored);
  if (!pin) {
    ZLOG_DEBUG(kToolbarStateLog, "Failed to decode toolbar state {}", pin.error().text);
    return;
  }
  pinned.set(pin.value());
}

// The flag flips before the write is awaited, and keeps its new value if the write fails and this
// throws.
Task<void> ToolbarState::switchPin() {
  const bool next = !pinned.get();
  pinned.set(next);
  Json state = Json::object();
  state["pin"] = next;
  auto r =
      co_await ctx_.bridge().setLocalUiOption(kToolbarStateKey, QString::fromStdString(writeJson(state)));
  if (!r) throw std::runtime_error("storing the toolbar state: " + r.error().toString().toStdString());
}

void ToolbarState::switchCollapse(const bridge::SessionId& sessionId) {
  toolbarToggleInCore(ctx_, sessionId, kToolbarCollapseKey);
  collapse.set(!collapse.get());
}

void ToolbarState::switchHide(const bridge::SessionId& sessionId) {
  toolbarToggleInCore(ctx_, sessionId, kToolbarHideKey);
  hide.set(!hide.get());
}

// The initializing_ flag stops a second call made while the first is suspended.
Task<void> ToolbarState::init(bridge::SessionId sessionId) {
  if (initialized.get() || initializing_) co_return;
  initializing_ = true;
  // Both requests go out before either answer is awaited.
  auto collapseRead = ctx_.bridge().sessionGetToggleOption(sessionId, kToolbarCollapseKey);
  auto hideRead = ctx_.bridge().sessionGetToggleOption(sessionId, kToolbarHideKey);
  // The copy outlives this object, whose destructor clears the shared flag. It must be tested
  // after the awaits, before members are touched.
  auto alive = alive_;
  auto c = co_await std::move(collapseRead);
  auto h = co_await std::move(hideRead);
  if (!*alive) co_return;
  initializing_ = false;
  if (!c || !h) {
    // A failed read also counts as initialized, so later calls return at once.
    initialized.set(true);
    const auto& e = !c ? c.error() : h.error();
    throw std::runtime_error("reading the toolbar state: " + e.toString().toStdString());
  }
  collapse.set((*c).value_or(false));
  hide.set((*h).value_or(false));
  initialized.set(true);
}

}  // namespace ui
