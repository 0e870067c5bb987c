/*
 * Hands out the window's settings page and peer tab panels from its registry, creating each on the
 * first request so that later callers with the same context share one object.
 */
#include "ui/stubs/models.hpp"

#include "ui/core/registry.hpp"
#include "ui/core/window_context.hpp"

namespace ui {

DesktopSettingPage& desktopSettingPage(WindowContext& ctx) {
  if (auto* page = ctx.registry().tryFind<DesktopSettingPage>(QString())) return *page;
  return ctx.registry().put<DesktopSettingPage>(QString(), std::make_shared<DesktopSettingPage>());
}

// Answers false without switching when the page has no tab keys.
bool openFirstSettingsTab(WindowContext& ctx) {
  DesktopSettingPage& page = desktopSettingPage(ctx);
  const QStringList keys = page.tabKeys();
  if (keys.isEmpty()) return false;
  page.switch2page(keys.front());
  return true;
}

PeerTabPanels& peerTabPanels(WindowContext& ctx) {
  if (auto* panels = ctx.registry().tryFind<PeerTabPanels>(QString())) return *panels;
  return ctx.registry().put<PeerTabPanels>(QString(), std::make_shared<PeerTabPanels>());
}

}  // namespace ui
