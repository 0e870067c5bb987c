#pragma once
// Rows of the Security tab's "Security" section that stand on their own:
// RDP session sharing (built, read and hidden on this platform) and the IP
// and ID whitelist rows. `enabled` is true while the tab is unlocked;
// `redraw` redraws the whole tab.

#include <QWidget>

#include <functional>

namespace ui {

class WindowContext;

namespace settings {

QWidget* shareRdp(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent = nullptr);
QWidget* whitelist(WindowContext& ctx, bool enabled, QWidget* parent = nullptr);
QWidget* idWhitelist(WindowContext& ctx, bool enabled, QWidget* parent = nullptr);

}  // namespace settings
}  // namespace ui
