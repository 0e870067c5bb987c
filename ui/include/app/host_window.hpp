#pragma once
// The native window the host gives a window instance of App: a frameless
// top-level frame to hold the instance's root view, its own window manager,
// the multi-window facility, the screens, the inter-window hub, its end of
// the host method channel, the host services and the link source. The host
// owns all of it and keeps it alive while the instance runs.

#include <QStringList>

#include <memory>

#include "app/host_services.hpp"
#include "app/link_source.hpp"
#include "app/multi_window.hpp"
#include "app/screens.hpp"
#include "app/window_hub.hpp"
#include "app/window_manager.hpp"
#include "bridge/host_channel.hpp"

class QWidget;

namespace app {

class AppWindow;

class HostWindow {
 public:
  virtual ~HostWindow() = default;

  // The frame the root view goes into; the instance sets its layout.
  virtual QWidget& frame() = 0;
  virtual WindowManager& windowManager() = 0;
  virtual MultiWindow& multiWindow() = 0;
  virtual Screens& screens() = 0;
  virtual WindowHub& hub() = 0;
  virtual std::shared_ptr<bridge::HostChannel> hostChannel() = 0;
  virtual const HostServices& services() = 0;
  // Links for the main window; the connection manager's source yields none.
  virtual LinkSource& links() = 0;
};

// The one symbol libApp.so exports. Starts a window instance in the role its
// arguments give; none when nothing starts.
using AppStartFn = std::unique_ptr<AppWindow> (*)(HostWindow& host, const QStringList& args);
inline constexpr char kAppStartSymbol[] = "app_start";

}  // namespace app
