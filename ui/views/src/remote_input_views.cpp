/*
 * Turns Qt key, mouse, wheel, gesture and touch events into plain info structs and feeds them to
 * the session's models. The key scope and the two pointer regions send theirs to the input model,
 * while the touch region drives a gesture recogniser. Both pointer regions also filter the events
 * of their child, and map positions into their own coordinates so it makes no difference which
 * widget received the event. The last function builds the mobile action buttons, which look the
 * session up again on each use.
 */
#include "ui/views/remote_input_views.hpp"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QSet>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_touch_gestures.hpp"
#include "ui/views/draggable_view.hpp"

namespace ui {
namespace {

// Zero margins and spacing let the child fill the wrapper, so the two share one origin. A null
// child leaves the layout empty.
void remoteInputWrap(QWidget* self, QWidget* child) {
  auto* layout = new QVBoxLayout(self);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child != nullptr) layout->addWidget(child);
}

// Qt reports the second press of a double click as MouseButtonDblClick instead of a press, so
// leaving that type out would lose a press.
bool remoteInputIsMouseEvent(QEvent::Type t) {
  return t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::MouseMove ||
         t == QEvent::MouseButtonDblClick;
}

}  // namespace

KeyEventInfo keyEventInfoOf(const QKeyEvent& event) {
  KeyEventInfo info;
  const bool press = event.type() == QEvent::KeyPress;
  // Holding a key gives down, then repeat for each auto-repeated press, then up. An auto-repeat
  // release would come out as up too, so the caller must drop it first.
  info.type = !press ? KeyEventType::up : event.isAutoRepeat() ? KeyEventType::repeat : KeyEventType::down;
  info.logicalKey = event.key();
  // Taken from the scan code, which names the physical key, whereas logicalKey follows the
  // keyboard layout.
  info.usbHidUsage = usbHidUsageFromNativeScanCode(event.nativeScanCode());
  // Qt gives text on release too; a key-up carries none.
  if (press && !event.text().isEmpty()) info.character = event.text();
  info.timeStamp = static_cast<int64_t>(event.timestamp());
  return info;
}

PointerKind pointerKindOf(const QInputEvent& event) {
  const auto* device = qobject_cast<const QPointingDevice*>(event.device());
  // The cast also gives null for a device that is not a pointing device; both cases count as a
  // mouse.
  if (device == nullptr) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
      return PointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
      return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
    case QInputDevice::DeviceType::Puck:
      // A pen turned to its eraser end keeps its device type, so the pointer type has to tell the
      // two apart.
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerKind::invertedStylus
                                                                          : PointerKind::stylus;
    default:
      return PointerKind::unknown;
  }
}

// The caller passes the local position because event.position() is relative to the receiving
// widget, which may be the child and not the region itself.
PointerEventInfo pointerEventInfoOf(const QMouseEvent& event, QPointF local) {
  PointerEventInfo info;
  info.kind = pointerKindOf(event);
  info.scenePos = event.scenePosition();
  info.localPos = local;
  info.globalPos = event.globalPosition();
  // These are the buttons down after the event: a press includes its own button, and releasing the
  // last one gives 0.
  info.buttons = static_cast<int>(event.buttons().toInt());
  info.timeStamp = static_cast<int64_t>(event.timestamp());
  return info;
}

// ---- focus scope

RawKeyFocusScope::RawKeyFocusScope(InputModel& model, QWidget* child, FocusChanged onFocusChange, QWidget* parent)
    : QWidget(parent), model_(model), onFocusChange_(std::move(onFocusChange)) {
  setObjectName(QStringLiteral("rawKeyFocusScope"));
  setFocusPolicy(Qt::StrongFocus);
  remoteInputWrap(this, child);
}

bool RawKeyFocusScope::event(QEvent* event) {
  switch (event->type()) {
    // Once the override is accepted, Qt delivers the key as an ordinary KeyPress, which the next
    // case handles.
    case QEvent::ShortcutOverride:
      // Every key is ours: no shortcut of the window fires.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      // An auto-repeat release is dropped; its press is a repeat.
      if (!(key->type() == QEvent::KeyRelease && key->isAutoRepeat())) model_.handleKeyEvent(keyEventInfoOf(*key));
      event->accept();
      return true;
    }
    default:
      return QWidget::event(event);
  }
}

bool RawKeyFocusScope::focusNextPrevChild(bool next) {
  static_cast<void>(next);
  return false;  // Tab and Backtab go to the peer
}

void RawKeyFocusScope::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Focus is taken on the first show only, so hiding and showing the widget later does not pull it
  // away from another one.
  if (!focusedOnce_) {
    focusedOnce_ = true;
    setFocus(Qt::OtherFocusReason);
  }
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The callback is optional, and calling an empty std::function would throw.
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusChange_) onFocusChange_(false);
}

// ---- pointer region

RawPointerMouseRegion::RawPointerMouseRegion(InputModel& model, QWidget* child, std::optional<QCursor> cursor,
                                             Callback onEnter, Callback onExit, Callback onPointerDown,
                                             QWidget* parent)
    : QWidget(parent),
      model_(model),
      child_(child),
      cursor_(std::move(cursor)),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  setObjectName(QStringLiteral("rawPointerMouseRegion"));
  // Without tracking, Qt sends moves only while a button is held, and hovering would go unnoticed.
  // The setting is per widget, so the child needs it as well.
  setMouseTracking(true);
  remoteInputWrap(this, child);
  if (child != nullptr) {
    child->setMouseTracking(true);
    // The filter sees the child's events before the child does, and those it handles never reach
    // it.
    child->installEventFilter(this);
  }
  updateCursor();
}

// cursor() returns a shape even when none was set here, so the attribute is tested to tell an own
// cursor from an inherited one.
std::optional<QCursor> RawPointerMouseRegion::shownCursor() const {
  if (!testAttribute(Qt::WA_SetCursor)) return std::nullopt;
  return cursor();
}

// Runs again on mouse events and on entry, so a change of the view-only state takes effect at the
// next of these. With view-only on, or no cursor given, the inherited shape shows.
void RawPointerMouseRegion::updateCursor() {
  if (model_.isViewOnly() || !cursor_) {
    unsetCursor();
  } else {
    setCursor(*cursor_);
  }
}

bool RawPointerMouseRegion::event(QEvent* event) {
  if (handle(event, this)) return true;
  return QWidget::event(event);
}

bool RawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event) {
  if (watched == child_ && remoteInputIsMouseEvent(event->type())) return handle(event, child_);
  if (watched == child_ && (event->type() == QEvent::Wheel || event->type() == QEvent::NativeGesture))
    return handle(event, child_);
  return QWidget::eventFilter(watched, event);
}

// Handles events from this widget and from the filtered child; from says whose coordinates the
// event uses. True means consumed, false lets QWidget carry on with its own processing.
bool RawPointerMouseRegion::handle(QEvent* event, QWidget* from) {
  const QEvent::Type type = event->type();
  if (remoteInputIsMouseEvent(type)) {
    auto* e = static_cast<QMouseEvent*>(event);
    const PointerEventInfo info = pointerEventInfoOf(*e, from->mapTo(this, e->position()));
    updateCursor();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      // The callback runs before the model, so whatever it changes is in place when the press is
      // handled.
      if (onPointerDown_) onPointerDown_(info);
      model_.onPointDownImage(info);
    } else if (type == QEvent::MouseButtonRelease) {
      model_.onPointUpImage(info);
    } else if (info.buttons != 0) {
      model_.onPointMoveImage(info);
    } else {
      model_.onPointHoverImage(info);
    }
    event->accept();
    return true;
  }
  if (type == QEvent::Wheel) {
    auto* e = static_cast<QWheelEvent*>(event);
    const QPointF local = from->mapTo(this, e->position());
    // A plain wheel has no scroll phase and goes out as a single scroll step. Devices that report
    // phases are treated as a pan with start, updates and end.
    if (e->phase() == Qt::NoScrollPhase) {
      PointerScrollInfo info;
      info.kind = pointerKindOf(*e);
      info.scenePos = e->scenePosition();
      info.localPos = local;
      // Qt counts rotation away from the user as positive.
      info.scrollDelta = -QPointF(e->angleDelta());
      info.timeStamp = static_cast<int64_t>(e->timestamp());
      model_.onPointerSignalImage(info);
    } else if (e->phase() != Qt::ScrollMomentum) {
      PanZoomEventInfo info;
      info.scenePos = e->scenePosition();
      info.localPos = local;
      info.timeStamp = static_cast<int64_t>(e->timestamp());
      if (e->phase() == Qt::ScrollBegin) {
        zoomScale_ = 1;
        info.phase = PanZoomPhase::start;
        model_.onPointerPanZoomStart(info);
      } else if (e->phase() == Qt::ScrollUpdate) {
        info.phase = PanZoomPhase::update;
        // The pan keeps Qt's sign, unlike the wheel step above, and carries the current zoom so
        // that a pan update does not reset the scale.
        info.panDelta = QPointF(e->pixelDelta());
        info.scale = zoomScale_;
        model_.onPointerPanZoomUpdate(info);
      } else {
        info.phase = PanZoomPhase::end;
        model_.onPointerPanZoomEnd(info);
      }
    }
    event->accept();
    return true;
  }
  if (type == QEvent::NativeGesture) {
    auto* e = static_cast<QNativeGestureEvent*>(event);
    if (e->gestureType() == Qt::BeginNativeGesture) zoomScale_ = 1;
    if (e->gestureType() == Qt::ZoomNativeGesture) {
      // Each event holds a relative change, while the model gets the total since the start: two
      // steps of 0.1 give 1.1 and then 1.21. The total goes back to 1 when a gesture or a scroll
      // begins.
      zoomScale_ *= 1 + e->value();
      PanZoomEventInfo info;
      info.phase = PanZoomPhase::update;
      info.scenePos = e->scenePosition();
      info.localPos = from->mapTo(this, e->position());
      info.scale = zoomScale_;
      model_.onPointerPanZoomUpdate(info);
    }
    // Gestures other than zoom send nothing to the model but are still consumed.
    event->accept();
    return true;
  }
  if (from == this && (type == QEvent::Enter || type == QEvent::Leave)) {
    PointerEventInfo info;
    if (type == QEvent::Enter) {
      auto* e = static_cast<QEnterEvent*>(event);
      info.localPos = e->position();
      info.scenePos = e->scenePosition();
      info.globalPos = e->globalPosition();
      updateCursor();
      if (onEnter_) onEnter_(info);
    } else if (onExit_) {
      // A leave event has no position, so info keeps its default values.
      onExit_(info);
    }
    // Not consumed, so QWidget still does its own enter and leave handling.
    return false;
  }
  return false;
}

// ---- camera pointer region

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(InputModel& model, QWidget* child, Callback onEnter,
                                                         Callback onExit, Callback onPointerDown, QWidget* parent)
    : QWidget(parent),
      model_(model),
      child_(child),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  setObjectName(QStringLiteral("cameraRawPointerMouseRegion"));
  setMouseTracking(true);
  remoteInputWrap(this, child);
  if (child != nullptr) {
    child->setMouseTracking(true);
    child->installEventFilter(this);
  }
}

bool CameraRawPointerMouseRegion::event(QEvent* event) {
  if (handle(event, this)) return true;
  return QWidget::event(event);
}

bool CameraRawPointerMouseRegion::eventFilter(QObject* watched, QEvent* event) {
  // Unlike the region above, only mouse events are taken from the child; wheel and native gestures
  // go on to it.
  if (watched == child_ && remoteInputIsMouseEvent(event->type())) return handle(event, child_);
  return QWidget::eventFilter(watched, event);
}

bool CameraRawPointerMouseRegion::handle(QEvent* event, QWidget* from) {
  const QEvent::Type type = event->type();
  if (remoteInputIsMouseEvent(type)) {
    auto* e = static_cast<QMouseEvent*>(event);
    const PointerEventInfo info = pointerEventInfoOf(*e, from->mapTo(this, e->position()));
    // Presses reach the callback alone and are not sent to the model. Releases and drags are
    // swallowed without any effect.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && onPointerDown_) {
      onPointerDown_(info);
    } else if (type == QEvent::MouseMove && info.buttons == 0) {
      model_.handlePointerDevicePos(QStringLiteral("mouse"), true, QString(), info.scenePos.x(),
                                    std::max(0.0, info.scenePos.y()));
    }
    event->accept();
    return true;
  }
  if (from == this && (type == QEvent::Enter || type == QEvent::Leave)) {
    PointerEventInfo info;
    if (type == QEvent::Enter) {
      auto* e = static_cast<QEnterEvent*>(event);
      info.localPos = e->position();
      info.scenePos = e->scenePosition();
      if (onEnter_) onEnter_(info);
    } else if (onExit_) {
      onExit_(info);
    }
  }
  return false;
}

// ---- touch gesture region

RawTouchGestureDetectorRegion::RawTouchGestureDetectorRegion(QWidget* child, std::weak_ptr<FFI> ffi, bool isCamera,
                                                             QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("rawTouchGestureDetectorRegion"));
  // Without this attribute Qt does not deliver touch events to the widget and may turn them into
  // mouse events instead.
  setAttribute(Qt::WA_AcceptTouchEvents);
  remoteInputWrap(this, child);
  auto p = ffi.lock();
  // If the session is already gone, gestures_ stays null, and later touches are accepted but
  // ignored. The recogniser gets the weak pointer, not the locked one.
  if (p) gestures_ = std::make_unique<RemoteTouchGestures>(p->ctx(), ffi, isCamera);
}

// Deleting through unique_ptr needs the complete RemoteTouchGestures type, which this source file
// includes.
RawTouchGestureDetectorRegion::~RawTouchGestureDetectorRegion() = default;

void RawTouchGestureDetectorRegion::rebuild() {
  if (gestures_) gestures_->makeGestures();
}

bool RawTouchGestureDetectorRegion::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      handleTouch(static_cast<QTouchEvent*>(event));
      // A widget that does not accept TouchBegin gets no further updates for that touch.
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

void RawTouchGestureDetectorRegion::handleTouch(QTouchEvent* event) {
  if (!gestures_) return;
  const PointerKind kind = pointerKindOf(*event);
  // One Qt event carries all the fingers, and each becomes an event of its own, told apart by id.
  // If one of two fingers moves and the other rests, a single move is sent.
  for (const QEventPoint& point : event->points()) {
    GesturePointerEvent e;
    e.pointer = point.id();
    e.position = point.globalPosition();
    e.localPosition = point.position();
    e.kind = kind;
    // Tested before the point states, because a cancel ends all the points whatever state they
    // report.
    if (event->type() == QEvent::TouchCancel) {
      e.phase = GesturePointerEvent::Phase::cancel;
    } else if (point.state() == QEventPoint::State::Pressed) {
      e.phase = GesturePointerEvent::Phase::down;
    } else if (point.state() == QEventPoint::State::Released) {
      e.phase = GesturePointerEvent::Phase::up;
    } else if (point.state() == QEventPoint::State::Updated) {
      e.phase = GesturePointerEvent::Phase::move;
    } else {
      continue;  // stationary
    }
    gestures_->handleEvent(e);
  }
}

// ---- mobile actions

QWidget* makeSessionMobileActionsOverlayEntry(std::weak_ptr<FFI> ffi, std::function<void()> onHide) {
  auto p = ffi.lock();
  if (!p) return nullptr;
  // Makes a button handler from an InputModel method. The handler keeps a weak pointer and locks
  // it on each call, so a press after the session has ended does nothing.
  auto act = [ffi](void (InputModel::*action)()) {
    return [ffi, action] {
      if (auto s = ffi.lock(); s && s->inputModel) ((*s->inputModel).*action)();
    };
  };
  // Read anew on each call, with 1.0 as the fallback when the session or its canvas is gone.
  auto scale = [ffi] {
    auto s = ffi.lock();
    return s && s->canvasModel ? s->canvasModel->scale() : 1.0;
  };
  return makeMobileActionsOverlayEntry(p->ctx(), scale, act(&InputModel::onMobileBack), act(&InputModel::onMobileHome),
                                       act(&InputModel::onMobileApps), std::move(onHide));
}

}  // namespace ui
