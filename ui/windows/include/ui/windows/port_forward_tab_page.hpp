#pragma once
// The content of a port-forward window (`PortForwardTabPage`): one
// `PortForwardPage` per peer in the window's `DesktopTabController`
// (registered as the window's `TabHost`), the inter-window methods the
// window answers ("new_port_forward", "onDestroy", "rebuild"; every call is
// answered with nothing) and the window's closing once its last tab went.
// The window's close button closes every tab without asking.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class DesktopTab;
class DesktopTabController;
class PortForwardPage;
struct PortForwardArgs;
class WindowContext;

class PortForwardTabPage final : public QWidget {
 public:
  // Opens the first tab from the argument map ("windowId" added by the
  // window start); a map that does not read adds no tab (a debug line).
  PortForwardTabPage(WindowContext& ctx, const Json& params, QWidget* parent = nullptr);
  ~PortForwardTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  int windowId() const;

  bridge::Future<Json> methodHandler(const std::string& method, const Json& arguments, int fromWindowId);
  // Asked by the tab frame before the window closes: every tab goes, and
  // the window may close.
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  PortForwardPage* pageOf(const QString& key) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void addTab(const PortForwardArgs& args);
  void onRemoveId();
  void disposeRemovedPages();

  WindowContext& ctx_;
  std::optional<int> windowIdParam_;
  std::shared_ptr<DesktopTabController> controller_;
  std::map<QString, QPointer<PortForwardPage>> pages_;
  DesktopTab* frame_ = nullptr;
  bool shown_ = false;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
