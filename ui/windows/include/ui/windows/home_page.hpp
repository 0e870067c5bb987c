#pragma once
// The main window's Home tab: the left pane (logo, tip, own ID, one help
// card; in incoming-only builds the service status) and the connection
// page, wrapped in the remote block. The page's model polls the core once a
// second while the page lives; incoming-only builds keep the window fitted
// to the left pane.

#include <QWidget>

#include <memory>

#include "ui/core/observable.hpp"
#include "ui/models/remote_block.hpp"

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace ui {

class WindowContext;
class HomePageModel;
class ConnectionPage;
class RemoteBlock;

class DesktopHomePage final : public QWidget {
 public:
  explicit DesktopHomePage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  HomePageModel& model() { return *model_; }
  ConnectionPage* connectionPage() const { return connection_; }
  RemoteBlock& remoteBlock() { return *block_; }
  // The help card area's current card widget, or null.
  QWidget* helpCard() const;

  // Incoming-only builds: stores the left pane's size and refits the window
  // when it changed.
  void updateWindowSize();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildHelpCards();
  QWidget* buildHelpCard(QWidget* parent);
  QWidget* buildLeftPane();
  QWidget* buildIdBoard(QWidget* parent);
  void refitLater();

  WindowContext& ctx_;
  std::unique_ptr<HomePageModel> model_;
  std::shared_ptr<BlockFlag> blockFlag_ = std::make_shared<BlockFlag>(false);
  RemoteBlock* block_ = nullptr;
  ConnectionPage* connection_ = nullptr;
  QWidget* leftColumn_ = nullptr;
  QVBoxLayout* cardArea_ = nullptr;
  QLineEdit* idField_ = nullptr;
  bool incomingOnly_ = false;
  bool outgoingOnly_ = false;
  Subscription modelSub_;
  Subscription updateUrlSub_;
  Subscription idSub_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int lifecycleObserver_ = -1;
};

}  // namespace ui
