#pragma once
// The page of one camera-view session inside a tab of the camera-view
// window (`ViewCameraPage`): it owns the tab's session object, starts the
// session in camera-view mode, shows the peer's camera image (decoded image
// or host textures, centred or with scroll bars), the session toolbar, the
// quality monitor and the session's dialogs, follows the window's events
// (wake lock, focus flag, full screen) and takes the session down again in
// a fixed order, or leaves it open for the window the tab moved to.
//
// No input reaches the peer: the pointer regions are the camera ones over
// the session's input model, which drops a camera session's input, and the
// focus node has no key handling.

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/window_manager.hpp"
#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/tab_controller.hpp"

namespace ui {

class BlockableOverlayState;
class CloseSessionOnDispose;
class FFI;
class ToolbarState;
class ViewCameraImagePaint;
class WindowContext;

// Whether disposing a camera page of a peer ends its core session: the
// camera window's own entry of the window's registry, apart from the
// remote-desktop window's.
CloseSessionOnDispose& viewCameraCloseSessionOnDispose(WindowContext& ctx);

// What a tab gives its page; every member but `id` optional.
struct ViewCameraPageArgs {
  QString id;
  std::optional<bridge::SessionId> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  std::shared_ptr<ToolbarState> toolbarState;
  DesktopTabController* tabController = nullptr;
};

class ViewCameraPage final : public QWidget, public app::WindowEventListener, public DisplaySessionPage {
 public:
  // Registers the peer's shared states and runs the start steps.
  ViewCameraPage(WindowContext& ctx, ViewCameraPageArgs args, QWidget* parent = nullptr);
  // Disposes with the window's hand-over entry when `dispose` was not
  // called.
  ~ViewCameraPage() override;
  ViewCameraPage(const ViewCameraPage&) = delete;
  ViewCameraPage& operator=(const ViewCameraPage&) = delete;

  const QString& id() const { return args_.id; }
  std::shared_ptr<FFI> ffi() const { return ffi_; }
  const std::shared_ptr<ToolbarState>& toolbarState() const { return args_.toolbarState; }

  // The page goes: reads and removes the peer's hand-over entry, then runs
  // the disposal steps, which go on after the widget is gone. Runs once.
  bridge::Future<void> dispose();
  bool disposed() const { return disposed_; }

  // The pointer entered or left the image.
  void enterView(QPointF position);
  void leaveView(QPointF position);

  void onWindowEvent(app::WindowEvent event) override;

  int currentDisplay() const override;
  bool isCameraPage() const override { return true; }

  Observable<bool>& cursorOverImage() { return cursorOverImage_; }
  const std::shared_ptr<BlockableOverlayState>& blockableOverlayState() const { return overlayState_; }
  const QString& wakeLockKey() const { return wakeLockKey_; }
  // Views, for tests: null when absent.
  QWidget* focusNode() const { return focusNode_; }
  QWidget* keyRegion() const { return keyRegion_; }
  QWidget* toolbarLayer() const { return toolbar_; }
  QWidget* qualityMonitorLayer() const { return qualityRegion_; }
  QWidget* mobileActionsLayer() const { return mobileActions_; }
  QWidget* emptyOverlayLayer() const { return emptyOverlay_; }
  QWidget* bodyOverlay() const { return blockable_; }
  ViewCameraImagePaint* imagePaint() const;
  // How often the body was built (creation and each change of the peer
  // information or first-image flag).
  int bodyBuilds() const { return bodyBuilds_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class KeyRegion;
  void startUp();
  void afterFirstPaint();
  void buildScreen();
  void buildBody();
  void rebuildImageArea();
  void placeLayers();
  QWidget* wrapInPointerRegion(QWidget* child, bool withEnterLeave);
  void callToolbarListener(bool entered);
  void requestFocus();

  WindowContext& ctx_;
  ViewCameraPageArgs args_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Observable<bool> cursorOverImage_{false};
  QString wakeLockKey_;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  std::optional<QString> toolbarListenerKey_;
  std::function<void(bool)> toolbarListener_;
  bool painted_ = false;
  bool disposed_ = false;
  bool windowListening_ = false;
  int windowId_ = 0;
  int bodyBuilds_ = 0;
  bool builtWithInfo_ = false;

  QPointer<QWidget> screenStack_;
  QPointer<QWidget> blockable_;
  QWidget* focusNode_ = nullptr;
  QWidget* desktopBody_ = nullptr;
  QWidget* keyRegion_ = nullptr;
  QWidget* imageArea_ = nullptr;
  QPointer<ViewCameraImagePaint> imagePaint_;
  QWidget* qualityRegion_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  QPointer<QWidget> emptyOverlay_;
  QPointer<QWidget> mobileActions_;
  QPointer<QWidget> toolbar_;
  QPointer<QWidget> preInfoOverlay_;
  std::vector<Subscription> layerSubs_;
};

}  // namespace ui
