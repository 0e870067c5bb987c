#pragma once
// Placeholder pages of the windows until their issues land: the main
// window's tab page (Home and Settings tabs), the session windows' tab pages
// (peer tabs as plain text) and empty connection-manager and installer pages. Widgets
// carry object names for tests.

#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "ui/core/json.hpp"

class QLabel;
class QVBoxLayout;

namespace ui {

class FFI;
class TabHost;
class WindowContext;

// The tab page of a session window (kinds 1 to 5): one plain-text tab per
// peer ID, in the order they came, each with the session object of its
// session, started from the window argument that added it. The session of
// the last tab is the one the page shows.
class SessionTabPage final : public QWidget {
 public:
  SessionTabPage(WindowContext& ctx, int windowType, const Json& params, QWidget* parent = nullptr);
  ~SessionTabPage() override;
  int windowType() const { return windowType_; }
  const QStringList& peerTabs() const { return peers_; }
  // A tab for `peerId` whose session starts from `params` (the window
  // argument: "password", "forceRelay", "session_id", "tab_window_id",
  // "display", "displays", ...).
  void addTab(const QString& peerId, const Json& params);
  void addTab(const QString& peerId);
  bool hasPeer(const QString& peerId) const { return peers_.contains(peerId); }
  // Closes every tab and its session.
  void clear();
  // The session object of `peerId`'s tab, or null.
  FFI* session(const QString& peerId) const;
  // The answer to "get_cached_session_data" ({"id", "close"} as text): the
  // cached data of that peer's session, or null; with "close" true the tab
  // closes without ending the session.
  Json cachedSessionData(const Json& argument);

 private:
  void refresh();
  void closeTab(const QString& peerId, bool closeSession);
  WindowContext& ctx_;
  int windowType_;
  QStringList peers_;
  std::map<QString, std::shared_ptr<FFI>> sessions_;
  QLabel* tabs_ = nullptr;
  QWidget* remoteView_ = nullptr;  // the remote screen of the last tab's session
};

// The main window's tab page: a permanent "Home" tab holding the home page
// and, on demand, a "Settings" tab (an empty page until the settings page
// lands); only the selected tab's page is shown. Its tabs are the window's
// `TabHost`, registered in the window's registry while the page lives.
class MainTabPage final : public QWidget {
 public:
  // Takes `home` as the Home tab's page.
  MainTabPage(WindowContext& ctx, QWidget* home, QWidget* parent = nullptr);
  ~MainTabPage() override;

  // Adds the Settings tab and selects it; when it is open, only selects it.
  void openSettings();
  // Selects the tab with `key`; false (nothing changes) when no tab has it.
  bool selectTab(const QString& key);
  // Removes the Settings tab; the selection moves to the tab before it.
  void closeSettings();

  QStringList tabKeys() const;
  // The selected tab's key; empty without tabs.
  QString selectedKey() const;
  TabHost& tabs();

 private:
  class Tabs;
  void showSelected();

  WindowContext& ctx_;
  std::shared_ptr<Tabs> tabs_;
};

// An empty page (connection manager, installer).
QWidget* emptyPage(const QString& objectName, QWidget* parent);

}  // namespace ui
