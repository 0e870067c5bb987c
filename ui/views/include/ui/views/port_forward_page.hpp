#pragma once
// The page of one peer in the port-forward window (`PortForwardPage`): it
// owns a port-forward (or RDP) session to the peer and shows the forwarding
// rules the core keeps for the peer, with a row to add one and a close
// button per rule; the RDP variant shows the one fixed rule and a button
// that opens it. A green banner says that forwarding is active.
//
// The rules are read from the peer's stored record at the first show, when
// the page is shown again, on a rebuild and after each add and remove; the
// page shows nothing until the first read was made.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/port_forward_rules.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ui {

class DesktopTabController;
class FFI;
class OverlayHost;
class WindowContext;

class PortForwardPage final : public QWidget {
 public:
  struct Args {
    QString id;
    std::optional<QString> password;
    std::optional<bool> isSharedPassword;
    std::optional<bool> forceRelay;
    std::optional<QString> connToken;
    bool isRDP = false;
    DesktopTabController* tabController = nullptr;
  };
  // Starts the session and registers it under "pf_" + the peer ID.
  PortForwardPage(WindowContext& ctx, Args args, QWidget* parent = nullptr);
  // Runs `dispose` when not done yet.
  ~PortForwardPage() override;

  const QString& id() const { return args_.id; }
  bool isRDP() const { return args_.isRDP; }
  // The page's session object (the window's close check reads it).
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  const Observable<PortForwards>& forwards() const { return forwards_; }
  // Whether the rules were read once (the page shows nothing before).
  bool rulesRead() const { return rulesRead_; }

  // Reads the stored rules again; a read that fails keeps the list. Nothing
  // in the RDP variant.
  void refreshTunnelConfig();
  // The "Add" button: the add row's rule, sent to the core; on success the
  // cells empty and the rules are read again.
  bridge::Future<void> addRule();
  // A rule row's close button.
  bridge::Future<void> removeRule(int localPort);
  // The "New RDP" button: opens the peer's remote desktop, not waited for.
  void newRdp();
  // The session ends (not waited for), its dialogs go and its registration
  // is removed. Runs once.
  void dispose();

  // Views, for tests: null where the variant has none.
  QWidget* body() const { return body_; }
  QWidget* banner() const { return banner_; }
  QLineEdit* localPortCell() const { return localPort_; }
  QLineEdit* remoteHostCell() const { return remoteHost_; }
  QLineEdit* remotePortCell() const { return remotePort_; }
  QPushButton* addButton() const { return addButton_; }
  QPushButton* rdpButton() const { return rdpButton_; }
  // The rule rows shown, in order.
  std::vector<QWidget*> ruleRows() const;
  OverlayHost* overlay() const { return overlay_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildPrompt();
  QWidget* buildTunnel();
  QWidget* buildRdp();
  QWidget* buildHeader(bool withAction);
  QWidget* buildTunnelAddRow();
  QWidget* buildTunnelDataRow(const PortForward& rule, bool grey);
  QLineEdit* buildTunnelInputCell(const QString& objectName, bool port);
  void rebuildRows();
  void refreshBanner();
  void afterFirstPaint();

  WindowContext& ctx_;
  Args args_;
  std::shared_ptr<FFI> ffi_;
  Observable<PortForwards> forwards_;
  bool rulesRead_ = false;
  bool painted_ = false;
  bool disposed_ = false;
  OverlayHost* overlay_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* banner_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<QPointer<QWidget>> ruleRows_;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QPushButton* rdpButton_ = nullptr;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
