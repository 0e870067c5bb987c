#pragma once
// The tabs of one window and their selection (`DesktopTabController`), the
// record of one tab (`TabInfo`) and the tab bar's colour roles
// (`TabbarTheme`). The frame view over it lives in ui/windows; this side is
// QtCore/QtGui only and runs on the window's timers.

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/tab_host.hpp"

namespace ui {

class WindowContext;

enum class DesktopTabType { main, cm, remoteScreen, fileTransfer, viewCamera, portForward, terminal, install };

// main and cm are driven through the window manager; every other kind is a
// window of the multi-window facility.
bool isMainWindow(DesktopTabType type);

// What `jumpToByKeyAndDisplay` reads of a session tab's page: the display
// its session shows and whether it is a camera view. Remote-desktop and
// camera-view pages implement it.
class DisplaySessionPage {
 public:
  virtual ~DisplaySessionPage() = default;
  virtual int currentDisplay() const = 0;
  virtual bool isCameraPage() const = 0;
};

struct TabInfo {
  QString key;
  QString label;
  // Shown only when both are set.
  QIcon selectedIcon;
  QIcon unselectedIcon;
  bool closable = true;
  // Runs instead of removing the tab when its close button is pressed.
  std::function<void()> onCloseButton;
  // Runs after the tab was selected by a tap.
  std::function<void()> onTap;
  // The page shown while the tab is selected (a widget; the frame reparents
  // it). A page implementing DisplaySessionPage answers for its session.
  QPointer<QObject> page;
};

struct DesktopTabState {
  std::vector<TabInfo> tabs;
  int selected = 0;
};

// The strip's and the page view's side of a selection, attached by the
// frame while it shows them.
struct TabViewHooks {
  // Jumps without animation to the page of the index.
  std::function<void(int index)> jumpToPage;
  // Brings the strip item of the index into view (300 ms, ease).
  std::function<void(int index)> revealItem;
};

inline constexpr int64_t kTabSelectFollowUpMs = 100;

class DesktopTabController;

// The controller as `closeConnection` sees it (registered as
// `ConnectionTabs`, empty tag, beside `TabHost`): a terminal window's
// controller with an `onCloseWindow` closes its window, every other one
// closes a tab.
class DesktopTabConnections final : public ConnectionTabs {
 public:
  explicit DesktopTabConnections(DesktopTabController& controller) : controller_(controller) {}
  bool isTerminal() const override;
  std::function<bridge::Future<void>()> onCloseWindow() const override;
  void closeBy(const std::optional<QString>& key) override;

 private:
  DesktopTabController& controller_;
};

class DesktopTabController final : public TabHost {
 public:
  DesktopTabController(WindowContext& ctx, DesktopTabType tabType);
  ~DesktopTabController() override;
  DesktopTabController(const DesktopTabController&) = delete;
  DesktopTabController& operator=(const DesktopTabController&) = delete;

  DesktopTabType tabType() const { return tabType_; }
  const DesktopTabState& state() const { return state_; }
  // Told after every update of the state or refresh.
  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

  std::function<void(int index, const QString& key)> onRemoved;
  std::function<void(const QString& key)> onSelected;
  // Set by terminal windows: closing the connection runs it instead of
  // closing a tab.
  std::function<bridge::Future<void>()> onCloseWindow;

  // Selects the tab with the same key when there is one (the new record is
  // dropped), else appends the tab and selects it; `onSelected` is not
  // called. "Failed to jumpTo: " logs a failing selection.
  void add(TabInfo tab);
  // False for a negative index, else true (an index past the last tab is
  // stored and runs no callback).
  bool jumpTo(int index, bool callOnSelected = true);
  bool jumpToByKey(const QString& key);
  bool jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera = false);
  // None: the selected tab. A key that names no tab does nothing.
  void closeBy(const std::optional<QString>& key);
  void remove(int index);
  int length() const { return static_cast<int>(state_.tabs.size()); }
  QObject* pageOf(const QString& key) const;
  int indexOf(const QString& key) const;

  // The strip's item count (set to the tab count before use).
  int stripItemCount() const { return stripItemCount_; }
  void attachViews(TabViewHooks hooks) { views_ = std::move(hooks); }
  void detachViews() { views_ = {}; }

  // TabHost
  int count() const override { return length(); }
  int selected() const override { return state_.selected; }
  void clear() override;
  void rebuild() override { rebuildRequested_.notify(); }
  bridge::Future<std::optional<bool>> askWindowClose() override;

  // The frame's rebuild on window events.
  Subscription listenRebuild(std::function<void()> fn) const { return rebuildRequested_.listen(std::move(fn)); }
  // The frame's `onWindowCloseButton`, set while the frame lives.
  std::function<bridge::Future<std::optional<bool>>()> windowCloseHook;

  // This controller as `ConnectionTabs`; lives as long as the controller.
  ConnectionTabs& connectionTabs() { return connections_; }

 private:
  void followUp(int index);

  WindowContext& ctx_;
  DesktopTabType tabType_;
  DesktopTabState state_;
  // The index of each tab's key, kept in step with `state_.tabs` (keys are
  // unique: adding an existing key only selects it).
  QHash<QString, int> indexOfKey_;
  int stripItemCount_ = 0;
  TabViewHooks views_;
  Notifier changed_;
  Notifier rebuildRequested_;
  std::vector<TimerId> followUps_;
  DesktopTabConnections connections_{*this};
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The tab bar's colour roles.
struct TabbarTheme {
  QColor selectedTabIconColor;
  QColor unSelectedTabIconColor;
  QColor selectedTextColor;
  QColor unSelectedTextColor;
  QColor selectedIconColor;
  QColor unSelectedIconColor;
  QColor dividerColor;
  QColor hoverColor;
  QColor closeHoverColor;
  QColor selectedTabBackgroundColor;

  static TabbarTheme light();
  static TabbarTheme dark();
  TabbarTheme lerp(const TabbarTheme& other, double t) const;
  friend bool operator==(const TabbarTheme&, const TabbarTheme&) = default;
};

}  // namespace ui
