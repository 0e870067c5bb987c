#pragma once
// The page of one remote-control session inside a tab of the remote-desktop
// window. It owns the tab's session object, starts the session and lets its
// models receive the session's events, lays out the remote screen (frame,
// remote cursor, quality monitor, pointer and touch regions, the raw-key
// focus scope), the toolbar and dialog layers, follows the window's events
// and the keyboard grab, and takes the session down again in a fixed order
// (or leaves it open for the window that took the tab over).
//
// The page is a stack of sibling widgets filling it; layers that only draw
// let pointer input through. Hidden tabs keep their pages alive.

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
#include "ui/platform/app_lifecycle.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/windows/keyboard_grab.hpp"
#include "ui/windows/remote_tab_page.hpp"

namespace ui {

class BlockableOverlayState;
class FFI;
class ImagePaint;
class WindowContext;

// What a tab gives its page; every member but `id` optional.
struct RemotePageOptions {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bridge::SessionId> sessionId;
  std::optional<int> tabWindowId;
  std::optional<int> display;
  std::optional<std::vector<int>> displays;
  std::optional<QString> switchUuid;
  std::optional<bool> forceRelay;
};

// The page's view of its window's tab controller.
struct RemotePageTabs {
  // Whether the selected tab is within the tabs and has this key.
  std::function<bool(const QString& peerId)> isSelected;
  // Runs `fn` on every change of the tabs' state; the subscription ends it.
  std::function<Subscription(std::function<void()> fn)> listen;
  // The selection callback (focus session, window title, unread count).
  std::function<void(const QString& peerId)> onSelected;
};

// What the page gives its toolbar: the enter/leave-image listener's setter
// and cleaner, and the rebuild of its layers.
using RemoteToolbarHookup = RemoteToolbarHooks;

class RemotePage;
// Makes the toolbar widget (a child of `parent`, covering only itself);
// unset or null: no toolbar.
using RemoteToolbarBuilder =
    std::function<QWidget*(RemotePage& page, const RemoteToolbarHookup& hookup, QWidget* parent)>;

class RemotePage final : public QWidget, public app::WindowEventListener {
 public:
  // Runs the start-up steps; the session's events are handled from a
  // later turn of the window's event loop.
  RemotePage(WindowContext& ctx, RemotePageOptions options, std::optional<RemotePageTabs> tabs = std::nullopt,
             RemoteToolbarBuilder toolbar = {}, QWidget* parent = nullptr);
  // Disposes with the session closed when `dispose` was not called.
  ~RemotePage() override;
  RemotePage(const RemotePage&) = delete;
  RemotePage& operator=(const RemotePage&) = delete;

  const QString& id() const { return options_.id; }
  FFI& ffi() { return *ffi_; }
  std::shared_ptr<FFI> sharedFfi() const { return ffi_; }

  // Gives the input up for good before the tab goes to another window.
  void releaseMacOSInputForTabTransfer();
  // Takes the page down: `closeSession` false leaves the core's session
  // open for the window that took the tab over. Runs once; the page may be
  // deleted right after the call, the rest of the steps go on without it.
  bridge::Future<void> dispose(bool closeSession);
  bool disposed() const { return disposed_; }

  // The pointer entered or left the remote image region.
  void enterView(QPointF position);
  void leaveView(QPointF position);

  void onWindowEvent(app::WindowEvent event) override;
  void didChangeAppLifecycleState(AppLifecycleState state);

  // Runs the Wayland keyboard-mode normalisation when it is due.
  void normalizeWaylandKeyboardModeIfNeeded();
  bool waylandNormalized() const { return waylandNormalized_; }

  void updatePointerLockCenterIfNeeded();
  void cancelPointerLockCenterDebounceTimer();
  // Centre updates the debounce let through so far.
  int pointerLockCenterUpdates() const { return pointerLockCenterUpdates_; }

  KeyboardGrab& keyboardGrab() { return *grab_; }
  Observable<bool>& pointerInView() { return pointerInView_; }
  const std::shared_ptr<BlockableOverlayState>& blockableOverlayState() const { return overlayState_; }
  // The raw-key focus node.
  QWidget* focusNode() const { return focusScope_; }
  // Stage of the session the layers follow.
  bool peerInfoReady() const;
  bool firstImageReady() const;
  // Layers, for tests and the toolbar: null when absent.
  QWidget* toolbarLayer() const { return toolbar_; }
  QWidget* cursorLayer() const { return cursorLayer_; }
  QWidget* qualityMonitorLayer() const { return qualityRegion_; }
  QWidget* mobileActionsLayer() const { return mobileActions_; }
  ImagePaint* imagePaint() const;
  QWidget* bodyOverlay() const { return blockable_; }
  // The region over the desktop body whose enter and leave stop and resume
  // the system keys' propagation.
  QWidget* keyRegion() const { return keyRegion_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class KeyRegion;
  void startUp();
  void afterFirstPaint();
  void runAfterNextFrame(KeyboardGrab::Deferred fn);
  KeyboardGrab::Adapters grabAdapters();
  void buildScreen();
  void rebuildLayers();
  void rebuildImageArea();
  void rebuildCursorLayer();
  void moveIntoBlockableOverlay();
  void placeLayers();
  QWidget* wrapInPointerRegion(QWidget* child, bool withEnterLeave);
  void callToolbarListener(bool entered);
  void onFocusChange(bool focused);

  WindowContext& ctx_;
  RemotePageOptions options_;
  std::optional<RemotePageTabs> tabs_;
  RemoteToolbarBuilder toolbarBuilder_;
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  Observable<bool>* showRemoteCursor_ = nullptr;
  Observable<bool>* zoomCursor_ = nullptr;
  Observable<bool>* keyboardEnabled_ = nullptr;
  Observable<bool>* remoteCursorMoved_ = nullptr;
  Observable<bool> pointerInView_{false};
  QString wakeLockKey_;
  std::shared_ptr<BlockableOverlayState> overlayState_;
  std::unique_ptr<KeyboardGrab> grab_;
  std::optional<int64_t> pointerLockTimer_;
  int pointerLockCenterUpdates_ = 0;
  std::optional<QString> toolbarListenerKey_;
  std::function<void(bool)> toolbarListener_;
  bool waylandNormalized_ = false;
  bool waylandNormalizing_ = false;
  bool painted_ = false;
  bool disposed_ = false;
  bool lifecycleObserved_ = false;
  AppLifecycle::ObserverId lifecycleObserver_ = 0;
  bool windowListening_ = false;
  int windowId_ = 0;
  std::vector<KeyboardGrab::Deferred> afterFrame_;

  // Widgets, bottom first.
  QPointer<QWidget> screenStack_;
  QPointer<QWidget> blockable_;
  QWidget* focusScope_ = nullptr;
  QWidget* desktopBody_ = nullptr;
  QWidget* keyRegion_ = nullptr;
  QWidget* imageArea_ = nullptr;
  QPointer<ImagePaint> imagePaint_;
  QPointer<QWidget> cursorLayer_;
  QWidget* qualityRegion_ = nullptr;
  QWidget* qualityMonitor_ = nullptr;
  QPointer<QWidget> dialogLayer_;
  QPointer<QWidget> mobileActions_;
  QPointer<QWidget> toolbar_;
  QPointer<QWidget> preInfoOverlay_;
  bool imageAreaBuiltWithInfo_ = false;

  Subscription tabsSub_;
  Subscription peerInfoSub_;
  std::vector<Subscription> layerSubs_;
};

// The factory of the remote-desktop window's tab pages: a `RemotePage` per
// tab, with the session toolbar layer over the tab's toolbar state.
RemotePageFactory remotePageFactory();

}  // namespace ui
