#pragma once
// The terminal window (window type 5): `TerminalPage`, one tab showing one
// terminal of one peer, and `TerminalTabPage`, the window's tabs with the
// inter-window methods, the shortcuts, the restore of the terminals a peer
// kept, the rules for closing terminals on the peer, and the notice that
// asks before a peer's program writes the clipboard.

#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/terminal/pallorin_terminal.hpp"

class QKeyEvent;
class QLabel;
class QPushButton;

namespace ui {

class DesktopTab;
class DesktopTabController;
class FFI;
class OverlayHost;
class TerminalModel;
class TerminalView;
class WindowContext;
class BlockableOverlayState;

// The source of a clipboard write: the tab that asked.
struct TerminalTabSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  bool operator==(const TerminalTabSource&) const = default;
};

class TerminalPage final : public QWidget {
 public:
  struct Args {
    QString id;
    QString password;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;
    int terminalId = 0;
    QString tabKey;
    DesktopTabController* tabController = nullptr;
    std::function<void(const QString&)> onClipboardWriteBlocked;
    std::function<void(const QString&)> onClipboardWriteSucceeded;
  };
  TerminalPage(WindowContext& ctx, Args args, QWidget* parent = nullptr);
  ~TerminalPage() override;

  const Args& args() const { return args_; }
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  TerminalModel& model() { return *model_; }
  TerminalView& view() { return *view_; }
  std::optional<double> cellHeight() const { return cellHeight_; }
  // Whole rows centred in `height`: 5 left and right, the leftover split
  // above and below; 5/2 without a usable height or cell height.
  static QMarginsF calculatePadding(double height, std::optional<double> cellHeight);
  // The secondary click: copies and clears a selection, else pastes the
  // clipboard's text.
  void secondaryTap();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void afterFirstFrame();
  void onResized();
  void requestFocusIfSelected();

  WindowContext& ctx_;
  Args args_;
  std::shared_ptr<FFI> ffi_;
  std::unique_ptr<TerminalModel> model_;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  OverlayHost* host_ = nullptr;
  TerminalView* view_ = nullptr;
  std::optional<double> cellHeight_;
  Subscription tabSub_;
};

class TerminalTabPage final : public QWidget {
 public:
  TerminalTabPage(WindowContext& ctx, const Json& params, QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  std::optional<int> windowId() const { return windowId_; }
  int nextTerminalId() const { return nextTerminalId_; }
  TerminalPage* pageOf(const QString& key) const;

  // The inter-window method handler of this window.
  bridge::Future<Json> methodHandler(const std::string& method, const Json& arguments, int fromWindowId);
  // Asked by the tab frame before the window closes: true lets it close.
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  bridge::Future<void> closeTab(const QString& key);
  bridge::Future<void> closeAllTabs();
  // The window's keys (key presses of this window, before the focused view).
  bool handleKeyEvent(QKeyEvent* event);
  QWidget* tabMenuBuilder(const QString& key, std::function<void()> cancel);
  void addNewTerminalForCurrentPeer();

  // "<peer>_<terminal>" split at the last "_".
  static std::optional<std::pair<QString, int>> parseTabKey(const QString& key);

  // The clipboard consent notice.
  using Coordinator = TerminalClipboardNoticeCoordinator<TerminalTabSource>;
  Coordinator& noticeCoordinator() { return coordinator_; }
  QWidget* notice() const { return notice_; }
  bool canHandleTerminalClipboardWriteRequest();
  bool canWriteTerminalClipboard(const TerminalTabSource& source);
  void handleTerminalClipboardWriteBlocked(const TerminalTabSource& source, const QString& payload);
  void handleTerminalClipboardWriteSucceeded(const TerminalTabSource& source);
  bridge::Future<void> positiveAction();
  bridge::Future<void> negativeAction();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Connect {
    QString password;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;
  };
  void createTerminalTab(const Connect& connect, const QString& peerId, int terminalId);
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void restoreSessions(const Json& argument);
  bridge::Future<void> closeTerminalSessionIfNeeded(const QString& key, std::optional<int> peerTabCount,
                                                    bool persistAll);
  void closeWindow();
  void onRemoved(const QString& key);
  void disposeRemovedPages();
  void showNotice(const Coordinator::Request& request);
  void refreshNotice();
  void closeNotice();
  void noticeClosed();

  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* frame_ = nullptr;
  std::optional<int> windowId_;
  int nextTerminalId_ = 1;
  std::set<QString> closingTabKeys_;
  bool closingAllTabs_ = false;
  std::map<QString, QPointer<TerminalPage>> pages_;
  std::map<QString, Connect> connects_;
  Coordinator coordinator_;
  QWidget* notice_ = nullptr;
  QLabel* noticeText_ = nullptr;
  QPushButton* noticeNegative_ = nullptr;
  QPushButton* noticePositive_ = nullptr;
  std::unique_ptr<QObject> keyFilter_;
  Subscription controllerSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
