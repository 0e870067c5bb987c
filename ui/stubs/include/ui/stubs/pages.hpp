#pragma once
// Placeholder pages of the windows until their issues land: the home page
// (app name, device ID, ID field and Connect), the session windows' tab
// pages (peer tabs as plain text) and empty connection-manager, installer
// and main tab pages. Widgets carry object names for tests.

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/core/json.hpp"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace ui {

class IDTextEditingController;
class WindowContext;

class HomePage final : public QWidget {
 public:
  using ConnectFn = std::function<void(const QString& id)>;
  // Registers its ID field's controller in the window's registry.
  HomePage(WindowContext& ctx, ConnectFn onConnect, QWidget* parent = nullptr);
  ~HomePage() override;

  void setDeviceId(const QString& id);
  QLineEdit& idField() { return *idField_; }

 private:
  WindowContext& ctx_;
  std::shared_ptr<IDTextEditingController> controller_;
  QLabel* deviceId_ = nullptr;
  QLineEdit* idField_ = nullptr;
};

// The tab page of a session window (kinds 1 to 5): one plain-text tab per
// peer ID, in the order they came.
class SessionTabPage final : public QWidget {
 public:
  SessionTabPage(int windowType, const Json& params, QWidget* parent = nullptr);
  int windowType() const { return windowType_; }
  const QStringList& peerTabs() const { return peers_; }
  void addTab(const QString& peerId);
  bool hasPeer(const QString& peerId) const { return peers_.contains(peerId); }
  void clear();

 private:
  void refresh();
  int windowType_;
  QStringList peers_;
  QLabel* tabs_ = nullptr;
};

// An empty page (connection manager, installer, main tab page).
QWidget* emptyPage(const QString& objectName, QWidget* parent);

}  // namespace ui
