#pragma once
// The input side of one remote session: turns the keys, mouse, wheel,
// trackpad and touch events of the input views and gesture handlers (as
// our own records, input_events.hpp) into calls of the core, keeps the
// state those translations need, and owns the session's relative mouse
// side.
//
// One per session object, made by its constructor; it reaches the session
// only through a weak reference and does nothing once the session is gone.
// Nothing it sends is awaited unless an operation says so; a failing send
// changes no field.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/future.hpp"
#include "bridge/types.hpp"
#include "result/result.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/json.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/input_events.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/platform/input_services.hpp"

namespace ui {

class FFI;
class CursorModel;
class WindowContext;

// ------------------------------------------------------ window geometry ---

// A snapshot of a canvas as other session windows see it.
struct CanvasCoords {
  double x = 0;
  double y = 0;
  double scale = 1;
  double scrollX = 0;
  double scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size;
  friend bool operator==(const CanvasCoords&, const CanvasCoords&) = default;

  static CanvasCoords fromCanvasModel(const CanvasModel& canvas);
  Json toJson() const;
  // Every number must be a real number; any other scroll-style text reads
  // as scrollauto.
  static zyk::Result<CanvasCoords> fromJson(const Json& map);
};

struct CursorCoords {
  double offsetX = 0;
  double offsetY = 0;
  friend bool operator==(const CursorCoords&, const CursorCoords&) = default;

  static CursorCoords fromCursorModel(const CursorModel& cursor);
  Json toJson() const;
  static zyk::Result<CursorCoords> fromJson(const Json& map);
};

// The geometry of one session window, exchanged between session windows as
// JSON text. `relativeOffset` is not exchanged: it is set by the window
// that holds the record.
struct RemoteWindowCoords {
  QRectF windowRect;
  CanvasCoords canvas;
  CursorCoords cursor;
  // Read back as left = l, top = t, right = l + w, bottom = t + h.
  QRectF remoteRect;
  QPointF relativeOffset;
  friend bool operator==(const RemoteWindowCoords&, const RemoteWindowCoords&) = default;

  Json toJson() const;
  static zyk::Result<RemoteWindowCoords> fromJson(const Json& map);
  // The bounded reader for texts from other windows.
  static zyk::Result<RemoteWindowCoords> fromText(std::string_view text);
};

// {"l", "t", "w", "h"}, every number a real.
Json rectToJson(const QRectF& rect);
zyk::Result<QRectF> rectFromJson(const Json& map);
// The longest record text read from another window.
inline constexpr std::size_t kMaxRemoteWindowCoordsText = 16 * 1024;

// --------------------------------------------------------- buttons, maps ---

enum class MouseButtons { left, right, wheel, back, forward };
// "left" …; `toString` gives "MouseButtons.left".
QString buttonName(MouseButtons button);
QString toString(MouseButtons button);
// 1 "left", 2 "right", 4 "wheel", 8 "back", 16 "forward", else "".
QString buttonsMaskName(int mask);

// A pointer event as a mouse message wants it: a button mask and
// "mousedown", "mouseup" or "mousemove".
struct MouseEventMap {
  int buttons = 0;
  QString type;
  friend bool operator==(const MouseEventMap&, const MouseEventMap&) = default;
};

// A touch pointer message: {"k": kind, "v": {"t": type, "v": value}}.
struct PointerEventToCore {
  QString kind;
  QString type;
  Json value;
  Json toJson() const;
};

// Lock modes as the core takes them: 2 Caps Lock, 4 Num Lock, 8 Scroll Lock.
int32_t buildLockModes(const LockKeys& keys);

// The side buttons a window's input models hold down, released when the
// model closes. Nothing enters a button today; the release path is kept.
struct HeldSideButtons {
  std::vector<std::pair<const void*, MouseButtons>> held;
};
HeldSideButtons& heldSideButtons(WindowContext& ctx);

// ------------------------------------------------------ relative mouse ---

// What the input model gives the session's relative mouse side.
struct RelativeMouseHooks {
  bridge::SessionId sessionId;
  Observable<bool>* mode = nullptr;  // the input model's `relativeMouseMode`
  std::function<bool()> keyboardPerm;
  std::function<bool()> isViewCamera;
  std::function<QString()> peerVersion;
  std::function<QString()> peerPlatform;
  std::function<void(Json&)> modify;
  std::function<bool()> getPointerInside;
  std::function<void(bool)> setPointerInside;
};

// The relative mouse side as the input model drives it.
class RelativeMouseSide {
 public:
  virtual ~RelativeMouseSide() = default;
  virtual bool isSupported() const = 0;
  // True when the event was consumed (the exit shortcut).
  virtual bool handleKeyEvent(const KeyEventInfo& event, bool ctrl, bool alt, bool command) = 0;
  // True when the move was consumed.
  virtual bool handleRelativeMouseMove(QPointF localPosition) = 0;
  virtual void sendRelativeMouseButton(const MouseEventMap& map) = 0;
  virtual void updatePointerRegionTopLeftGlobal(const PointerEventInfo& event) = 0;
  virtual void updateImageWidgetSize(QSizeF size) = 0;
  virtual bridge::Future<void> updatePointerLockCenter() = 0;
  virtual void onEnterOrLeaveImage(bool entered) = 0;
  virtual void onWindowFocus() = 0;
  virtual void onWindowBlur() = 0;
  // On: whether the request was accepted; off: true.
  virtual bool setRelativeMouseMode(bool on) = 0;
  // Called whenever the mode is turned off.
  virtual void setOnDisable(std::function<void()> callback) = 0;
  virtual void dispose() = 0;
};

// Makes the relative mouse side of each new input model of a window. Unset:
// an inert side (never supported, refuses to turn on).
using RelativeMouseFactory = std::function<std::unique_ptr<RelativeMouseSide>(WindowContext&, RelativeMouseHooks)>;
void setRelativeMouseFactory(WindowContext& ctx, RelativeMouseFactory factory);

// ----------------------------------------------------------- the model ---

class InputModel {
 public:
  // Pinch step per unit of scale, and the trackpad constants.
  static constexpr double kPinchFactor = 1000;
  static constexpr int64_t kFlingPeriodMs = 30;
  // The marker character of a bare HID key press.
  static constexpr char kUiKey[] = "ui_key";

  InputModel(WindowContext& ctx, std::weak_ptr<FFI> parent);
  ~InputModel();
  InputModel(const InputModel&) = delete;
  InputModel& operator=(const InputModel&) = delete;

  // --- fields, in the model's order ---
  QString keyboardMode;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool command = false;
  // The key-up that releases each held modifier key, by `ModifierKey`.
  std::array<std::optional<KeyEventInfo>, kModifierKeyCount> toReleaseKeys;
  QPointF trackpadLastDelta;
  bool stopFling = true;
  bool flingRunning = false;
  std::optional<TimerId> flingTimer;
  int trackpadSpeed = 100;
  double trackpadSpeedRatio = 1.0;
  QPointF trackpadRemainder;
  double lastScale = 1.0;
  QPointF relativeMoveRemainder;
  bool pointerMovedAfterEnter = false;
  bool pointerInsideView = false;
  Observable<bool> isPhysicalMouse{false};
  int lastButtons = 0;
  QPointF lastMousePos;
  Observable<bool> relativeMouseMode{false};
  bool queryOtherWindowCoords = false;
  std::optional<QRectF> windowRect;
  std::vector<RemoteWindowCoords> remoteWindowCoords;
  const bridge::SessionId sessionId;
  // Gates the session window's text input to the peer.
  bool textInputEnabled = true;

  // --- derived ---
  bool isViewOnly() const;
  bool showMyCursor() const;
  bool keyboardPerm() const;
  std::optional<QString> peerPlatform() const;
  QString peerVersion() const;
  bool isViewCamera() const;
  bool isRelativeMouseModeSupported() const;
  bool useEdgeScroll() const;

  // --- keyboard ---
  // Always true: the event was handled.
  bool handleKeyEvent(const KeyEventInfo& event);
  void newKeyboardMode(const QString& character, int32_t usbHid, bool down);
  void inputKey(const QString& name, bool down = false, bool press = true);
  void resetModifiers();
  bridge::Future<void> updateKeyboardMode();
  void exitRelativeMouseModeWithKeyRelease();
  // Passes each held modifier's key-up through `handleKeyEvent`.
  void releaseHeldKeys();
  int32_t lockModes() const;

  // --- whole model ---
  void enterOrLeave(bool enter);
  // The remote view leaves the cancel of its pending pointer-lock-centre
  // update here; cleared by that view and on dispose.
  void setRemotePageHandle(std::function<void()> cancelPointerLockCenterUpdate);
  void clearRemotePageHandle();
  void disposeRelativeMouseMode();
  void disposeSideButtonTracking();

  // --- relative mouse, passed on ---
  bool setRelativeMouseMode(bool on);
  void onWindowBlur();
  void onWindowFocus();
  void updateImageWidgetSize(QSizeF size);
  void updatePointerLockCenter();
  RelativeMouseSide& relativeMouse() { return *relativeMouse_; }

  // --- pointer handlers of the pointer region ---
  void onPointHoverImage(const PointerEventInfo& event);
  void onPointMoveImage(const PointerEventInfo& event);
  void onPointDownImage(const PointerEventInfo& event);
  void onPointUpImage(const PointerEventInfo& event);
  void onPointerSignalImage(const PointerScrollInfo& event);

  // --- mouse operations ---
  // The message sent, or none.
  std::optional<Json> handleMouse(const MouseEventMap& map, QPointF position, bool edgeScroll = false,
                                  bool moveCanvas = true, bool onExit = false);
  std::optional<Json> processEventToPeer(const MouseEventMap& map, QPointF position, bool moveCanvas,
                                         bool onExit = false, bool edgeScroll = false);
  std::optional<QPointF> handlePointerDevicePos(const QString& kind, bool isMove, const QString& type, double x,
                                                double y, int buttons = 1, bool edgeScroll = false,
                                                bool moveCanvas = true, bool onExit = false);
  static std::optional<QPointF> getPointInRemoteRect(bool desktop, const std::optional<QString>& peerPlatform,
                                                     const QString& kind, const QString& type,
                                                     const DisplayRect& rect, int buttons, double x, double y);
  void refreshMousePos();
  void tryMoveEdgeOnExit(QPointF position);
  Json& modify(Json& map) const;
  MouseEventMap getMouseEvent(const PointerEventInfo& event, const QString& type);

  // --- for the gesture handlers and the cursor model ---
  bridge::Future<void> sendMouse(const QString& type, MouseButtons button);
  bridge::Future<void> tap(MouseButtons button);
  bridge::Future<void> tapDown(MouseButtons button);
  bridge::Future<void> tapUp(MouseButtons button);
  bridge::Future<void> moveMouse(double x, double y);
  bridge::Future<void> scroll(int step);
  bridge::Future<void> sendMobileRelativeMouseMove(double dx, double dy);
  void handlePointerEvent(const QString& type, QPointF position);

  // --- mobile-device actions ---
  void onMobilePower();
  void onMobileVolumeDown();
  void onMobileVolumeUp();
  void onMobileHome();
  void onMobileApps();
  void onMobileBack();
  bridge::Future<void> tapHidKey(int32_t usage);

  // --- trackpad ---
  void onPointerPanZoomStart(const PanZoomEventInfo& event);
  void onPointerPanZoomUpdate(const PanZoomEventInfo& event);
  void onPointerPanZoomEnd(const PanZoomEventInfo& event);
  bridge::Future<void> updateTrackpadSpeed();
  void waitLastFlingDone();
  static QPointF filterTrackpadDeltaAxis(QPointF delta);

  // --- other windows' geometry (no model state) ---
  // Fills `list` with the other remote-desktop windows' records (offsets
  // relative to this window's frame) and answers this window's frame;
  // none when the frame cannot be had.
  static bridge::Future<std::optional<QRectF>> fillRemoteCoordsAndGetCurFrame(
      WindowContext& ctx, std::shared_ptr<std::vector<RemoteWindowCoords>> list);
  static const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x,
                                                    double y);

 private:
  bool pointerGateBlocks() const;
  bool checkPeerControlProtected(double x, double y);
  void applyModifierKeyDown(const KeyEventInfo& event);
  void applyModifierKeyUp(const KeyEventInfo& event);
  void sendMouseText(const QString& text);
  void sendPinchStep(int64_t step);
  void sendTrackpadStep(int64_t x, int64_t y);
  void scheduleFling(double vx, double vy);
  void flingStep(double vx, double vy);
  void cancelFlingTimer();
  void queryWindowCoords();
  static Task<void> updateKeyboardModeTask(std::weak_ptr<FFI> weak);
  static Task<void> updateTrackpadSpeedTask(std::weak_ptr<FFI> weak);
  static Task<void> tapTask(std::weak_ptr<FFI> weak, MouseButtons button);
  static Task<void> mobileAppsTask(std::weak_ptr<FFI> weak);
  static Task<void> tapHidKeyTask(std::weak_ptr<FFI> weak, int32_t usage);
  static Task<void> queryWindowCoordsTask(std::weak_ptr<FFI> weak, int generation);

  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  // Raised by every button-down: an answer of an older query is dropped.
  int coordsGeneration_ = 0;
  std::unique_ptr<RelativeMouseSide> relativeMouse_;
  std::function<void()> remotePageHandle_;
  Subscription relativeModeSubscription_;
};

}  // namespace ui
