#pragma once
// The connection-manager window's page (`DesktopServerPage`): the session
// bar, the body with one tab per incoming client (or the title bar and
// "Waiting" while none exists), the side page with the file-operation log
// or the chat, and the recording banner. Each tab's card (header,
// permission board, control panel) stays alive in the tab frame's page
// stack and re-reads its client when the server model notifies.
//
// Closing: a close request from outside first asks
// `handleWindowCloseButton`; a close the page issues itself skips it. Once
// the window closes, every connection is closed, the window's session
// object closes and the host is asked to terminate.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/remote_block.hpp"

namespace ui {

class WindowContext;
class FFI;
class Client;
class DesktopTab;
class CmCard;
class CmSessionBarView;
class CmKayitBarView;

// What the window's close path asks of the page; registered (empty tag) by
// the page while it lives.
struct CmWindowCloseHandler {
  // Asked before the window closes: false keeps it.
  std::function<bridge::Future<std::optional<bool>>()> ask;
  // Run once the window closes.
  std::function<void()> closed;
  // Closes the window without asking (a close the interface issues).
  std::function<void()> closeItself;
};

class DesktopServerPage final : public QWidget {
 public:
  DesktopServerPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopServerPage() override;

  // The tab frame's close button: with fewer than 2 tabs, or with
  // "enable-confirm-closing-tabs" off, the window closes; otherwise after
  // the close confirmation. Answers whether it closes.
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  // Closes the window without asking (the page's own closes).
  void closeWindow();
  // The window closed: closes every connection and the session object,
  // then asks the host to terminate.
  void onWindowClose();
  // The tab-selection handler.
  void onTabSelected(const QString& key);

  const std::shared_ptr<BlockFlag>& controlPageBlock() const { return controlPageBlock_; }
  const std::shared_ptr<BlockFlag>& sidePageBlock() const { return sidePageBlock_; }
  DesktopTab* frame() const { return frame_; }
  // The card of client `id` (none when it has no tab).
  QWidget* cardOf(int id) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void rebuildSidePage();
  void layoutPageArea();
  void watchPointer(QWidget* widget);
  // Deletes the cards whose tab is gone.
  void sweepCards();

  WindowContext& ctx_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<BlockFlag> controlPageBlock_ = std::make_shared<BlockFlag>(false);
  std::shared_ptr<BlockFlag> sidePageBlock_ = std::make_shared<BlockFlag>(false);
  CmSessionBarView* bar_ = nullptr;
  CmKayitBarView* banner_ = nullptr;
  QWidget* waiting_ = nullptr;
  DesktopTab* frame_ = nullptr;
  QWidget* pageArea_ = nullptr;
  QWidget* clientHolder_ = nullptr;
  QWidget* sideHolder_ = nullptr;
  QWidget* sidePage_ = nullptr;
  int sideKind_ = -1;  // what the side page shows now
  bool closingItself_ = false;
  bool closed_ = false;
  int64_t lifecycleObserver_ = 0;
  std::vector<Subscription> subs_;
  // Every card made and not yet deleted; the tab list only points at them.
  std::vector<QPointer<QWidget>> cards_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  friend class CmPageArea;
};

}  // namespace ui
