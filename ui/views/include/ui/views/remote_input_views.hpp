#pragma once
// The four views between the remote picture and a session's input model:
// - RawKeyFocusScope: owns keyboard focus over a remote page's body; every
//   key event goes to InputModel::handleKeyEvent and is reported handled,
//   so no shortcut or focus move above it sees it;
// - RawPointerMouseRegion: mouse, wheel and trackpad events over the
//   picture, to the input model's pointer handlers;
// - CameraRawPointerMouseRegion: the same in a camera view, which cannot
//   be controlled (hovers only);
// - RawTouchGestureDetectorRegion: touch screens and pens, through the
//   gesture recognisers (it accepts every touch event, so Qt synthesises
//   no mouse events from them).
// None owns the models it forwards to; the session object does.

#include <QCursor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/input_events.hpp"

class QInputEvent;
class QMouseEvent;
class QWheelEvent;
class QNativeGestureEvent;
class QTouchEvent;
class QKeyEvent;

namespace ui {

class FFI;
class InputModel;
class RemoteTouchGestures;

// Our records of Qt's events.
KeyEventInfo keyEventInfoOf(const QKeyEvent& event);
PointerKind pointerKindOf(const QInputEvent& event);
PointerEventInfo pointerEventInfoOf(const QMouseEvent& event, QPointF local);

class RawKeyFocusScope final : public QWidget {
 public:
  using FocusChanged = std::function<void(bool focused)>;
  RawKeyFocusScope(InputModel& model, QWidget* child, FocusChanged onFocusChange = {}, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  InputModel& model_;
  FocusChanged onFocusChange_;
  bool focusedOnce_ = false;
};

class RawPointerMouseRegion final : public QWidget {
 public:
  using Callback = std::function<void(const PointerEventInfo&)>;
  RawPointerMouseRegion(InputModel& model, QWidget* child, std::optional<QCursor> cursor, Callback onEnter,
                        Callback onExit, Callback onPointerDown = {}, QWidget* parent = nullptr);

  // The cursor shown over the region now: none when it defers to the views
  // below (view-only, or no cursor given).
  std::optional<QCursor> shownCursor() const;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handle(QEvent* event, QWidget* from);
  void updateCursor();

  InputModel& model_;
  QPointer<QWidget> child_;
  std::optional<QCursor> cursor_;
  Callback onEnter_;
  Callback onExit_;
  Callback onPointerDown_;
  double zoomScale_ = 1;
};

class CameraRawPointerMouseRegion final : public QWidget {
 public:
  using Callback = RawPointerMouseRegion::Callback;
  CameraRawPointerMouseRegion(InputModel& model, QWidget* child, Callback onEnter, Callback onExit,
                              Callback onPointerDown = {}, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handle(QEvent* event, QWidget* from);

  InputModel& model_;
  QPointer<QWidget> child_;
  Callback onEnter_;
  Callback onExit_;
  Callback onPointerDown_;
};

class RawTouchGestureDetectorRegion final : public QWidget {
 public:
  RawTouchGestureDetectorRegion(QWidget* child, std::weak_ptr<FFI> ffi, bool isCamera, QWidget* parent = nullptr);
  ~RawTouchGestureDetectorRegion() override;

  // Gives the recognisers fresh handlers (after the peer's platform
  // changed).
  void rebuild();
  RemoteTouchGestures& gestures() { return *gestures_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void handleTouch(QTouchEvent* event);

  std::unique_ptr<RemoteTouchGestures> gestures_;
};

// The session's mobile-actions bar (Android peers): its scale follows the
// canvas, and back, home and apps act on the peer through the input model.
QWidget* makeSessionMobileActionsOverlayEntry(std::weak_ptr<FFI> ffi, std::function<void()> onHide);

}  // namespace ui
