#pragma once
// The content of a file-transfer window (`FileManagerTabPage`): one
// `FileManagerPage` per peer in the window's `DesktopTabController`
// (registered as the window's `TabHost`), the inter-window methods the
// window answers, what its close button and the tabs' close buttons ask,
// and the window's closing once its last tab went.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class DesktopTab;
class DesktopTabController;
class FileManagerPage;
struct FileTransferArgs;
class WindowContext;

class FileManagerTabPage final : public QWidget {
 public:
  // Opens the first tab from the argument map ("windowId" added by the
  // window start); a map without a text "id" adds no tab, and the window
  // closes as when its last tab goes.
  FileManagerTabPage(WindowContext& ctx, const Json& params, QWidget* parent = nullptr);
  ~FileManagerTabPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  int windowId() const;

  // The inter-window method handler of this window; every call is answered
  // with nothing.
  bridge::Future<Json> methodHandler(const std::string& method, const Json& arguments, int fromWindowId);
  // Asked by the tab frame before the window closes: true lets it close.
  bridge::Future<std::optional<bool>> handleWindowCloseButton();
  // The audit-then-close action of a tab; true when the tab was removed.
  bridge::Future<bool> closeTabWithAudit(const QString& key);
  FileManagerPage* pageOf(const QString& key) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void addTab(const FileTransferArgs& args);
  void onRemoveId();
  void disposeRemovedPages();

  WindowContext& ctx_;
  std::optional<int> windowIdParam_;
  std::shared_ptr<DesktopTabController> controller_;
  std::map<QString, QPointer<FileManagerPage>> pages_;
  DesktopTab* frame_ = nullptr;
  bool shown_ = false;
  std::vector<Subscription> subs_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
