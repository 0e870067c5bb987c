#pragma once
// The content of a camera-view window (`ViewCameraTabPage`): one
// `ViewCameraPage` per peer in the window's `DesktopTabController`
// (registered as the window's `TabHost`), the inter-window methods the
// window answers, the tab badges and tab menu, what the close button asks,
// and the tries to close the window once its last tab went.

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <result/result.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/windows/view_camera_page.hpp"

namespace ui {

class DesktopTab;
class DesktopTabController;
class WindowContext;

// The members of a window argument map or of "new_view_camera"; none
// without "id". An error for "id", "password" or "connToken" not text, a
// "session_id" that is not a UUID, "display" or "tab_window_id" not an
// integer, "displays" not a list of integers, or "forceRelay" or
// "isSharedPassword" not a boolean.
zyk::Result<std::optional<ViewCameraPageArgs>> readViewCameraArgs(const Json& params);

// One entry of a camera tab's menu, in menu order.
struct ViewCameraTabMenuEntry {
  enum class Kind { hideToolbar, moveTab, divider, copyFingerprint, close };
  Kind kind;
  QString text;  // untranslated; empty for the divider
  // The menu closes by itself when chosen; otherwise the action does.
  bool dismissOnClick = false;
};
std::vector<ViewCameraTabMenuEntry> viewCameraTabMenuEntries(int tabCount, bool toolbarHidden);

class ViewCameraTabPage final : public QWidget {
 public:
  ViewCameraTabPage(WindowContext& ctx, const Json& params, QWidget* parent = nullptr);
  ~ViewCameraTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  int windowId() const;

  bridge::Future<Json> remoteMethodHandler(const std::string& method, const Json& arguments,
                                           int fromWindowId);
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  // The audit-then-close action of a tab; true when the tab was removed.
  bridge::Future<bool> closeTabWithAudit(const QString& key);
  QWidget* tabMenuBuilder(const QString& key, std::function<void()> dismiss);
  std::vector<ViewCameraTabMenuEntry> tabMenuEntries(const QString& key) const;
  bool tabMenuAllowed(const QString& key) const;
  struct TabBadge {
    QString asset;
    QString tooltip;
  };
  std::optional<TabBadge> tabBadge(const QString& key) const;
  int updateRemoteCount();
  ViewCameraPage* pageOf(const QString& key) const;
  int closeTries() const { return closeTries_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TabRecord {
    QPointer<ViewCameraPage> page;
    std::vector<Subscription> subs;
  };
  void addCameraTab(ViewCameraPageArgs args);
  void onSelected(const QString& key);
  void onRemoveId(const QString& key);
  void disposeRemovedPages();
  Json cachedSessionData(const Json& arguments);
  bridge::Future<Json> remoteWindowCoords();

  WindowContext& ctx_;
  std::optional<int> windowIdParam_;
  std::shared_ptr<DesktopTabController> controller_;
  std::map<QString, TabRecord> records_;
  bool hasScreenRect_ = false;
  std::optional<int> display_;
  bool shown_ = false;
  int closeTries_ = 0;
  DesktopTab* frame_ = nullptr;
  std::vector<Subscription> subs_;
  std::map<QString, QIcon> badgeIcons_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
