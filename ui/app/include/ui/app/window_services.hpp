#pragma once
// The host's services as a window instance sees them: the context's
// services (clipboard, wake lock, appearance, and the notices shown on the
// window's root overlay), and the URL launcher and file picker in the
// window's registry (empty tag), where models and views find them.

#include <memory>

#include "app/host_services.hpp"
#include "ui/core/window_context.hpp"

namespace ui {

// The context services over the host's; `clock` and `timers` may be null
// (Qt time). The notices forward to the window's toast view once
// `attachHostServices` ran.
WindowContext::Services hostWindowServices(const app::HostServices& host, std::shared_ptr<Clock> clock = nullptr,
                                           std::shared_ptr<Timers> timers = nullptr);

// Puts the host's launcher and picker and the session message widgets in the
// window's registry and points the context's notices at its root overlay.
void attachHostServices(WindowContext& ctx, const app::HostServices& host);

}  // namespace ui
