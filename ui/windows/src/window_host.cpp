/*
 * Keeps the host's window services and an optional window type for each window context, in one
 * record that lives in the context's registry and is made on first use. setWindowHost has to run
 * before windowHost and the four accessors built on it, which check for the services. The window
 * type needs no such step: it reads as empty until it is set.
 */
#include "ui/windows/window_host.hpp"

#include <result/check.hpp>

#include <memory>

#include "ui/core/window_context.hpp"

namespace ui {
namespace {

struct HostRecord {
  WindowHost host;
  std::optional<app::WindowType> type;
};

HostRecord& record(WindowContext& ctx) {
  static const RegistryKey kKey = RegistryKey::of<HostRecord>(QStringLiteral("window_host"));
  if (auto* r = ctx.registry().tryFind<HostRecord>(kKey)) return *r;
  return ctx.registry().putPermanent<HostRecord>(kKey.tag(), std::make_shared<HostRecord>());
}

}  // namespace

void setWindowHost(WindowContext& ctx, const WindowHost& host) {
  // All four are demanded here, so windowHost can test windowManager alone.
  ZYK_CHECK(host.windowManager && host.multiWindow && host.screens && host.hub,
            "setWindowHost: every host service must be given");
  record(ctx).host = host;
}

const WindowHost& windowHost(WindowContext& ctx) {
  const WindowHost& host = record(ctx).host;
  ZYK_CHECK(host.windowManager != nullptr, "the window's host services are not set");
  return host;
}

app::WindowManager& windowManager(WindowContext& ctx) { return *windowHost(ctx).windowManager; }
app::MultiWindow& multiWindow(WindowContext& ctx) { return *windowHost(ctx).multiWindow; }
app::Screens& screens(WindowContext& ctx) { return *windowHost(ctx).screens; }
app::WindowHub& windowHub(WindowContext& ctx) { return *windowHost(ctx).hub; }

std::optional<app::WindowType> windowType(WindowContext& ctx) { return record(ctx).type; }
void setWindowType(WindowContext& ctx, std::optional<app::WindowType> type) { record(ctx).type = type; }

// A context without a window ID counts as window 0.
int ownWindowId(WindowContext& ctx) { return ctx.windowId().value_or(0); }

}  // namespace ui
