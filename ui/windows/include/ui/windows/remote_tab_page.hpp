#pragma once
// The content of a remote-desktop window (`ConnectionTabPage`): its session
// tabs in the window's `DesktopTabController` (registered as the window's
// `TabHost`), the inter-window methods the window answers, what its close
// button does, the tab badges, the tab menu and the relative-mouse hint.
// The page of each tab comes from a `RemotePageFactory`.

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

#include "app/multi_window.hpp"
#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/windows/screen_rect.hpp"

namespace ui {

class DesktopTab;
class DesktopTabController;
class FFI;
class PeerInfo;
class ToolbarState;
class WindowContext;

// What a tab's remote page is built from: the window argument map's members
// (or those of "new_remote_desktop"), a new toolbar state and the window's
// tab controller.
struct RemotePageArgs {
  QString id;
  QString password;
  bool isSharedPassword = false;
  std::optional<bridge::SessionId> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
  std::optional<QString> switchUuid;
  bool forceRelay = false;
  std::shared_ptr<ToolbarState> toolbarState;
  DesktopTabController* tabController = nullptr;
};

// The members of a window argument map; none without "id". An error for
// "id", "password" or "switch_uuid" not text, a "session_id" that is not a
// UUID, "display" or "tab_window_id" not an integer, "displays" not a list
// of integers, or "forceRelay" or "isSharedPassword" not a boolean. The
// session ID is kept in lower case.
zyk::Result<std::optional<RemotePageArgs>> readRemotePageArgs(const Json& params);

// What the window uses of a tab's page.
class RemoteTabPage {
 public:
  virtual ~RemoteTabPage() = default;
  // The page shown in the tab; the handle owns it. A page that implements
  // `DisplaySessionPage` answers for its session's display.
  virtual QWidget* widget() = 0;
  // The tab's session object; null before the page made it.
  virtual std::shared_ptr<FFI> session() const = 0;
  // Gives up the keyboard and pointer grab before the session moves to
  // another window.
  virtual void releaseMacOSInputForTabTransfer() = 0;
  // Disposes the page (its widget goes); `closeSession` false leaves the
  // core session open for the window it was handed to.
  virtual void dispose(bool closeSession) = 0;
};

using RemotePageFactory =
    std::function<std::unique_ptr<RemoteTabPage>(WindowContext& ctx, const RemotePageArgs& args)>;

// The close tries of a session window whose last tab went: up to 20, 100 ms
// apart, each stopping when a tab came back or the window is hidden;
// `tries` counts them. Not waited for.
void startLoopCloseWindow(WindowContext& ctx, std::weak_ptr<bool> alive, const DesktopTabController* controller,
                          int windowId, int* tries);
// After a zero delay: leaves full screen, places the window for a new tab
// (`setNewConnectWindowFrame` of the window type) and, after a further zero
// delay, brings it to the front.
void scheduleNewConnectFrameStep(WindowContext& ctx, int windowId, const QString& peerId, int tabsBefore,
                                 app::WindowType type, std::optional<int> display,
                                 std::optional<ScreenRect> screenRect);

// The tooltip form of a fingerprint: "N/A" when empty; past 40 characters,
// the 40th is replaced by a line break.
QString fingerprintTooltipText(const QString& fingerprint);
// The connection picture's asset path: "assets/" + secure + direct + ".svg".
QString connectionBadgeAsset(const QString& secure, const QString& direct);
// The picture's tooltip: the connection text, "\n", "Fingerprint" (as
// translated), ":\n" and the fingerprint's tooltip form.
QString connectionBadgeTooltip(const QString& connectionText, const QString& fingerprintLabel,
                               const QString& fingerprint);

// One entry of a tab's context menu, in menu order.
struct RemoteTabMenuEntry {
  enum class Kind { hideToolbar, moveTab, restart, insertLock, insertCtrlAltDel, divider, copyFingerprint, close };
  Kind kind;
  QString text;  // untranslated; empty for the divider
  // The menu frame closes the menu before the action runs; otherwise the
  // action calls the menu's cancel itself.
  bool dismissOnClick = false;
};

// What the menu reads of a tab's session.
struct RemoteTabMenuFacts {
  int tabCount = 1;
  bool toolbarHidden = false;
  QString platform;
  bool sasEnabled = false;
  bool viewOnly = false;
  // Absent entries count as granted.
  std::map<QString, bool> permissions;
};
std::vector<RemoteTabMenuEntry> remoteTabMenuEntries(const RemoteTabMenuFacts& facts);

class ConnectionTabPage final : public QWidget {
 public:
  // Opens the first tab from the argument map ("windowId" added by the
  // window start); a map that does not read leaves the tab bar empty.
  ConnectionTabPage(WindowContext& ctx, const Json& params, RemotePageFactory factory, QWidget* parent = nullptr);
  ~ConnectionTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  int windowId() const;

  // The inter-window method handler of this window.
  bridge::Future<Json> remoteMethodHandler(const std::string& method, const Json& arguments, int fromWindowId);
  // Asked by the tab frame before the window closes: true lets it close.
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  // The audit-then-close action of a tab; true when the tab was removed.
  bridge::Future<bool> closeTabWithAudit(const QString& key);
  // The tab's context menu view; `cancel` closes it.
  QWidget* tabMenuBuilder(const QString& key, std::function<void()> cancel);
  // The entries of that menu (empty without such a tab).
  std::vector<RemoteTabMenuEntry> tabMenuEntries(const QString& key) const;
  // Whether a secondary press on the tab opens its menu: after its session's
  // peer information arrived.
  bool tabMenuAllowed(const QString& key) const;
  // The connection picture and its tooltip while the peer's connection
  // type is known.
  struct TabBadge {
    QString asset;
    QString tooltip;
  };
  std::optional<TabBadge> tabBadge(const QString& key) const;
  // Sets the remote count to the number of tabs and answers it.
  int updateRemoteCount();

  RemoteTabPage* pageOf(const QString& key) const;
  ToolbarState* toolbarStateOf(const QString& key) const;
  // The relative-mouse hint of the tab bar.
  QWidget* relativeMouseHint() const { return hint_; }
  // The tries `loopCloseWindow` made so far (tests).
  int closeTries() const { return closeTries_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct TabRecord {
    std::unique_ptr<RemoteTabPage> page;
    std::shared_ptr<ToolbarState> toolbar;
    std::vector<Subscription> subs;
  };

  // Builds the page and adds its tab; an existing key is only selected.
  void addRemoteTab(RemotePageArgs args);
  void onSelected(const QString& key);
  void onRemoveId(const QString& key);
  // Disposes the pages whose tabs left the controller.
  void disposeRemovedPages();
  void loopCloseWindow();
  void scheduleFrameStep(const QString& peerId, int tabsBefore, std::optional<int> display,
                         std::optional<ScreenRect> screenRect);
  Json cachedSessionData(const Json& arguments);
  bridge::Future<Json> remoteWindowCoords();
  void refreshHint();

  WindowContext& ctx_;
  std::optional<int> windowIdParam_;  // the argument map's "windowId"
  RemotePageFactory factory_;
  std::shared_ptr<DesktopTabController> controller_;
  std::map<QString, TabRecord> records_;
  bool hasScreenRect_ = false;
  std::optional<int> display_;
  bool shown_ = false;
  int closeTries_ = 0;
  DesktopTab* frame_ = nullptr;
  QWidget* hint_ = nullptr;
  std::vector<Subscription> subs_;
  std::map<QString, QIcon> badgeIcons_;  // the connection pictures by asset path
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
