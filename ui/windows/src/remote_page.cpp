/*
 * Shows one remote session in a tab and ties its life to the page's. Construction creates the
 * shared states, then the session and its subscriptions, then the widgets; the first paint sets
 * off the steps that need a visible page. Observables for peer information, first image, relative
 * mouse mode and cursor feed rebuildLayers() and rebuildCursorLayer(), which bring the widget
 * stack in line with the present state. Pointer, focus and window events go to the keyboard grab
 * and the session's models. Disposal cuts the page's links at once and leaves closing the session
 * to a task that can outlive the page.
 */
#include "ui/windows/remote_page.hpp"

#include <QEnterEvent>
#include <QMetaObject>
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
#include "ui/models/remote_window_state.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/texture_model.hpp"
#include "ui/models/wakelock.hpp"
#include "ui/views/blockable_overlay_view.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/quality_monitor_view.hpp"
#include "ui/views/remote_input_views.hpp"
#include "ui/views/remote_paint_rules.hpp"
#include "ui/views/remote_paint_views.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/windows/window_host.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kRemotePageLog{"ui::windows"};
// Quiet time after the last move or resize before the centre is updated: events at 0, 40 and 80 ms
// give one update at 180 ms.
constexpr int64_t kPointerLockCenterDebounceMs = 100;
constexpr int kQualityMonitorInset = 10;

// Fills its parent and lets every pointer event through.
void remotePageDrawOnlyLayer(QWidget* w) {
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  w->setAttribute(Qt::WA_NoSystemBackground);
  w->setFocusPolicy(Qt::NoFocus);
}

// Children fill it, in z-order.
class RemotePageStack final : public QWidget {
 public:
  explicit RemotePageStack(QWidget* parent = nullptr) : QWidget(parent) {}
  // Called after the base class has handled the resize, so rect() already holds the new size. May
  // be empty.
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

}  // namespace

// Over the desktop body: the system keys stop propagating while the pointer
// is over it.
class RemotePage::KeyRegion final : public QWidget {
 public:
  // Entering sends false and leaving sends true; the results are dropped, as nothing here depends
  // on them. The child is not in a layout, so resizeEvent keeps it at the full size of the region.
  KeyRegion(WindowContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("keyPropagationRegion"));
  }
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

RemotePage::RemotePage(WindowContext& ctx, RemotePageOptions options, std::optional<RemotePageTabs> tabs,
                       RemoteToolbarBuilder toolbar, QWidget* parent)
    : QWidget(parent),
      ctx_(ctx),
      options_(std::move(options)),
      tabs_(std::move(tabs)),
      toolbarBuilder_(std::move(toolbar)) {
  setObjectName(QStringLiteral("remotePage"));
  // The order of these calls matters: startUp() takes the addresses of the shared states made
  // here, and buildScreen() uses the session that startUp() creates.
  initSharedStates(ctx_, options_.id);
  startUp();
  buildScreen();
  rebuildLayers();
}

RemotePage::~RemotePage() {
  // A page destroyed without an explicit dispose() closes its session. One that was handed over
  // with dispose(false) is already marked, so its session is not closed here.
  if (!disposed_) dispose(true).then([](bridge::Outcome<void>) {});
  // The layers go while the grab and the observables they use still live.
  delete blockable_.data();
  // Both are guarded pointers: if deleting the overlay took the stack with it, this one is null by
  // now and the delete does nothing.
  delete screenStack_.data();
  *alive_ = false;
}

ImagePaint* RemotePage::imagePaint() const { return imagePaint_.data(); }

bool RemotePage::peerInfoReady() const { return ffi_->ffiModel->pi.isSet.get(); }
bool RemotePage::firstImageReady() const { return !ffi_->ffiModel->awaitingFirstImage.get(); }

// The grab reaches the page only through these functions. They capture the page itself, so the
// grab must not be used after it. The grab is made before buildScreen() creates the focus scope,
// hence the null checks in the three focus functions.
KeyboardGrab::Adapters RemotePage::grabAdapters() {
  KeyboardGrab::Adapters a;
  a.hasFocus = [this] { return focusScope_ != nullptr && focusScope_->hasFocus(); };
  a.requestFocus = [this] {
    if (focusScope_ != nullptr) focusScope_->setFocus(Qt::OtherFocusReason);
  };
  a.unfocus = [this] {
    if (focusScope_ != nullptr) focusScope_->clearFocus();
  };
  a.enterOrLeave = [this](bool on) { ffi_->inputModel->enterOrLeave(on); };
  a.inputWindowFocus = [this] { ffi_->inputModel->onWindowFocus(); };
  a.inputWindowBlur = [this] { ffi_->inputModel->onWindowBlur(); };
  a.microtask = [this](KeyboardGrab::Deferred fn) {
    // Queued on the page: it runs on a later turn of the event loop and is dropped if the page is
    // destroyed first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  };
  a.afterNextFrame = [this](KeyboardGrab::Deferred fn) { runAfterNextFrame(std::move(fn)); };
  a.zeroDelay = [this](KeyboardGrab::Deferred fn) { ctx_.timers().singleShot(0, std::move(fn)); };
  // A page without tabs, or without a selection test, counts as selected.
  a.selected = [this] { return !tabs_ || !tabs_->isSelected || tabs_->isSelected(options_.id); };
  // Reads the member on each call, so it follows when moveIntoBlockableOverlay() puts a new
  // overlay state in its place.
  a.overlayBlocked = [this] { return overlayState_ && overlayState_->middleBlocked().get(); };
  a.relativeMouseMode = [this] { return ffi_->inputModel->relativeMouseMode.get(); };
  a.isFullScreen = [this] { return stateGlobal(ctx_).fullscreen.get(); };
  a.setFullScreen = [this](bool on) { stateGlobal(ctx_).setFullscreen(on, false); };
  a.rereadInputSource = [this] { return stateGlobal(ctx_).getInputSource(true); };
  return a;
}

void RemotePage::startUp() {
  const QString& id = options_.id;
  // 1. Keep-alive: the page lives while its tab does (the tab's stack).
  // 2. The session object.
  ffi_ = std::make_shared<FFI>(ctx_, options_.sessionId);
  // These pointers lead into the window's shared states for this peer ID, which the constructor
  // has just set up. The views read and listen through them until dispose().
  showRemoteCursor_ = &ShowRemoteCursorState::find(ctx_, id);
  zoomCursor_ = &PeerBoolOption::find(ctx_, id);
  keyboardEnabled_ = &KeyboardEnabledState::find(ctx_, id);
  remoteCursorMoved_ = &RemoteCursorMovedState::find(ctx_, id);
  wakeLockKey_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
  overlayState_ = BlockableOverlayState::make(ctx_);
  // 3. The application's lifecycle.
  grab_ = std::make_unique<KeyboardGrab>(grabAdapters(), stateGlobal(ctx_).isFocused, pointerInView_,
                                         ctx_.appLifecycle().current());
  lifecycleObserver_ = ctx_.appLifecycle().addObserver([this](AppLifecycleState s) { didChangeAppLifecycleState(s); });
  // Remembers that there is an observer to remove, so dispose() takes it off exactly when one was
  // added.
  lifecycleObserved_ = true;
  // 4. The tab controller's state.
  if (tabs_ && tabs_->listen) tabsSub_ = tabs_->listen([this] { grab_->onMacOSTabStateChanged(); });
  // 5. Window-global registration under the peer ID.
  ctx_.registry().put<FFI>(id, ffi_);
  // 6. First image.
  ffi_->imageModel->callbacksOnFirstImage.push_back(
      [weak = ffi_->weak(), &ctx = ctx_](const QString&) -> bridge::Future<void> {
        // The callback is stored inside the session's own image model. A strong reference here
        // would make the session hold itself and never be freed.
        auto ffi = weak.lock();
        if (!ffi) return bridge::Future<void>::ready({});
        ffi->canvasModel->activateLocalCursor();
        showKBLayoutTypeChooserIfNeeded(ctx, ffi->ffiModel->pi.platform, ffi->dialogManager());
        auto recording = ctx.bridge().sessionGetIsRecording(ffi->sessionId);
        // The test is on whether the call succeeded, not on its answer: a successful "not
        // recording" is passed on too, while a failure leaves the model as it was.
        if (recording) ffi->recordingModel->updateStatus(recording.value());
        return bridge::Future<void>::ready({});
      });
  // 7. Edge scrolling's fallback ticker. The canvas is this page: the model
  // takes a window's size and removes the tab bar and the borders from it,
  // while the page already sits below the tab bar inside the borders, so it
  // is reported grown by those edges and the canvas comes out at the page's
  // own size.
  ffi_->canvasModel->initializeEdgeScrollFallback();
  ffi_->canvasModel->windowMetrics = [view = QPointer<QWidget>(this), weak = ffi_->weak()] {
    auto ffi = weak.lock();
    // The session can outlive the page, for example while it closes, so a late question gets empty
    // metrics.
    if (view == nullptr || !ffi) return CanvasWindowMetrics{};
    const CanvasModel& canvas = *ffi->canvasModel;
    const QSizeF edges(canvas.leftToEdge() + canvas.rightToEdge(), canvas.topToEdge() + canvas.bottomToEdge());
    // With edges of 1 left, 1 right, 29 top and 1 bottom, a page of 1280x720 is reported as
    // 1282x750.
    return CanvasWindowMetrics{QSizeF(view->size()) + edges, view->devicePixelRatioF()};
  };
  // 8. Start the session.
  SessionStartOptions o;
  o.forceRelay = options_.forceRelay.value_or(false);
  o.isSharedPassword = options_.isSharedPassword.value_or(false);
  o.password = options_.password.value_or(QString());
  o.switchUuid = options_.switchUuid.value_or(QString());
  o.tabWindowId = options_.tabWindowId;
  o.display = options_.display;
  o.displays = options_.displays;
  // By now the first-image callback and the canvas metrics are in place, so an early frame finds
  // both.
  ffi_->start(id, o);
  // 9, 14 and 17 run after the first paint.
  // 10. Wake lock.
  wakelockManager(ctx_).enable(wakeLockKey_);
  // 11. This session's events.
  ffi_->ffiModel->updateEventListener(ffi_->sessionId, id);
  // 12. Quality monitor.
  ffi_->qualityMonitorModel->checkShowQualityMonitor(ctx_, ffi_->sessionId).then([](bridge::Outcome<void>) {});
  // 13. Mobile actions.
  ffi_->dialogManager().loadMobileActionsOverlayVisible();
  // 15. Window events.
  if (const WindowHost& host = windowHost(ctx_); host.multiWindow != nullptr) {
    // Kept because dispose() must remove the listener under the same window ID.
    windowId_ = ownWindowId(ctx_);
    windowListening_ = multiWindow(ctx_).addListener(windowId_, this);
  }
  // 16. The session's dialogs and chat draw into the page's overlay.
  overlayState_->applyFfi(*ffi_);
  // 18. The input model's way to cancel the pointer-lock centre update.
  ffi_->inputModel->setRemotePageHandle([alive = std::weak_ptr<bool>(alive_), this] {
    // The session may still hold this handle when the page is gone; the expired token then turns
    // the call into nothing.
    if (!alive.expired()) cancelPointerLockCenterDebounceTimer();
  });
  // 19. Peer information.
  peerInfoSub_ = ffi_->ffiModel->pi.isSet.listen([this] {
    if (ffi_->ffiModel->pi.isSet.get()) normalizeWaylandKeyboardModeIfNeeded();
  });
  // Covers information that was already there before the listener was attached. A double trigger
  // does no harm, as the method lets only one run go at a time.
  if (ffi_->ffiModel->pi.isSet.get()) normalizeWaylandKeyboardModeIfNeeded();
}

void RemotePage::afterFirstPaint() {
  // The page may have been disposed between the paint and this timer.
  if (disposed_) return;
  // 9. Nothing to clear on the desktop; "Connecting..." unless the
  // connection-password dialog is open or the peer's information came
  // before the first paint (a fast peer): nothing would close it then.
  auto& dm = ffi_->dialogManager();
  if (!dm.qorVar() && !ffi_->ffiModel->pi.isSet.get()) {
    showLoading(dm, translate(ctx_, QStringLiteral("Connecting...")), [&ctx = ctx_] { closeConnection(ctx); });
  }
  // 14. Remote cursor toggles.
  auto& b = ctx_.bridge();
  // A failed read keeps the present value, while a successful answer of false is still written.
  if (auto v = b.sessionGetToggleOptionSync(ffi_->sessionId, QStringLiteral("show-remote-cursor")))
    showRemoteCursor_->set(v.value());
  if (auto v = b.sessionGetToggleOptionSync(ffi_->sessionId, QStringLiteral("zoom-cursor")))
    zoomCursor_->set(v.value());
  // 17. The tab's selection.
  if (tabs_ && tabs_->onSelected) tabs_->onSelected(options_.id);
}

void RemotePage::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::black);
  if (!painted_) {
    // Set before the timer is queued, so later paints do not queue the start-up steps again. They
    // run from a timer because they open dialogs and call the tab's handler, which does not belong
    // inside a paint.
    painted_ = true;
    ctx_.timers().singleShot(0, [alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.expired()) afterFirstPaint();
    });
  }
  if (!afterFrame_.empty()) {
    // The list is moved out first, so a function that asks for another frame lands in the new list
    // and waits for the next paint.
    auto due = std::move(afterFrame_);
    afterFrame_.clear();
    // After the frame, not inside it.
    for (auto& fn : due) QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
}

void RemotePage::runAfterNextFrame(KeyboardGrab::Deferred fn) {
  afterFrame_.push_back(std::move(fn));
  // An idle page would not paint by itself, and the function would wait with no frame to release
  // it.
  update();
}

// ---- layers

void RemotePage::buildScreen() {
  auto* stack = new RemotePageStack(this);
  stack->setObjectName(QStringLiteral("remoteScreenStack"));
  // Layer positions are set by hand, not by a layout, so each change of size has to go through
  // placeLayers().
  stack->onResize = [this] { placeLayers(); };
  screenStack_ = stack;

  // The desktop body: the key region with the image area, the remote
  // cursor, the quality monitor.
  desktopBody_ = new RemotePageStack();
  desktopBody_->setObjectName(QStringLiteral("desktopBody"));
  static_cast<RemotePageStack*>(desktopBody_)->onResize = [this] { placeLayers(); };
  auto* region = new KeyRegion(ctx_, desktopBody_);
  keyRegion_ = region;
  imageArea_ = new RemotePageStack();
  imageArea_->setObjectName(QStringLiteral("imageArea"));
  static_cast<RemotePageStack*>(imageArea_)->onResize = [this] {
    if (imagePaint_) imagePaint_->setGeometry(imageArea_->rect());
  };
  // The image area sits inside the style updater, which the key region stretches to its own size;
  // the image area's resize then passes the new rectangle to the paint widget.
  region->child = new ViewStyleUpdater(ffi_->weak(), imageArea_, region);

  auto* monitor = new QualityMonitor(ffi_->qualityMonitorModel);
  monitor->setObjectName(QStringLiteral("qualityMonitor"));
  qualityMonitor_ = monitor;
  // Wrapped without enter and leave: moving over the monitor does not count as entering the remote
  // image, but its button presses still reach the grab.
  qualityRegion_ = wrapInPointerRegion(monitor, false);
  qualityRegion_->setParent(desktopBody_);

  focusScope_ = new RawKeyFocusScope(*ffi_->inputModel, desktopBody_, [this](bool f) { onFocusChange(f); }, stack);
  focusScope_->setObjectName(QStringLiteral("rawkeyFocusNode"));

  rebuildCursorLayer();

  auto relayout = [this] { rebuildLayers(); };
  // The subscriptions are kept together so that dispose() can cut them all before the widgets go.
  // Showing or hiding the quality monitor changes only its rectangle, so that one needs
  // placeLayers() and no rebuild.
  layerSubs_.push_back(ffi_->ffiModel->pi.isSet.listen(relayout));
  layerSubs_.push_back(ffi_->ffiModel->awaitingFirstImage.listen(relayout));
  layerSubs_.push_back(ffi_->inputModel->relativeMouseMode.listen(relayout));
  layerSubs_.push_back(ffi_->dialogManager().mobileActionsOverlayVisible().listen(relayout));
  layerSubs_.push_back(ffi_->qualityMonitorModel->show.listen([this] { placeLayers(); }));
  auto cursor = [this] { rebuildCursorLayer(); };
  layerSubs_.push_back(showRemoteCursor_->listen(cursor));
  layerSubs_.push_back(remoteCursorMoved_->listen(cursor));
}

// Nests the child in a mouse region and that in a touch region, and returns the outermost, which
// is the one to place and parent. The flag decides whether enter and leave reach the page, and is
// passed to the grab with each press.
QWidget* RemotePage::wrapInPointerRegion(QWidget* child, bool withEnterLeave) {
  RawPointerMouseRegion::Callback onEnter;
  RawPointerMouseRegion::Callback onExit;
  if (withEnterLeave) {
    onEnter = [this](const PointerEventInfo& e) { enterView(e.localPos); };
    onExit = [this](const PointerEventInfo& e) { leaveView(e.localPos); };
  }
  auto onDown = [this, withEnterLeave](const PointerEventInfo&) { grab_->onPointerDown(withEnterLeave); };
  auto* pointer = new RawPointerMouseRegion(*ffi_->inputModel, child, std::nullopt, std::move(onEnter),
                                            std::move(onExit), std::move(onDown));
  return new RawTouchGestureDetectorRegion(pointer, ffi_->weak(), false);
}

void RemotePage::rebuildImageArea() {
  // Makes rebuildLayers() build the image area only the first time it sees complete peer
  // information; later calls keep the widget.
  imageAreaBuiltWithInfo_ = true;
  ffi_->textureModel->updateCurrentDisplay(CurrentDisplayState::find(ctx_, options_.id).get());
  auto* paint = new ImagePaint(ffi_->weak(), *zoomCursor_, pointerInView_, *keyboardEnabled_, *remoteCursorMoved_,
                               [this](QWidget* child) { return wrapInPointerRegion(child, true); }, imageArea_);
  imagePaint_ = paint;
  paint->setGeometry(imageArea_->rect());
  paint->show();
  // The display may draw the cursor into its frames: read again.
  rebuildCursorLayer();
}

// Settles two questions apart. If the remote side draws the cursor into the image, the layer is
// deleted. Otherwise it exists, and is only hidden while the option is off, the remote cursor has
// not moved or the platform additions rule it out. With the option on and no move yet, there is a
// hidden layer, and the first move shows it.
void RemotePage::rebuildCursorLayer() {
  if (desktopBody_ == nullptr) return;
  const bool exists = !ffi_->canvasModel->cursorEmbedded();
  const bool shows = showRemoteCursor_->get() && remoteCursorMoved_->get() &&
                     !_qorImlecIsaretiVar(ffi_->ffiModel->pi.platformAdditions);
  if (!exists) {
    delete cursorLayer_.data();
    return;
  }
  if (!cursorLayer_) {
    auto* cursor = new CursorPaint(ffi_->weak(), *zoomCursor_, desktopBody_);
    cursor->setObjectName(QStringLiteral("remoteCursorLayer"));
    remotePageDrawOnlyLayer(cursor);
    cursorLayer_ = cursor;
    cursor->setGeometry(desktopBody_->rect());
  }
  cursorLayer_->setVisible(shows);
  // A newly made cursor layer would otherwise lie over the monitor.
  if (qualityRegion_ != nullptr) qualityRegion_->raise();
}

// Can be called at any time and as often as needed: each block compares what should exist with
// what does. A usual start goes through three states. With no peer information, only the
// connecting overlay is there. With information but no image, the dialog layer takes its place.
// With both, the dialog layer goes, Android gets its actions, and the stack moves into the
// blockable overlay.
void RemotePage::rebuildLayers() {
  if (disposed_ || screenStack_ == nullptr) return;
  const bool info = peerInfoReady();
  const bool image = firstImageReady();
  if (info && !imageAreaBuiltWithInfo_) rebuildImageArea();
  // Until the first image is in and the image layer holds it, the page
  // shows no frame of its session (the host's screenshot hook waits).
  setProperty(app::kFirstFramePendingProperty, !(image && imagePaint_ != nullptr));

  // Dialog and actions layer.
  const bool android = ffi_->ffiModel->pi.platform == QStringLiteral("Android");
  if (info && !image) {
    if (!dialogLayer_) {
      delete mobileActions_.data();
      auto* host = new OverlayHost(ctx_, OverlayHost::Role::keyed, overlayState_->key(), screenStack_);
      host->setObjectName(QStringLiteral("dialogLayer"));
      dialogLayer_ = host;
      host->show();
    }
  } else {
    // Reached both before the peer information and after the first image; neither state has a
    // dialog layer here.
    delete dialogLayer_.data();
    if (image && android) {
      if (!mobileActions_) {
        std::weak_ptr<FFI> weak = ffi_->weak();
        mobileActions_ = makeSessionMobileActionsOverlayEntry(weak, [weak] {
          if (auto f = weak.lock()) f->dialogManager().setMobileActionsOverlayVisible(false);
        });
        mobileActions_->setParent(screenStack_);
      }
      // Hiding keeps the widget, so turning the actions off and on again does not build them anew.
      mobileActions_->setVisible(ffi_->dialogManager().mobileActionsOverlayVisible().get());
    } else {
      delete mobileActions_.data();
    }
  }

  // Toolbar layer: none in relative mouse mode.
  const bool wantsToolbar = !ffi_->inputModel->relativeMouseMode.get() && toolbarBuilder_;
  if (!wantsToolbar) {
    // Leaving relative mouse mode runs this method again, and a fresh toolbar is built then.
    delete toolbar_.data();
  } else if (!toolbar_) {
    RemoteToolbarHookup hookup;
    hookup.onEnterOrLeaveImageSetter = [this](const QString& key, std::function<void(bool)> listener) {
      toolbarListenerKey_ = key;
      toolbarListener_ = std::move(listener);
    };
    hookup.onEnterOrLeaveImageCleaner = [this](const QString& key) {
      // A cleaner clears only the listener set under its own key. If a new toolbar has registered
      // before the old one cleans up, the new listener stays.
      if (toolbarListenerKey_ != key) return;
      toolbarListenerKey_.reset();
      toolbarListener_ = nullptr;
    };
    hookup.rebuild = [this] { rebuildLayers(); };
    toolbar_ = toolbarBuilder_(*this, hookup, screenStack_);
    // The builder may return null. The page then has no toolbar, and the next pass asks the
    // builder again.
    if (toolbar_) toolbar_->show();
  }

  // Until the peer information is complete, the connecting dialogs show in
  // an overlay of their own.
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

  // Happens once, when information and image are both in; after that the overlay exists and the
  // test fails.
  if (info && image && !blockable_) moveIntoBlockableOverlay();
  placeLayers();
}

void RemotePage::moveIntoBlockableOverlay() {
  // The session's dialogs start again over the page's new overlay, unless
  // the privacy-mode toggle was used within the last 3 s (its own dialog
  // stays).
  const int64_t sinceToggleMs = ctx_.clock().wallMs() - togglePrivacyModeTime(ctx_).toMSecsSinceEpoch();
  // A toggle 2 s ago gives 2000, so the dialogs and the old overlay state stay; 5 s ago gives
  // 5000, and both are replaced. The negative bound covers a toggle time that lies ahead of the
  // clock by more than 3 s, which is not taken as recent.
  if (sinceToggleMs > 3000 || sinceToggleMs < -3000) {
    ffi_->dialogManager().dismissAll();
    overlayState_ = BlockableOverlayState::make(ctx_);
    overlayState_->applyFfi(*ffi_);
  }
  auto* overlay = new BlockableOverlay(ctx_, screenStack_, overlayState_, this);
  blockable_ = overlay;
  overlay->setGeometry(rect());
  overlay->show();
  // Qt hides a widget when it gets a new parent, so a stack moved into the overlay has to be shown
  // again.
  screenStack_->show();
}

void RemotePage::placeLayers() {
  QWidget* outer = blockable_ ? blockable_.data() : screenStack_.data();
  // The outermost widget fills the page only while it is the page's direct child. Once the overlay
  // exists, it is the one sized here, not the stack.
  if (outer != nullptr && outer->parentWidget() == this) outer->setGeometry(rect());
  if (screenStack_ == nullptr) return;
  const QRect area = screenStack_->rect();
  focusScope_->setGeometry(area);
  for (QWidget* w : {dialogLayer_.data(), mobileActions_.data(), preInfoOverlay_.data()}) {
    if (w != nullptr) {
      w->setGeometry(area);
      // Each raise puts its widget on top, so later entries in the list lie over earlier ones, and
      // a plain toolbar, raised below, lies over them all.
      w->raise();
    }
  }
  if (auto* docked = dynamic_cast<RemoteToolbar*>(toolbar_.data())) {
    // The session toolbar places itself on its dock edge.
    docked->placeIn(area);
  } else if (toolbar_) {
    // The toolbar covers only its own rectangle, at the top centre.
    const QSize hint = toolbar_->sizeHint().expandedTo(QSize(0, 0)).boundedTo(area.size());
    // In an area 1000 wide, a hint of 300 starts at x = 350. An invalid hint of -1 has become 0
    // and a hint larger than the area is cut to it, so the rectangle stays inside.
    toolbar_->setGeometry(QRect(QPoint((area.width() - hint.width()) / 2, 0), hint));
    toolbar_->raise();
  }
  if (desktopBody_ != nullptr) {
    const QRect body = desktopBody_->rect();
    keyRegion_->setGeometry(body);
    if (cursorLayer_) cursorLayer_->setGeometry(body);
    // Only as large as the monitor shows: the rest of the image keeps its
    // pointer input.
    QSize q(0, 0);
    if (ffi_->qualityMonitorModel->show.get() && qualityMonitor_ != nullptr) {
      // A body 800 wide and a monitor 120 wide give x = 800 - 10 - 120 = 670. With the monitor off
      // the size stays 0x0 and the region takes no pointer input.
      q = qualityMonitor_->sizeHint().isValid() ? qualityMonitor_->sizeHint() : qualityMonitor_->size();
    }
    qualityRegion_->setGeometry(
        QRect(QPoint(body.width() - kQualityMonitorInset - q.width(), kQualityMonitorInset), q));
    qualityRegion_->raise();
  }
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeLayers();
}

// ---- pointer and focus

void RemotePage::callToolbarListener(bool entered) {
  if (!toolbarListener_) return;
  // The listener belongs to the toolbar. An exception from it must not keep the grab from hearing
  // that the pointer entered or left.
  try {
    toolbarListener_(entered);
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kRemotePageLog, "toolbar enter/leave listener: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kRemotePageLog, "toolbar enter/leave listener failed");
  }
}

void RemotePage::enterView(QPointF) {
  if (disposed_) return;
  ffi_->canvasModel->rearmEdgeScroll();
  // Set before the grab is told, since the grab was given this observable and may read it while it
  // handles the enter.
  pointerInView_.set(true);
  callToolbarListener(true);
  grab_->onPointerEnter();
}

void RemotePage::leaveView(QPointF position) {
  if (disposed_) return;
  ffi_->canvasModel->disableEdgeScroll();
  // Done while the pointer still counts as inside, and only if the session has keyboard
  // permission.
  if (ffi_->ffiModel->keyboard()) ffi_->inputModel->tryMoveEdgeOnExit(position);
  pointerInView_.set(false);
  callToolbarListener(false);
  grab_->onPointerLeave();
}

void RemotePage::onFocusChange(bool focused) {
  ZLOG_DEBUG(kRemotePageLog, "onFocusChange(window active:{}) {}", !grab_->windowBlurred(), focused);
  // Called for gain and loss alike; the grab can ask hasFocus for the direction.
  grab_->onMacOSFocusChange();
}

void RemotePage::releaseMacOSInputForTabTransfer() { grab_->releaseMacOSRemoteInput(); }

void RemotePage::didChangeAppLifecycleState(AppLifecycleState state) {
  if (!disposed_) grab_->didChangeAppLifecycleState(state);
}

// ---- window events

void RemotePage::onWindowEvent(app::WindowEvent event) {
  if (disposed_) return;
  switch (event) {
    case app::WindowEvent::maximize:
    case app::WindowEvent::restore:
      // Minimizing released the wake lock, so coming back takes it again under the same key.
      wakelockManager(ctx_).enable(wakeLockKey_);
      updatePointerLockCenterIfNeeded();
      break;
    case app::WindowEvent::resized:
    case app::WindowEvent::moved:
      updatePointerLockCenterIfNeeded();
      break;
    case app::WindowEvent::minimize:
      wakelockManager(ctx_).disable(wakeLockKey_);
      grab_->onWindowMinimize();
      break;
    case app::WindowEvent::focus:
      grab_->onWindowFocus();
      break;
    case app::WindowEvent::blur:
      grab_->onWindowBlur();
      break;
    case app::WindowEvent::enterFullScreen:
      grab_->onWindowEnterFullScreen();
      break;
    case app::WindowEvent::leaveFullScreen:
      grab_->onWindowLeaveFullScreen();
      break;
    case app::WindowEvent::unmaximize:
    case app::WindowEvent::close:
      break;
  }
}

void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!ffi_->inputModel->relativeMouseMode.get()) return;
  // Restarts the wait on each event, so a drag or a resize in progress leads to one update after
  // it settles.
  cancelPointerLockCenterDebounceTimer();
  pointerLockTimer_ = ctx_.timers().singleShot(kPointerLockCenterDebounceMs, [alive = std::weak_ptr<bool>(alive_), this] {
    if (alive.expired()) return;
    // The timer has fired, so its ID is forgotten before anything below could try to cancel it.
    pointerLockTimer_.reset();
    // Relative mode may have ended, or the page been disposed, during the wait.
    if (disposed_ || !ffi_->inputModel->relativeMouseMode.get()) return;
    ++pointerLockCenterUpdates_;
    ffi_->inputModel->updatePointerLockCenter();
  });
}

void RemotePage::cancelPointerLockCenterDebounceTimer() {
  if (pointerLockTimer_) ctx_.timers().cancel(*pointerLockTimer_);
  pointerLockTimer_.reset();
}

// ---- Wayland keyboard mode

namespace {

// Switches a Linux peer on Wayland to the "map" keyboard mode if it supports it and is not in it
// yet. Page and session can both go during any wait, so it holds weak references and checks them
// again after each one. Failures are logged, and done() then gets false.
Task<void> remotePageNormalizeWayland(WindowContext& ctx, std::weak_ptr<bool> alive, std::weak_ptr<FFI> weak,
                                std::function<void(bool normalised)> done) {
  const auto gone = [&] { return alive.expired() || weak.expired(); };
  bool normalised = false;
  try {
    auto ffi = weak.lock();
    const bool wayland = ffi && ffi->ffiModel->pi.platform == QStringLiteral("Linux") && ffi->ffiModel->pi.isWayland();
    if (wayland) {
      const bridge::SessionId sid = ffi->sessionId;
      // Dropped before the first wait, so a slow answer does not keep a closed session alive.
      ffi.reset();
      auto supported = ctx.bridge().sessionIsKeyboardModeSupported(sid, QStringLiteral("map"));
      if (!supported) throw std::runtime_error(supported.error().toString().toStdString());
      if (supported.value()) {
        auto mode = co_await ctx.bridge().sessionGetKeyboardMode(sid);
        if (!gone()) {
          if (!mode) throw std::runtime_error(mode.error().toString().toStdString());
          if (mode.value() == QStringLiteral("map")) {
            normalised = true;
          } else {
            auto set = co_await ctx.bridge().sessionSetKeyboardMode(sid, QStringLiteral("map"));
            if (!set) throw std::runtime_error(set.error().toString().toStdString());
            if (!gone()) {
              auto f = weak.lock();
              // Here the session is held through the wait, because the running call belongs to its
              // input model.
              auto updated = co_await f->inputModel->updateKeyboardMode();
              f.reset();
              if (!updated) throw std::runtime_error(updated.error().toString().toStdString());
              normalised = !gone();
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kRemotePageLog, "Failed to normalize Wayland keyboard mode: {}", e.what());
  }
  // done() writes to the page, so it runs only while the page's token lives, even if the session
  // has gone.
  if (!alive.expired()) done(normalised);
}

}  // namespace

void RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  // One flag ends the matter after a success, the other keeps two runs from overlapping. A
  // failure, or a peer that needs no change, sets only the second back to false, so a later change
  // of the peer information tries again.
  if (disposed_ || waylandNormalized_ || waylandNormalizing_) return;
  waylandNormalizing_ = true;
  spawn(ctx_, "normalize Wayland keyboard mode",
        remotePageNormalizeWayland(ctx_, alive_, ffi_->weak(), [this](bool normalised) {
          waylandNormalizing_ = false;
          if (normalised) waylandNormalized_ = true;
        }));
}

// ---- dispose

namespace {

// The arguments except the context are taken by value, as the page may be deleted right after
// dispose() returns. The strong reference keeps the session alive until the last step; the context
// must outlive the task.
Task<void> remotePageDisposeTail(WindowContext& ctx, std::shared_ptr<FFI> ffi, QString id, QString wakeLockKey,
                       bool closeSession) {
  // 13. With false the core's session stays open for the window that took
  // the tab over.
  auto closed = co_await ffi->close(closeSession);
  // A failed close is only logged: the wake lock, the registration and the shared states must be
  // released in either case.
  if (!closed) ZLOG_DEBUG(kRemotePageLog, "session close: {}", closed.error().toString().toStdString());
  // 14.
  ffi->dialogManager().dismissAll();
  // 15. No system overlays to restore on the desktop.
  // 16.
  wakelockManager(ctx).disable(wakeLockKey);
  // 17.
  if (ctx.registry().tryFind<FFI>(id) == ffi.get()) ctx.registry().remove<FFI>(id);
  // 18.
  removeSharedStates(ctx, id);
}

}  // namespace

bridge::Future<void> RemotePage::dispose(bool closeSession) {
  // A second call does not wait for the first one's tail; it returns a finished future at once.
  if (disposed_) return bridge::Future<void>::ready({});
  // Set before any step runs, so an enter, focus or window event set off by the steps below
  // returns early.
  disposed_ = true;
  const QString& id = options_.id;
  // 1. The caller read the window's hand-over entry.
  // 2.
  if (closeSession) grab_->releaseMacOSRemoteInput();
  // 3.
  tabsSub_.reset();
  // From here on the sources that could call back into the page are cut one after another, before
  // the objects those calls would use are taken down.
  if (lifecycleObserved_) ctx_.appLifecycle().removeObserver(lifecycleObserver_);
  lifecycleObserved_ = false;
  // 4.
  ZLOG_DEBUG(kRemotePageLog, "REMOTE PAGE dispose session {} {}", ffi_->sessionId.toText().toStdString(),
             id.toStdString());
  // 5.
  ctx_.bridge().hostStopSystemKeyPropagate(true).then([](bridge::Outcome<void>) {});
  // 6.
  cancelPointerLockCenterDebounceTimer();
  peerInfoSub_.reset();
  ffi_->inputModel->clearRemotePageHandle();
  // 7.
  ffi_->textureModel->onRemotePageDispose(closeSession).then([](bridge::Outcome<void>) {});
  // 8.
  if (windowListening_) multiWindow(ctx_).removeListener(windowId_, this);
  windowListening_ = false;
  // 9.
  ffi_->dialogManager().hideMobileActionsOverlay(false);
  // 10.
  ffi_->canvasModel->windowMetrics = nullptr;
  ffi_->imageModel->disposeImage();
  ffi_->cursorModel->disposeImages();
  // 11. The raw-key node takes no more focus.
  layerSubs_.clear();
  if (focusScope_ != nullptr) {
    focusScope_->clearFocus();
    // Clearing the focus alone would let a click or the Tab key bring it back to a session that is
    // closing.
    focusScope_->setFocusPolicy(Qt::NoFocus);
  }
  // 12. A closed session's Wayland keyboard prompt may show again.
  if (closeSession) clearWaylandKeyboardPromptSuppressedForConnection(ctx_, ffi_->sessionId.toText());
  // The views over the shared states go before step 18 removes them.
  delete imagePaint_.data();
  delete cursorLayer_.data();
  // The tail gets its own copy of the session pointer, so the page's widgets and members are no
  // longer needed.
  return toFuture(ctx_, remotePageDisposeTail(ctx_, ffi_, id, wakeLockKey_, closeSession));
}

namespace {

// A tab's handle on its remote page: the tab's arguments become the page's
// options, the window's tab controller its view of the tabs, and the
// toolbar layer gets the tab's toolbar state.
class RemotePageTabHandle final : public RemoteTabPage {
 public:
  RemotePageTabHandle(WindowContext& ctx, const RemotePageArgs& args) {
    RemotePageOptions o;
    o.id = args.id;
    o.password = args.password;
    o.isSharedPassword = args.isSharedPassword;
    o.sessionId = args.sessionId;
    o.tabWindowId = args.tabWindowId;
    o.display = args.display;
    o.displays = args.displays;
    o.switchUuid = args.switchUuid;
    o.forceRelay = args.forceRelay;
    std::optional<RemotePageTabs> tabs;
    if (DesktopTabController* controller = args.tabController) {
      RemotePageTabs t;
      // The controller is held as a plain pointer, so it must outlive the page. With nothing
      // selected the index is below 0 and the answer is false; with index 1 of three tabs, the
      // peer ID is compared with the key of the second.
      t.isSelected = [controller](const QString& peerId) {
        const DesktopTabState& state = controller->state();
        return state.selected >= 0 && state.selected < static_cast<int>(state.tabs.size()) &&
               state.tabs[static_cast<std::size_t>(state.selected)].key == peerId;
      };
      t.listen = [controller](std::function<void()> fn) { return controller->listen(std::move(fn)); };
      t.onSelected = [controller](const QString& peerId) {
        // The handler is looked up at the time of the call, so one that is set after the page was
        // made is used as well.
        if (controller->onSelected) controller->onSelected(peerId);
      };
      tabs = std::move(t);
    }
    std::shared_ptr<ToolbarState> toolbarState = args.toolbarState;
    RemoteToolbarBuilder toolbar = [&ctx, toolbarState](RemotePage& page, const RemoteToolbarHookup& hookup,
                                                        QWidget* parent) -> QWidget* {
      // Without a toolbar state there is no toolbar, which rebuildLayers() accepts.
      if (!toolbarState) return nullptr;
      return new RemoteToolbar(ctx, page.id(), page.sharedFfi(), toolbarState, hookup, parent);
    };
    page_ = new RemotePage(ctx, std::move(o), std::move(tabs), std::move(toolbar));
  }
  // Does nothing if the handle was disposed before, so a tab moved with dispose(false) does not
  // have its session closed when the old handle goes.
  ~RemotePageTabHandle() override { dispose(true); }
  RemotePageTabHandle(const RemotePageTabHandle&) = delete;
  RemotePageTabHandle& operator=(const RemotePageTabHandle&) = delete;

  // Null once the handle is disposed, or if the page was deleted by a parent widget.
  QWidget* widget() override { return page_.data(); }
  std::shared_ptr<FFI> session() const override { return page_ ? page_->sharedFfi() : nullptr; }
  void releaseMacOSInputForTabTransfer() override {
    if (page_) page_->releaseMacOSInputForTabTransfer();
  }
  void dispose(bool closeSession) override {
    if (!page_) return;
    RemotePage* page = page_.data();
    // Cleared first, so a call that comes back into this handle during the steps below finds no
    // page and returns.
    page_.clear();
    // The rest of the steps go on without the page.
    page->dispose(closeSession).then([](bridge::Outcome<void>) {});
    // The page is already marked as disposed, so its destructor removes the widgets without
    // starting the steps again.
    delete page;
  }

 private:
  QPointer<RemotePage> page_;
};

}  // namespace

// Gives the tab code a way to make remote pages through the RemoteTabPage interface alone. Each
// call creates a page with no parent widget, and whoever holds the returned handle decides when it
// is disposed.
RemotePageFactory remotePageFactory() {
  return [](WindowContext& ctx, const RemotePageArgs& args) -> std::unique_ptr<RemoteTabPage> {
    return std::make_unique<RemotePageTabHandle>(ctx, args);
  };
}

}  // namespace ui
