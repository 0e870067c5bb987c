/*
 * Shows one camera-view session in a tab: it creates and starts the session's FFI object and
 * stacks image, toolbar, overlays and quality monitor as child widgets. The constructor runs
 * startUp before the layers are built, because they read the FFI's models. Changes of pi.isSet and
 * awaitingFirstImage call buildBody again, which makes or deletes layers for the current stage and
 * ends in placeLayers. dispose() takes the views down at once and leaves the session, the wake
 * lock and the registry to a task that can outlive the page. From then on disposed_ turns late
 * pointer, window and build calls away.
 */
#include "ui/windows/view_camera_page.hpp"

#include <QEnterEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QUuid>

#include <zyk_common/log.hpp>

#include <exception>

#include "app/first_frame.hpp"
#include "ui/core/options.hpp"
#include "ui/core/task.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/blockable_overlay.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/quality_monitor_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/texture_model.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/models/wakelock.hpp"
#include "ui/views/blockable_overlay_view.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/quality_monitor_view.hpp"
#include "ui/views/remote_input_views.hpp"
#include "ui/views/remote_paint_views.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/view_camera_paint.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kViewCameraPageLog{"ui::windows"};
constexpr int kQualityMonitorInset = 10;
constexpr int64_t kPrivacyToggleQuietMs = 3000;

// Children fill it, in z-order.
class ViewCameraStack final : public QWidget {
 public:
  explicit ViewCameraStack(QWidget* parent = nullptr) : QWidget(parent) {}
  // May be empty, hence the check in resizeEvent. It is called after the base class has handled
  // the resize.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

// The focus node the pointer gives the focus to; it handles no keys.
class ViewCameraFocusNode final : public QWidget {
 public:
  explicit ViewCameraFocusNode(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rawkeyFocusNode"));
    setFocusPolicy(Qt::StrongFocus);
    // Clicks pass through this widget, so it gets the focus from requestFocus and not from a press
    // on itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
};

struct ViewCameraCloseEntry {
  CloseSessionOnDispose map;
};

}  // namespace

// Finds the context's map or makes it on first use. Whoever enters a hand-over and the page that
// reads it in dispose() thus share one object per context.
CloseSessionOnDispose& viewCameraCloseSessionOnDispose(WindowContext& ctx) {
  static const QString kTag = QStringLiteral("view_camera_close_session_on_dispose");
  if (auto* found = ctx.registry().tryFind<ViewCameraCloseEntry>(kTag)) return found->map;
  return ctx.registry()
      .putPermanent<ViewCameraCloseEntry>(kTag, std::make_shared<ViewCameraCloseEntry>())
      .map;
}

// Over the view area: the system keys stop propagating while the pointer
// is over it.
class ViewCameraPage::KeyRegion final : public QWidget {
 public:
  KeyRegion(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("keyPropagationRegion"));
  }
  // Kept at this widget's full size by resizeEvent; null until buildScreen sets it.
  QWidget* child = nullptr;

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    ctx_.bridge().hostStopSystemKeyPropagate(false).then([](bridge::Outcome<void>) {});
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    ctx_.bridge().hostStopSystemKeyPropagate(true).then([](bridge::Outcome<void>) {});
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (child != nullptr) child->setGeometry(rect());
  }

 private:
  WindowContext& ctx_;
};

ViewCameraPage::ViewCameraPage(WindowContext& ctx, ViewCameraPageArgs args, QWidget* parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)) {
  setObjectName(QStringLiteral("viewCameraPage"));
  // paintEvent fills every dirty rectangle: nothing beneath needs painting
  // when a frame repaints the image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Comes before buildScreen, which looks up CurrentDisplayState by the peer ID. The last step of
  // the dispose task removes these states again.
  initSharedStates(ctx_, args_.id);
  startUp();
  buildScreen();
  buildBody();
}

// Starts dispose() if it has not run yet and does not wait for its task. The widgets are deleted
// by hand because Qt would delete them only in the base destructor, after this class's members are
// gone, while their callbacks still refer to those members.
ViewCameraPage::~ViewCameraPage() {
  if (!disposed_) dispose().then([](bridge::Outcome<void>) {});
  delete blockable_.data();
  delete screenStack_.data();
  *alive_ = false;
}

ViewCameraImagePaint* ViewCameraPage::imagePaint() const { return imagePaint_.data(); }

int ViewCameraPage::currentDisplay() const { return ffi_->ffiModel->pi.currentDisplay; }

// Runs in the constructor, before there are any layers. The session object is registered and has
// its first-image callback before start() is called, so an image of the started session cannot
// come ahead of them.
void ViewCameraPage::startUp() {
  const QString& id = args_.id;
  // 1. Kept alive with its tab.
  // 2. The session object, registered under the peer ID.
  ffi_ = std::make_shared<FFI>(ctx_, args_.sessionId);
  // A fresh key for each page, used to switch the wake lock on and off in this page's name.
  wakeLockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  overlayState_ = BlockableOverlayState::make(ctx_);
  ctx_.registry().put<FFI>(id, ffi_);
  // 3. At the first image: the layout chooser and the recording state.
  ffi_->imageModel->callbacksOnFirstImage.push_back(
      [weak = ffi_->weak(), &ctx = ctx_](const QString&) -> bridge::Future<void> {
        // The callback is stored in the FFI's own image model. A shared pointer captured here
        // would form a cycle and keep the session object alive for good.
        auto ffi = weak.lock();
        if (!ffi) return bridge::Future<void>::ready({});
        showKBLayoutTypeChooserIfNeeded(ctx, ffi->ffiModel->pi.platform, ffi->dialogManager());
        auto recording = ctx.bridge().sessionGetIsRecording(ffi->sessionId);
        // A failed query leaves the recording model as it was.
        if (recording) ffi->recordingModel->updateStatus(recording.value());
        return bridge::Future<void>::ready({});
      });
  // The canvas is this page's own area: the model takes a window's size and
  // removes the tab bar and the borders from it, while the page already
  // sits below the tab bar inside the borders.
  ffi_->canvasModel->windowMetrics = [view = QPointer<QWidget>(this), weak = ffi_->weak()] {
    auto ffi = weak.lock();
    if (view == nullptr || !ffi) return CanvasWindowMetrics{};
    const CanvasModel& canvas = *ffi->canvasModel;
    // The edges are added so that the model's subtraction gives back the view's own size. With a
    // view 800 wide and edges of 2 left and right, 804 is reported and the model arrives at 800.
    const QSizeF edges(canvas.leftToEdge() + canvas.rightToEdge(),
                       canvas.topToEdge() + canvas.bottomToEdge());
    return CanvasWindowMetrics{QSizeF(view->size()) + edges, view->devicePixelRatioF()};
  };
  // 4. The camera-view session.
  SessionStartOptions o;
  o.isViewCamera = true;
  o.forceRelay = args_.forceRelay.value_or(false);
  o.isSharedPassword = args_.isSharedPassword.value_or(false);
  o.password = args_.password.value_or(QString());
  o.connToken = args_.connToken;
  o.tabWindowId = args_.tabWindowId;
  o.display = args_.display;
  o.displays = args_.displays;
  ffi_->start(id, o);
  // 5 and 12 run after the first paint.
  // 6.
  wakelockManager(ctx_).enable(wakeLockKey_);
  // 7.
  ffi_->ffiModel->updateEventListener(ffi_->sessionId, id);
  // 8.
  ffi_->qualityMonitorModel->checkShowQualityMonitor(ctx_, ffi_->sessionId).then([](bridge::Outcome<void>) {
  });
  // 9.
  ffi_->dialogManager().loadMobileActionsOverlayVisible();
  // 10.
  if (const WindowHost& host = windowHost(ctx_); host.multiWindow != nullptr) {
    windowId_ = ownWindowId(ctx_);
    // The result is kept, so that dispose() removes the listener only if it was added.
    windowListening_ = multiWindow(ctx_).addListener(windowId_, this);
  }
  // 11.
  overlayState_->applyFfi(*ffi_);
}

// Runs once, from the timer that the first paintEvent starts. The page may have been disposed
// between the two, hence the first check.
void ViewCameraPage::afterFirstPaint() {
  if (disposed_) return;
  // 5. No system overlays to hide on the desktop; "Connecting..." unless the
  // peer's information came before the first paint (nothing would close
  // the notice then).
  if (!ffi_->ffiModel->pi.isSet.get()) {
    // The cancel handler captures the context and not the page, so it does not depend on the
    // page's lifetime.
    showLoading(ffi_->dialogManager(), translate(ctx_, QStringLiteral("Connecting...")),
                [&ctx = ctx_] { closeConnection(ctx); });
  }
  // 12.
  if (args_.tabController != nullptr && args_.tabController->onSelected)
    args_.tabController->onSelected(args_.id);
}

void ViewCameraPage::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::black);
  if (!painted_) {
    // Set before the timer is started, so later paints do not queue afterFirstPaint again.
    painted_ = true;
    // The zero delay moves the work out of the paint event. alive_ belongs to the page, so the
    // weak pointer has expired if the page was deleted before the timer fires.
    ctx_.timers().singleShot(0, [alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.expired()) afterFirstPaint();
    });
  }
}

// ---- layers

void ViewCameraPage::buildScreen() {
  // Makes the layers that do not depend on the session's stage; buildBody adds and removes the
  // others.
  auto* stack = new ViewCameraStack(this);
  stack->setObjectName(QStringLiteral("viewCameraStack"));
  stack->onResize = [this] { placeLayers(); };
  screenStack_ = stack;

  desktopBody_ = new ViewCameraStack(stack);
  desktopBody_->setObjectName(QStringLiteral("desktopBody"));
  static_cast<ViewCameraStack*>(desktopBody_)->onResize = [this] { placeLayers(); };
  auto* region = new KeyRegion(ctx_, desktopBody_);
  keyRegion_ = region;
  imageArea_ = new ViewCameraStack();
  imageArea_->setObjectName(QStringLiteral("imageArea"));
  static_cast<ViewCameraStack*>(imageArea_)->onResize = [this] {
    // placeLayers does not touch the image widget, which follows its area here. It is missing
    // until the peer's information has led to rebuildImageArea.
    if (imagePaint_) imagePaint_->setGeometry(imageArea_->rect());
  };
  // Every layout pass asks the canvas to follow the view's size, at most
  // once per turn of the event loop.
  region->child = new ViewStyleUpdater(ffi_->weak(), imageArea_, region);

  auto* monitor = new QualityMonitor(ffi_->qualityMonitorModel);
  monitor->setObjectName(QStringLiteral("qualityMonitor"));
  qualityMonitor_ = monitor;
  // Wrapped without enter and leave callbacks, so the pointer over the monitor does not run
  // enterView or leaveView. A press on it still takes the focus.
  qualityRegion_ = wrapInPointerRegion(monitor, false);
  qualityRegion_->setParent(desktopBody_);

  focusNode_ = new ViewCameraFocusNode(stack);

  const auto rebuild = [this] { buildBody(); };
  // Either value triggers a full build: waiting for an image again and then getting one makes two.
  // These callbacks capture the page, so the subscriptions are kept in layerSubs_, which dispose()
  // clears.
  layerSubs_.push_back(ffi_->ffiModel->pi.isSet.listen(rebuild));
  layerSubs_.push_back(ffi_->ffiModel->awaitingFirstImage.listen(rebuild));
  layerSubs_.push_back(ffi_->dialogManager().mobileActionsOverlayVisible().listen([this] {
    if (mobileActions_) mobileActions_->setVisible(ffi_->dialogManager().mobileActionsOverlayVisible().get());
  }));
  // Showing or hiding changes the monitor's size between 0 by 0 and its hint, so only the geometry
  // is done again.
  layerSubs_.push_back(ffi_->qualityMonitorModel->show.listen([this] { placeLayers(); }));
  // The current display decides the textures.
  layerSubs_.push_back(CurrentDisplayState::find(ctx_, args_.id).listen([this] {
    // A change before the peer's information needs no work here, because rebuildImageArea reads
    // the current display itself.
    if (ffi_->ffiModel->pi.isSet.get()) {
      ffi_->textureModel->updateCurrentDisplay(CurrentDisplayState::find(ctx_, args_.id).get());
      if (imagePaint_) imagePaint_->refresh();
    }
  }));
}

// Puts the child into a pointer region and that into a touch gesture region, and returns the outer
// one for the caller to place. A press requests the focus in both variants; enter and leave reach
// the page only on request.
QWidget* ViewCameraPage::wrapInPointerRegion(QWidget* child, bool withEnterLeave) {
  CameraRawPointerMouseRegion::Callback onEnter;
  CameraRawPointerMouseRegion::Callback onExit;
  if (withEnterLeave) {
    onEnter = [this](const PointerEventInfo& e) { enterView(e.localPos); };
    onExit = [this](const PointerEventInfo& e) { leaveView(e.localPos); };
  }
  auto onDown = [this](const PointerEventInfo&) { requestFocus(); };
  auto* pointer = new CameraRawPointerMouseRegion(*ffi_->inputModel, child, std::move(onEnter),
                                                  std::move(onExit), std::move(onDown));
  return new RawTouchGestureDetectorRegion(pointer, ffi_->weak(), true);
}

// Runs once per page, since builtWithInfo_ keeps buildBody from calling it again. The textures are
// set to the current display before the widget that paints them is made.
void ViewCameraPage::rebuildImageArea() {
  builtWithInfo_ = true;
  ffi_->textureModel->updateCurrentDisplay(CurrentDisplayState::find(ctx_, args_.id).get());
  // The paint widget gets the wrapping as a function, so that views it builds itself also report
  // enter and leave to the page.
  auto* paint = new ViewCameraImagePaint(
      ffi_->weak(), [this](QWidget* child) { return wrapInPointerRegion(child, true); }, imageArea_);
  imagePaint_ = paint;
  paint->setGeometry(imageArea_->rect());
  paint->show();
}

// Brings the layers into line with the session's stage and may be called repeatedly: a layer is
// made when its pointer is null and deleted when its stage is over. Without the peer's information
// there is the connecting overlay, with it but without an image the empty overlay, and with both
// the blockable overlay round the whole stack.
void ViewCameraPage::buildBody() {
  if (disposed_ || screenStack_ == nullptr) return;
  ++bodyBuilds_;
  const bool info = ffi_->ffiModel->pi.isSet.get();
  const bool image = !ffi_->ffiModel->awaitingFirstImage.get();
  if (info && !builtWithInfo_) rebuildImageArea();
  // Stays true until an image has arrived and there is also a widget to paint it.
  setProperty(app::kFirstFramePendingProperty, !(image && imagePaint_ != nullptr));

  // a. The empty overlay while the first image is awaited, else the mobile
  // actions of an Android peer.
  const bool android = ffi_->ffiModel->pi.platform == QStringLiteral("Android");
  if (info && !image) {
    if (!emptyOverlay_) {
      // Mobile actions left from an earlier image go while the next one is awaited; a later build
      // makes them anew.
      delete mobileActions_.data();
      auto* host = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayState_->key(), screenStack_);
      host->setObjectName(QStringLiteral("emptyOverlay"));
      emptyOverlay_ = host;
      host->show();
    }
  } else {
    delete emptyOverlay_.data();
    if (info && android) {
      if (!mobileActions_) {
        std::weak_ptr<FFI> weak = ffi_->weak();
        mobileActions_ = makeSessionMobileActionsOverlayEntry(weak, [weak] {
          if (auto f = weak.lock()) f->dialogManager().setMobileActionsOverlayVisible(false);
        });
        mobileActions_->setParent(screenStack_);
      }
      // Set on each build because a newly made entry has to take over the stored visibility. Later
      // changes arrive through the listener in buildScreen.
      mobileActions_->setVisible(ffi_->dialogManager().mobileActionsOverlayVisible().get());
    } else {
      delete mobileActions_.data();
    }
  }

  // b. The toolbar.
  if (!toolbar_ && args_.toolbarState) {
    // The toolbar is made once and kept across builds. Through these hooks it leaves the page a
    // listener, which callToolbarListener calls on enter and leave.
    RemoteToolbarHooks hooks;
    hooks.onEnterOrLeaveImageSetter = [this](const QString& key, std::function<void(bool)> listener) {
      toolbarListenerKey_ = key;
      toolbarListener_ = std::move(listener);
    };
    hooks.onEnterOrLeaveImageCleaner = [this](const QString& key) {
      // Only the owner of the current listener may clear it. If B registers before A cleans up,
      // A's key no longer matches and B's listener stays.
      if (toolbarListenerKey_ != key) return;
      toolbarListenerKey_.reset();
      toolbarListener_ = nullptr;
    };
    hooks.rebuild = [this] { buildBody(); };
    toolbar_ = new RemoteToolbar(ctx_, args_.id, ffi_, args_.toolbarState, std::move(hooks), screenStack_);
    toolbar_->show();
  }

  // c. The connecting dialogs' overlay until the peer's information.
  if (!info) {
    if (!preInfoOverlay_) {
      auto* host = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayState_->key(), screenStack_);
      host->setObjectName(QStringLiteral("connectingOverlay"));
      preInfoOverlay_ = host;
      host->show();
    }
  } else {
    delete preInfoOverlay_.data();
  }

  // After the first image: unless the privacy-mode toggle was used within
  // the last 3 s, the session's dialogs go and the overlay starts anew.
  if (info && image) {
    const int64_t sinceToggleMs = ctx_.clock().wallMs() - togglePrivacyModeTime(ctx_).toMSecsSinceEpoch();
    // The comparison is strict. With a toggle at 10000 ms, a build at 13000 ms gives 3000 and
    // renews nothing, while one at 13001 ms does.
    const bool renew = sinceToggleMs > kPrivacyToggleQuietMs;
    if (renew) {
      ffi_->dialogManager().dismissAll();
      overlayState_ = BlockableOverlayState::make(ctx_);
      overlayState_->applyFfi(*ffi_);
    }
    // The overlay takes its state in the constructor, so a new state needs a new overlay. Without
    // a renewal an existing overlay is kept.
    if (renew || !blockable_) {
      if (blockable_) {
        // A widget deletes its children, so the stack with its layers goes back to the page before
        // the old overlay is deleted.
        screenStack_->setParent(this);
        delete blockable_.data();
      }
      auto* overlay = new BlockableOverlay(ctx_, screenStack_, overlayState_, this);
      overlay->setObjectName(QStringLiteral("viewCameraBlockableOverlay"));
      blockable_ = overlay;
      overlay->setGeometry(rect());
      overlay->show();
      // Qt hides a widget when its parent changes, so the stack has to be shown again.
      screenStack_->show();
    }
  }
  placeLayers();
}

// Sets geometry and z-order from the current sizes. A new size for the stack or the desktop body
// makes their resizeEvent call this method again; that ends by itself, because an unchanged size
// sends no further resize.
void ViewCameraPage::placeLayers() {
  QWidget* outer = blockable_ ? blockable_.data() : screenStack_.data();
  if (outer != nullptr && outer->parentWidget() == this) outer->setGeometry(rect());
  if (screenStack_ == nullptr) return;
  const QRect area = screenStack_->rect();
  desktopBody_->setGeometry(area);
  focusNode_->setGeometry(area);
  // The focus node covers the whole area and is kept beneath the other layers.
  focusNode_->lower();
  for (QWidget* w : {emptyOverlay_.data(), mobileActions_.data(), preInfoOverlay_.data()}) {
    if (w != nullptr) {
      w->setGeometry(area);
      w->raise();
    }
  }
  if (auto* docked = dynamic_cast<RemoteToolbar*>(toolbar_.data())) docked->placeIn(area);
  const QRect body = desktopBody_->rect();
  keyRegion_->setGeometry(body);
  QSize q(0, 0);
  if (ffi_->qualityMonitorModel->show.get() && qualityMonitor_ != nullptr) {
    // An invalid size hint falls back to the widget's present size.
    q = qualityMonitor_->sizeHint().isValid() ? qualityMonitor_->sizeHint() : qualityMonitor_->size();
  }
  // Right-aligned with the inset: in a body 800 wide, a monitor 200 wide starts at 800 - 10 - 200
  // = 590 and at 10 from the top. While the monitor is off, the region is 0 by 0.
  qualityRegion_->setGeometry(
      QRect(QPoint(body.width() - kQualityMonitorInset - q.width(), kQualityMonitorInset), q));
  qualityRegion_->raise();
}

void ViewCameraPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLayers();
}

// ---- pointer

void ViewCameraPage::callToolbarListener(bool entered) {
  if (!toolbarListener_) return;
  // An exception from the listener is logged and goes no further, so enterView and leaveView still
  // reach the input model.
  try {
    toolbarListener_(entered);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kViewCameraPageLog, "toolbar enter/leave listener: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kViewCameraPageLog, "toolbar enter/leave listener failed");
  }
}

void ViewCameraPage::requestFocus() {
  if (focusNode_ != nullptr && !focusNode_->hasFocus()) focusNode_->setFocus(Qt::MouseFocusReason);
}

// The flag and the toolbar listener come first, then the focus, and the input model is told last.
// The position is not used.
void ViewCameraPage::enterView(QPointF) {
  if (disposed_) return;
  cursorOverImage_.set(true);
  callToolbarListener(true);
  requestFocus();
  ffi_->inputModel->enterOrLeave(true);
}

void ViewCameraPage::leaveView(QPointF position) {
  if (disposed_) return;
  // Tried before enterOrLeave(false), while the session still counts as entered, and only when
  // keyboard() is true.
  if (ffi_->ffiModel->keyboard()) ffi_->inputModel->tryMoveEdgeOnExit(position);
  cursorOverImage_.set(false);
  callToolbarListener(false);
  ffi_->inputModel->enterOrLeave(false);
}

// ---- window events

void ViewCameraPage::onWindowEvent(app::WindowEvent event) {
  if (disposed_) return;
  switch (event) {
    // Maximize is handled like restore, since a minimized window may be maximized without a
    // restore in between.
    case app::WindowEvent::maximize:
    case app::WindowEvent::restore:
      wakelockManager(ctx_).enable(wakeLockKey_);
      break;
    case app::WindowEvent::minimize:
      wakelockManager(ctx_).disable(wakeLockKey_);
      break;
    case app::WindowEvent::focus:
      stateGlobal(ctx_).isFocused.set(true);
      break;
    case app::WindowEvent::blur:
      stateGlobal(ctx_).isFocused.set(false);
      break;
    case app::WindowEvent::enterFullScreen:
      stateGlobal(ctx_).setFullscreen(true);
      break;
    case app::WindowEvent::leaveFullScreen:
      stateGlobal(ctx_).setFullscreen(false);
      break;
    default:
      break;
  }
}

// ---- dispose

namespace {

// The FFI, the ID and the key are taken by value because the page they come from may be deleted
// while the task is suspended in close(). The context is a reference and has to outlive the task.
Task<void> viewCameraDisposeTail(WindowContext& ctx, std::shared_ptr<FFI> ffi, QString id,
                                 QString wakeLockKey, bool closeSession) {
  // 7. With false the core's session stays open for the window that took
  // the tab over.
  auto closed = co_await ffi->close(closeSession);
  // A failed close is only logged; the remaining steps run all the same.
  if (!closed) ZLOG_DEBUG(kViewCameraPageLog, "session close: {}", closed.error().toString().toStdString());
  // 8.
  ffi->dialogManager().dismissAll();
  // 9. No system overlays to restore on the desktop.
  // 10.
  wakelockManager(ctx).disable(wakeLockKey);
  // 11.
  if (ctx.registry().tryFind<FFI>(id) == ffi.get()) ctx.registry().remove<FFI>(id);
  // 12.
  removeSharedStates(ctx, id);
}

}  // namespace

// The first call does the work; a second one gets a ready future and does not wait for the first
// one's task. disposed_ is set before anything is taken down, so callbacks caused by the later
// steps find it set.
bridge::Future<void> ViewCameraPage::dispose() {
  if (disposed_) return bridge::Future<void>::ready({});
  disposed_ = true;
  const QString& id = args_.id;
  // 1.
  CloseSessionOnDispose& handOver = viewCameraCloseSessionOnDispose(ctx_);
  // Read once and then erased, so a later page for the same peer does not inherit the hand-over.
  const bool closeSession = handOver.closes(id);
  handOver.erase(id);
  // 2.
  ZLOG_DEBUG(kViewCameraPageLog, "VIEW CAMERA PAGE dispose session {} {}",
             ffi_->sessionId.toText().toStdString(), id.toStdString());
  // 3.
  ffi_->textureModel->onViewCameraPageDispose(closeSession).then([](bridge::Outcome<void>) {});
  // 4.
  if (closeSession) ffi_->inputModel->enterOrLeave(false);
  // 5.
  if (windowListening_) multiWindow(ctx_).removeListener(windowId_, this);
  windowListening_ = false;
  // 6.
  ffi_->dialogManager().hideMobileActionsOverlay(false);
  // The session object can outlive the page, and from here on it no longer asks this widget for
  // its size.
  ffi_->canvasModel->windowMetrics = nullptr;
  ffi_->imageModel->disposeImage();
  ffi_->cursorModel->disposeImages();
  // Ends the callbacks that capture the page, before the shared states they listen to are removed.
  layerSubs_.clear();
  if (focusNode_ != nullptr) {
    focusNode_->clearFocus();
    // Keeps the Tab key from bringing the focus back to the node.
    focusNode_->setFocusPolicy(Qt::NoFocus);
  }
  // The views over the session go before the shared states do.
  delete imagePaint_.data();
  return toFuture(ctx_, viewCameraDisposeTail(ctx_, ffi_, id, wakeLockKey_, closeSession));
}

}  // namespace ui
