#pragma once
// The Security tab's rows and sections built from the setting controls:
// direct IP access and automatic disconnection (each a switch with its
// number row), the "Change ID" button and the two-factor section.
// `enabled` is true while the tab is unlocked; `redraw` redraws the tab.

#include <QWidget>

#include <functional>

namespace ui {

class WindowContext;

namespace settings {

QWidget* directIp(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent = nullptr);
QWidget* autoDisconnect(WindowContext& ctx, bool enabled, std::function<void()> redraw,
                        QWidget* parent = nullptr);
// Enabled while `enabled` and the window's connect status is above 0; it
// follows the window-global `ServerModel`.
QWidget* changeId(WindowContext& ctx, bool enabled, QWidget* parent = nullptr);
QWidget* tfa(WindowContext& ctx, bool enabled, std::function<void()> redraw, QWidget* parent = nullptr);

}  // namespace settings
}  // namespace ui
