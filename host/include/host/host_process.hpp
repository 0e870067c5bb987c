#pragma once
// The windows of one Tessaly process: the first window (main, connection
// manager or installer) and the session windows the main window creates,
// each a frame, a host channel end and an instance of App. It is the
// multi-window facility, the screens and the inter-window hub of all of
// them. IDs: the first window 0, then 1, 2, ... in creation order, never
// reused.

#include <QStringList>

#include <map>
#include <memory>
#include <vector>

#include "app/app_window.hpp"
#include "app/host_window.hpp"
#include "host/host_channel.hpp"
#include "host/host_frame.hpp"

namespace ui {
class QueuedWindowHub;
}

namespace host {

class HostProcess final : public app::MultiWindow, public app::Screens {
 public:
  HostProcess(app::AppStartFn start, app::HostServices services, std::shared_ptr<app::LinkSource> links);
  ~HostProcess() override;

  // Starts window 0 with the process's arguments; false when nothing started.
  bool startFirst(const QStringList& args);

  HostFrame* frameOf(int windowId) const;
  app::WindowHub& hub();
  // "terminate" of every window's channel runs this (default: quit, code 0).
  std::function<void()> onTerminate;

  // app::MultiWindow
  zyk::Result<int> createWindow(const std::string& argumentJson) override;
  std::vector<int> subWindowIds() const override;
  bool setFrame(int windowId, const QRectF& frame) override;
  std::optional<QRectF> frame(int windowId) const override;
  bool center(int windowId) override;
  bool setTitle(int windowId, const QString& title) override;
  bool show(int windowId) override;
  bool hide(int windowId) override;
  bool focus(int windowId) override;
  zyk::Result<void> close(int windowId) override;
  bool setPreventClose(int windowId, bool on) override;
  bool maximize(int windowId) override;
  std::optional<bool> isMaximized(int windowId) const override;
  bool setFullScreen(int windowId, bool on) override;
  std::optional<bool> isFullScreen(int windowId) const override;
  bool setMovable(int windowId, bool on) override;
  bool addListener(int windowId, app::WindowEventListener* listener) override;
  void removeListener(int windowId, app::WindowEventListener* listener) override;

  // app::Screens
  std::vector<app::ScreenInfo> screens() const override;
  std::optional<app::ScreenInfo> screenOfWindow(int windowId, QString* error) const override;

 private:
  class Entry;
  struct Window;
  Window* make(int id, bool isMain);
  bool start(Window& window, const QStringList& args);
  void destroy(int windowId);

  app::AppStartFn start_;
  app::HostServices services_;
  std::shared_ptr<app::LinkSource> links_;
  std::shared_ptr<app::LinkSource> noLinks_;
  std::unique_ptr<ui::QueuedWindowHub> hub_;
  std::map<int, std::unique_ptr<Window>> windows_;
  std::shared_ptr<int> wakeHolders_ = std::make_shared<int>(0);  // windows holding the wake lock
  int nextId_ = 1;
};

}  // namespace host
