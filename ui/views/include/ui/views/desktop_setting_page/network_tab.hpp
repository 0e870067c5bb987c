#pragma once
// The Network tab: the lock card while locked, then the "Network" card with
// the server settings and proxy rows and the WebSocket, insecure-TLS and
// UDP switches; plus the proxy dialog. Every redraw reads the options and
// build flags anew. On an installed program the tab starts locked and stays
// unlocked, once unlocked, while the settings page lives.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ui {

class DelayedToolTip;
class OverlayDialogManager;
class WindowContext;

namespace settings {

class LockCard;
class ProxyForm;

// An on/off switch: a rounded track with a round thumb, in the accent
// colour while on.
class SettingSwitch final : public QAbstractButton {
 public:
  explicit SettingSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A row of the network card: the icon in the accent colour, the title at
// 15 px with a help icon when it has a tooltip (shown 1 s after the pointer
// rests on the title), then the trailing control. Tapping an enabled row
// runs its action.
class NetworkTile final : public QWidget {
 public:
  NetworkTile(WindowContext& ctx, const QString& asset, const QString& title, std::function<void()> onTap,
              const QString& tooltip, QWidget* trailing, bool enabled, QWidget* parent = nullptr);
  ~NetworkTile() override;
  QLabel* title() const { return title_; }
  QWidget* titleArea() const { return titleArea_; }
  const QString& tooltip() const { return tooltip_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void()> onTap_;
  QString tooltip_;
  QLabel* title_;
  QWidget* titleArea_;
  std::unique_ptr<DelayedToolTip> tip_;
};

class Network final : public QWidget {
 public:
  explicit Network(WindowContext& ctx, QWidget* parent = nullptr);
  ~Network() override;

  bool locked() const { return locked_; }
  // The unlock action of the lock card: clears the flag and redraws.
  void unlock();
  // Draws the whole tab again from the stored options.
  void redraw();

  LockCard* lockCard() const { return lock_; }
  // The blocker around the card; none when every row is hidden.
  QWidget* content() const { return content_; }

 private:
  QWidget* card();
  QWidget* switchRow(const QString& asset, const QString& title, const QString& tooltip, const QString& key);
  QWidget* udpRow();
  void fillServerOptions(QWidget* holder);
  std::function<void()> redrawAction();

  WindowContext& ctx_;
  bool locked_;
  QScrollArea* scroll_ = nullptr;
  LockCard* lock_ = nullptr;
  QWidget* content_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The proxy dialog: reads the stored proxy, then shows on the dialog
// manager of the window-global session object.
void changeSocks5Proxy(WindowContext& ctx);
void showProxyDialog(OverlayDialogManager& manager, std::shared_ptr<ProxyForm> form);

}  // namespace settings
}  // namespace ui
