/*
 * Turns key, mouse, touch and trackpad events of a session view into messages for the core. A
 * pointer event passes getMouseEvent, which works out the button change, then handleMouse and
 * processEventToPeer, which map the position through the canvas to remote coordinates before the
 * bridge sends it. Modifier flags set by key events are added to most messages on the way. During
 * a drag the geometry of other session windows is fetched, so that a pointer over one of them can
 * be mapped with that window's canvas. Coroutines hold the session object weakly and lock it again
 * after each wait.
 */
#include "ui/models/input_model.hpp"

#include <zyk_common/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kInputModelLog{"ui::models"};

// The side used when the window has no relative mouse factory: never
// supported, refuses to turn on.
class InertRelativeMouseSide final : public RelativeMouseSide {
 public:
  bool isSupported() const override { return false; }
  // False means the event was not consumed, so the model goes on with its ordinary key and mouse
  // path.
  bool handleKeyEvent(const KeyEventInfo&, bool, bool, bool) override { return false; }
  bool handleRelativeMouseMove(QPointF) override { return false; }
  void sendRelativeMouseButton(const MouseEventMap&) override {}
  void updatePointerRegionTopLeftGlobal(const PointerEventInfo&) override {}
  void updateImageWidgetSize(QSizeF) override {}
  bridge::Future<void> updatePointerLockCenter() override { return bridge::Future<void>::ready({}); }
  void onEnterOrLeaveImage(bool) override {}
  void onWindowFocus() override {}
  void onWindowBlur() override {}
  // Switching off succeeds, as the mode is off anyway; switching on is refused.
  bool setRelativeMouseMode(bool on) override { return !on; }
  void setOnDisable(std::function<void()>) override {}
  void dispose() override {}
};

// Gives the factory a type of its own, because the registry is searched by type.
struct RelativeMouseFactoryEntry {
  RelativeMouseFactory make;
};

// handleKeyEvent forwards keys only while this input source is chosen. With another one,
// enterOrLeave tells the core when the pointer enters or leaves instead.
const QString kInputSourceForwarded = QStringLiteral("Input source 2");

// The factors scale pan deltas by the peer's platform: a delta of 10 becomes 25 for Windows and
// 0.6 for Linux, where the fractions are collected until they make a whole step.
constexpr double kTrackpadWindowsFactor = 2.5;
constexpr double kTrackpadLinuxFactor = 0.06;
constexpr double kTrackpadAxisDeadZone = 0.2;
constexpr double kTrackpadAxisDominance = 1.6;
constexpr double kTrackpadMinimalStep = 0.1;
constexpr double kFlingDecay = 0.97;
constexpr int kTrackpadSpeedMin = 10;
constexpr int kTrackpadSpeedMax = 1000;
constexpr int kTrackpadSpeedDefault = 100;
constexpr double kPeerControlSlack = 12;
constexpr double kRemoteRectSnap = 5;

// A real truncated toward zero, when it is finite and fits in 32 bits: other
// windows and devices may hand us anything.
std::optional<int64_t> truncatedInt32(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  // Truncation comes before the range check, so 2147483647.9 still passes as 2147483647. The check
  // has to come before the cast, as converting a double that does not fit is undefined behaviour.
  const double t = std::trunc(v);
  if (t < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      t > static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

QString decimal(int64_t v) { return QString::number(v); }
std::string decimalText(int64_t v) { return std::to_string(v); }

// Ends calls whose sender does not wait: a failure is logged and nothing is retried or reported
// further.
void dropSendOutcome(const char* what, bridge::Outcome<void> r) {
  if (!r) ZLOG_DEBUG(kInputModelLog, "{}: {}", what, r.error().toString().toStdString());
}

bridge::Future<void> inputModelDone() { return bridge::Future<void>::ready({}); }

DisplayRect displayRectOf(const QRectF& r) { return DisplayRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The coordinate whose distance to its edge is strictly the smallest moves
// onto that edge; on a tie nothing moves.
void setNearestEdge(const DisplayRect& rect, double& x, double& y) {
  // right and bottom lie one past the last pixel, hence the - 1. In a 1920 x 1080 rectangle at 0,
  // 0 the point (1900, 500) has distances 1900, 19, 500 and 579, so x becomes 1919 and y stays. A
  // point outside has a negative distance on that side, which makes that edge the likely winner.
  const double dl = x - rect.left;
  const double dr = (rect.right - 1) - x;
  const double dt = y - rect.top;
  const double db = (rect.bottom - 1) - y;
  const auto strictlyLeast = [](double d, double a, double b, double c) { return d < a && d < b && d < c; };
  if (strictlyLeast(dl, dr, dt, db)) {
    x = rect.left;
  } else if (strictlyLeast(dr, dl, dt, db)) {
    x = rect.right - 1;
  } else if (strictlyLeast(dt, dl, dr, db)) {
    y = rect.top;
  } else if (strictlyLeast(db, dl, dr, dt)) {
    y = rect.bottom - 1;
  }
}

zyk::Error coordsReadError(const std::string& what) {
  return zyk::make_error(zyk::ErrorKind::InvalidData, "window coordinates: " + what);
}

// A member that must be a finite real written with a fraction or exponent.
zyk::Result<double> coordsReal(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) return coordsReadError(std::string("member \"") + key + "\" is missing");
  // The number's kind is tested, not just its value: 10.0 is accepted while the integer 10 is
  // refused. The toJson methods store doubles, so their output meets this.
  if (!it->is_number_float()) return coordsReadError(std::string("member \"") + key + "\" is not a real number");
  const double v = it->get<double>();
  if (!std::isfinite(v)) return coordsReadError(std::string("member \"") + key + "\" is not a real number");
  return v;
}

// Returns a copy of the member, so the result does not depend on the map it came from.
zyk::Result<Json> coordsObject(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) return coordsReadError(std::string("member \"") + key + "\" is missing");
  if (!it->is_object()) return coordsReadError(std::string("member \"") + key + "\" is not a map");
  return *it;
}

}  // namespace

// ------------------------------------------------------------ records ---

Json rectToJson(const QRectF& rect) {
  // The values go in as doubles, the kind coordsReal insists on when rectFromJson reads them back.
  Json j = Json::object();
  j["l"] = rect.x();
  j["t"] = rect.y();
  j["w"] = rect.width();
  j["h"] = rect.height();
  return j;
}

zyk::Result<QRectF> rectFromJson(const Json& map) {
  // The first member that is missing or not a finite real ends the read with its own error; no
  // partly filled rectangle comes out.
  if (!map.is_object()) return coordsReadError("a rectangle is not a map");
  auto l = coordsReal(map, "l");
  if (!l) return l.error();
  auto t = coordsReal(map, "t");
  if (!t) return t.error();
  auto w = coordsReal(map, "w");
  if (!w) return w.error();
  auto h = coordsReal(map, "h");
  if (!h) return h.error();
  return QRectF(l.value(), t.value(), w.value(), h.value());
}

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& canvas) {
  // Copies the values, so later scrolling or zooming of the canvas does not change a record
  // already taken.
  return CanvasCoords{canvas.x(),       canvas.y(),           canvas.scale(), canvas.scrollX(),
                      canvas.scrollY(), canvas.scrollStyle(), canvas.size()};
}

Json CanvasCoords::toJson() const {
  Json j = Json::object();
  j["x"] = x;
  j["y"] = y;
  j["scale"] = scale;
  j["scrollX"] = scrollX;
  j["scrollY"] = scrollY;
  j["scrollStyle"] = toString(scrollStyle).toStdString();
  Json s = Json::object();
  s["w"] = size.width();
  s["h"] = size.height();
  j["size"] = std::move(s);
  return j;
}

zyk::Result<CanvasCoords> CanvasCoords::fromJson(const Json& map) {
  if (!map.is_object()) return coordsReadError("a canvas is not a map");
  CanvasCoords c;
  // Pairs each key with the field it fills, so the five reals share one check. A failure returns
  // at once and the half-filled c is dropped.
  for (auto [key, field] : {std::pair{"x", &c.x}, std::pair{"y", &c.y}, std::pair{"scale", &c.scale},
                            std::pair{"scrollX", &c.scrollX}, std::pair{"scrollY", &c.scrollY}}) {
    auto v = coordsReal(map, key);
    if (!v) return v.error();
    *field = v.value();
  }
  auto style = map.find("scrollStyle");
  if (style == map.end()) return coordsReadError("member \"scrollStyle\" is missing");
  if (!style->is_string()) return coordsReadError("member \"scrollStyle\" is not a text");
  const auto& text = style->get_ref<const std::string&>();
  // An unknown style name is not an error here: it becomes scrollauto, whereas a missing or
  // non-text member fails the whole read.
  c.scrollStyle = text == "scrollbar"    ? ScrollStyle::scrollbar
                  : text == "scrolledge" ? ScrollStyle::scrolledge
                                         : ScrollStyle::scrollauto;
  auto size = coordsObject(map, "size");
  if (!size) return size.error();
  auto w = coordsReal(size.value(), "w");
  if (!w) return w.error();
  auto h = coordsReal(size.value(), "h");
  if (!h) return h.error();
  c.size = QSizeF(w.value(), h.value());
  return c;
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor) {
  return CursorCoords{cursor.offset().first, cursor.offset().second};
}

Json CursorCoords::toJson() const {
  Json j = Json::object();
  j["offset_x"] = offsetX;
  j["offset_y"] = offsetY;
  return j;
}

zyk::Result<CursorCoords> CursorCoords::fromJson(const Json& map) {
  if (!map.is_object()) return coordsReadError("a cursor is not a map");
  auto x = coordsReal(map, "offset_x");
  if (!x) return x.error();
  auto y = coordsReal(map, "offset_y");
  if (!y) return y.error();
  return CursorCoords{x.value(), y.value()};
}

Json RemoteWindowCoords::toJson() const {
  // relativeOffset is not written, because it depends on the frame of the window that reads the
  // record; fillRemoteCoordsAndGetCurFrame works it out there.
  Json j = Json::object();
  j["canvas"] = canvas.toJson();
  j["cursor"] = cursor.toJson();
  j["windowRect"] = rectToJson(windowRect);
  j["remoteRect"] = rectToJson(remoteRect);
  return j;
}

zyk::Result<RemoteWindowCoords> RemoteWindowCoords::fromJson(const Json& map) {
  if (!map.is_object()) return coordsReadError("not a map");
  // All four parts have to be present and readable. The nested readers return their own errors,
  // which are passed on unchanged.
  RemoteWindowCoords r;
  auto canvasMap = coordsObject(map, "canvas");
  if (!canvasMap) return canvasMap.error();
  auto canvas = CanvasCoords::fromJson(canvasMap.value());
  if (!canvas) return canvas.error();
  r.canvas = canvas.value();
  auto cursorMap = coordsObject(map, "cursor");
  if (!cursorMap) return cursorMap.error();
  auto cursor = CursorCoords::fromJson(cursorMap.value());
  if (!cursor) return cursor.error();
  r.cursor = cursor.value();
  auto windowMap = coordsObject(map, "windowRect");
  if (!windowMap) return windowMap.error();
  auto window = rectFromJson(windowMap.value());
  if (!window) return window.error();
  r.windowRect = window.value();
  auto remoteMap = coordsObject(map, "remoteRect");
  if (!remoteMap) return remoteMap.error();
  auto remote = rectFromJson(remoteMap.value());
  if (!remote) return remote.error();
  r.remoteRect = remote.value();
  return r;
}

zyk::Result<RemoteWindowCoords> RemoteWindowCoords::fromText(std::string_view text) {
  // The length limit goes to the parser with the text, since the text comes from another window.
  auto json = readJson(text, kMaxRemoteWindowCoordsText);
  if (!json) return json.error();
  return fromJson(json.value());
}

QString buttonName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left:
      return QStringLiteral("left");
    case MouseButtons::right:
      return QStringLiteral("right");
    case MouseButtons::wheel:
      return QStringLiteral("wheel");
    case MouseButtons::back:
      return QStringLiteral("back");
    case MouseButtons::forward:
      return QStringLiteral("forward");
  }
  return QString();
}

QString toString(MouseButtons button) { return QStringLiteral("MouseButtons.") + buttonName(button); }

// Names exactly one button bit. 0, as in a plain move, and combinations such as 3 give an empty
// name.
QString buttonsMaskName(int mask) {
  switch (mask) {
    case 1:
      return QStringLiteral("left");
    case 2:
      return QStringLiteral("right");
    case 4:
      return QStringLiteral("wheel");
    case 8:
      return QStringLiteral("back");
    case 16:
      return QStringLiteral("forward");
    default:
      return QString();
  }
}

Json PointerEventToCore::toJson() const {
  // The kind wraps the type and its value: a pinch step of 3 becomes {"k": "touch", "v": {"t":
  // "scale", "v": 3}}.
  Json inner = Json::object();
  inner["t"] = type.toStdString();
  inner["v"] = value;
  Json j = Json::object();
  j["k"] = kind.toStdString();
  j["v"] = std::move(inner);
  return j;
}

int32_t buildLockModes(const LockKeys& keys) {
  // One bit for each lock, so the sums stay distinct: Caps Lock with Num Lock gives 2 + 4 = 6.
  int32_t modes = 0;
  if (keys.capsLock) modes += 2;
  if (keys.numLock) modes += 4;
  if (keys.scrollLock) modes += 8;
  return modes;
}

HeldSideButtons& heldSideButtons(WindowContext& ctx) {
  // Created on first use and then shared by the models of this context, which is why
  // disposeSideButtonTracking has to pick out its own entries.
  if (auto* held = ctx.registry().tryFind<HeldSideButtons>(QString())) return *held;
  return ctx.registry().putPermanent<HeldSideButtons>(QString(), std::make_shared<HeldSideButtons>());
}

// Has to run before an InputModel of this context is built, because the constructor looks the
// factory up once and keeps the side it made.
void setRelativeMouseFactory(WindowContext& ctx, RelativeMouseFactory factory) {
  ctx.registry().put<RelativeMouseFactoryEntry>(QString(),
                                                std::make_shared<RelativeMouseFactoryEntry>(std::move(factory)));
}

// -------------------------------------------------------------- model ---

InputModel::InputModel(WindowContext& ctx, std::weak_ptr<FFI> parent)
    : sessionId(parent.lock() ? parent.lock()->sessionId : bridge::SessionId()), ctx_(ctx),
      parent_(std::move(parent)) {
  if (auto* entry = ctx_.registry().tryFind<RelativeMouseFactoryEntry>(QString()); entry && entry->make) {
    // The hooks capture this and point at relativeMouseMode, so the side must not use them after
    // the model is gone. The model owns the side through relativeMouse_.
    RelativeMouseHooks hooks;
    hooks.sessionId = sessionId;
    hooks.mode = &relativeMouseMode;
    hooks.keyboardPerm = [this] { return keyboardPerm(); };
    hooks.isViewCamera = [this] { return isViewCamera(); };
    hooks.peerVersion = [this] { return peerVersion(); };
    hooks.peerPlatform = [this] { return peerPlatform().value_or(QString()); };
    hooks.modify = [this](Json& map) { modify(map); };
    hooks.getPointerInside = [this] { return pointerInsideView; };
    hooks.setPointerInside = [this](bool inside) { pointerInsideView = inside; };
    relativeMouse_ = entry->make(ctx_, std::move(hooks));
  }
  // Covers a window without a factory as well as a factory that returned nothing, so the other
  // methods can use relativeMouse_ without a null check.
  if (!relativeMouse_) relativeMouse_ = std::make_unique<InertRelativeMouseSide>();
  relativeMouse_->setOnDisable([this] {
    // Reads remotePageHandle_ when the mode ends, not now, so a handle set or cleared later is
    // respected.
    if (remotePageHandle_) remotePageHandle_();
  });
  // Mirrors the mode into the shared state under the peer's id, looked up at each change. Without
  // an id there is no key to store it under, so the change is not mirrored.
  relativeModeSubscription_ = relativeMouseMode.listen([this] {
    auto p = parent_.lock();
    if (!p || p->id.isEmpty()) return;
    stateGlobal(ctx_).relativeMouseModes.set(p->id, relativeMouseMode.get());
  });
}

InputModel::~InputModel() {
  // The timer callback holds a plain this, so it must not fire after the model is destroyed.
  if (flingTimer) ctx_.timers().cancel(*flingTimer);
}

// --- derived ---

bool InputModel::isViewOnly() const {
  // Like the getters below, this answers false or empty once the session object is gone, so
  // callers that need to tell the two apart check parent_ themselves.
  auto p = parent_.lock();
  return p && p->ffiModel && p->ffiModel->viewOnly;
}

bool InputModel::showMyCursor() const {
  auto p = parent_.lock();
  return p && p->ffiModel && p->ffiModel->showMyCursor;
}

bool InputModel::keyboardPerm() const {
  auto p = parent_.lock();
  return p && p->ffiModel && p->ffiModel->keyboard();
}

std::optional<QString> InputModel::peerPlatform() const {
  auto p = parent_.lock();
  // An absent session gives nullopt, which differs from a session whose platform text is empty.
  if (!p || !p->ffiModel) return std::nullopt;
  return p->ffiModel->pi.platform;
}

QString InputModel::peerVersion() const {
  auto p = parent_.lock();
  return p && p->ffiModel ? p->ffiModel->pi.version : QString();
}

bool InputModel::isViewCamera() const {
  auto p = parent_.lock();
  return p && p->connType == bridge::ConnType::viewCamera;
}

bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_->isSupported(); }

bool InputModel::useEdgeScroll() const {
  auto p = parent_.lock();
  return p && p->canvasModel && p->canvasModel->scrollStyle() == ScrollStyle::scrolledge;
}

// --- keyboard ---

bool InputModel::handleKeyEvent(const KeyEventInfo& event) {
  // Each path returns true, so the event counts as handled even when a check here keeps it from
  // the core.
  if (parent_.expired()) return true;
  if (isViewOnly() || isViewCamera()) return true;
  if (stateGlobal(ctx_).getInputSource() != kInputSourceForwarded) return true;
  // The relative mouse side goes first and sees the modifier flags as they were before this event.
  // A key it consumes changes no flag and is not sent.
  if (relativeMouse_->handleKeyEvent(event, ctrl, alt, command)) return true;
  // Auto-repeat takes neither branch, as the first press has already set the flag and the release
  // record.
  if (event.type == KeyEventType::up) {
    applyModifierKeyUp(event);
  } else if (event.type == KeyEventType::down) {
    applyModifierKeyDown(event);
  }
  const bool down = event.type != KeyEventType::up;
  // Qt gives the text on release too; a key-up carries none.
  const QString character = down ? event.character.value_or(QString()) : QString();
  // The mask cuts off the HID page and leaves the key: 0x000700E1, left Shift, is sent as 0xE1.
  newKeyboardMode(character, static_cast<int32_t>(event.usbHidUsage & 0xFFFF), down);
  return true;
}

void InputModel::applyModifierKeyDown(const KeyEventInfo& event) {
  const ModifierKey key = event.modifier();
  switch (key) {
    case ModifierKey::none:
      return;
    case ModifierKey::altLeft:
    case ModifierKey::altRight:
      alt = true;
      break;
    case ModifierKey::controlLeft:
    case ModifierKey::controlRight:
      ctrl = true;
      break;
    case ModifierKey::shiftLeft:
    case ModifierKey::shiftRight:
      shift = true;
      break;
    case ModifierKey::metaLeft:
    case ModifierKey::metaRight:
    case ModifierKey::superKey:
      command = true;
      break;
  }
  // The matching release is prepared while the key goes down, so that releaseHeldKeys can send it
  // if the real one never arrives here. Each modifier value has its own slot, so left and right do
  // not overwrite each other.
  KeyEventInfo release = event;
  release.type = KeyEventType::up;
  release.character.reset();
  toReleaseKeys[static_cast<std::size_t>(key)] = std::move(release);
}

void InputModel::applyModifierKeyUp(const KeyEventInfo& event) {
  const ModifierKey key = event.modifier();
  switch (key) {
    case ModifierKey::none:
      return;
    case ModifierKey::altLeft:
    case ModifierKey::altRight:
      alt = false;
      break;
    case ModifierKey::controlLeft:
    case ModifierKey::controlRight:
      ctrl = false;
      break;
    case ModifierKey::shiftLeft:
    case ModifierKey::shiftRight:
      shift = false;
      break;
    case ModifierKey::metaLeft:
    case ModifierKey::metaRight:
    case ModifierKey::superKey:
      command = false;
      break;
  }
  toReleaseKeys[static_cast<std::size_t>(key)].reset();
}

// Read anew for each key, so a lock toggled outside this window is taken into account.
int32_t InputModel::lockModes() const { return buildLockModes(ctx_.lockKeys().current()); }

void InputModel::newKeyboardMode(const QString& character, int32_t usbHid, bool down) {
  ctx_.bridge()
      .sessionHandleUiKeyEvent(sessionId, character, usbHid, lockModes(), down)
      .then([](bridge::Outcome<void> r) { dropSendOutcome("session_handle_ui_key_event", std::move(r)); });
}

void InputModel::inputKey(const QString& name, bool down, bool press) {
  // Unlike newKeyboardMode, this sends a key by name together with the four modifier flags.
  // Without keyboard permission nothing is sent.
  if (parent_.expired() || !keyboardPerm() || isViewCamera()) return;
  ctx_.bridge()
      .sessionInputKey(sessionId, name, down, press, alt, ctrl, shift, command)
      .then([](bridge::Outcome<void> r) { dropSendOutcome("session_input_key", std::move(r)); });
}

void InputModel::resetModifiers() {
  // Clears only the flags. The records in toReleaseKeys stay, so releaseHeldKeys has to run first
  // where the releases matter, as in enterOrLeave.
  shift = false;
  ctrl = false;
  alt = false;
  command = false;
}

Task<void> InputModel::updateKeyboardModeTask(std::weak_ptr<FFI> weak) {
  auto p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId id = p->sessionId;
  // Drops the strong reference before waiting, which lets the session close meanwhile; the id was
  // copied for that reason. After the answer the object is locked again and may be gone.
  p.reset();
  auto r = co_await ctx.bridge().sessionGetKeyboardMode(id);
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  if (!r) {
    ZLOG_DEBUG(kInputModelLog, "session_get_keyboard_mode: {}", r.error().toString().toStdString());
    co_return;
  }
  // An answer without a value means "legacy", while a failed call leaves the mode as it was.
  p->inputModel->keyboardMode = r.value().value_or(QStringLiteral("legacy"));
}

bridge::Future<void> InputModel::updateKeyboardMode() { return toFuture(ctx_, updateKeyboardModeTask(parent_)); }

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.get()) return;
  static const char* const kReleasedKeys[] = {"Control_L", "Control_R", "Alt_L",  "Alt_R",
                                              "Shift_L",   "Shift_R",   "Meta_L", "Meta_R"};
  // Releases both sides of each modifier by name, held or not. The bridge is called directly with
  // all flags false, since inputKey would pass on the flags that are only reset after the loop.
  for (const char* name : kReleasedKeys) {
    ctx_.bridge()
        .sessionInputKey(sessionId, QString::fromLatin1(name), false, false, false, false, false, false)
        .then([](bridge::Outcome<void> r) { dropSendOutcome("session_input_key", std::move(r)); });
  }
  resetModifiers();
  relativeMouse_->setRelativeMouseMode(false);
}

void InputModel::releaseHeldKeys() {
  for (auto& slot : toReleaseKeys) {
    if (!slot) continue;
    // Taken out first: the slot empties even when the release is not sent
    // (the input source changed while the key was held).
    const KeyEventInfo release = *slot;
    slot.reset();
    handleKeyEvent(release);
  }
}

// --- whole model ---

void InputModel::enterOrLeave(bool enter) {
  if (parent_.expired()) return;
  // The releases go out before the flags are reset and before the pointer state changes, so they
  // still run through the ordinary key path with the old state.
  releaseHeldKeys();
  // Makes the next button-down send a move first, as the core does not yet know where the pointer
  // entered.
  pointerMovedAfterEnter = false;
  pointerInsideView = enter;
  if (!enter) resetModifiers();
  relativeMouse_->onEnterOrLeaveImage(enter);
  cancelFlingTimer();
  // With the forwarded input source the keys come through handleKeyEvent, so the core needs no
  // notice of entering or leaving.
  if (stateGlobal(ctx_).getInputSource() != kInputSourceForwarded) {
    auto r = ctx_.bridge().sessionEnterOrLeave(sessionId, enter);
    if (!r) ZLOG_DEBUG(kInputModelLog, "session_enter_or_leave: {}", r.error().toString().toStdString());
  }
  // Leaving does not clear the current session; it changes when the pointer enters another one.
  if (enter) {
    ctx_.bridge().setCurSessionId(sessionId).then(
        [](bridge::Outcome<void> r) { dropSendOutcome("set_cur_session_id", std::move(r)); });
  }
}

void InputModel::setRemotePageHandle(std::function<void()> cancel) { remotePageHandle_ = std::move(cancel); }
void InputModel::clearRemotePageHandle() { remotePageHandle_ = nullptr; }

void InputModel::disposeRelativeMouseMode() {
  relativeMouse_->dispose();
  remotePageHandle_ = nullptr;
  // The listener goes before the entry is removed below; otherwise a later mode change would write
  // the entry again.
  relativeModeSubscription_.reset();
  auto p = parent_.lock();
  if (p && !p->id.isEmpty()) stateGlobal(ctx_).relativeMouseModes.remove(p->id);
}

void InputModel::disposeSideButtonTracking() {
  auto& held = heldSideButtons(ctx_).held;
  // Entries are collected and erased first, and the messages follow after the loop, so nothing
  // done while sending can disturb the iteration.
  std::vector<MouseButtons> mine;
  for (auto it = held.begin(); it != held.end();) {
    if (it->first == this) {
      mine.push_back(it->second);
      it = held.erase(it);
    } else {
      ++it;
    }
  }
  for (MouseButtons button : mine) {
    // Built here and not through sendMouse, which sends nothing once the session object has
    // expired or the permission is gone. A button still held gets its release in those cases too.
    Json msg = Json::object();
    msg["type"] = "up";
    msg["buttons"] = buttonName(button).toStdString();
    modify(msg);
    ctx_.bridge()
        .sessionSendMouse(sessionId, QString::fromStdString(writeJson(msg)))
        .then([button](bridge::Outcome<void> r) {
          if (!r) {
            ZLOG_DEBUG(kInputModelLog, "[InputModel] failed to release side button {}: {}",
                       buttonName(button).toStdString(), r.error().toString().toStdString());
          }
        });
  }
}

// --- relative mouse ---

bool InputModel::setRelativeMouseMode(bool on) { return relativeMouse_->setRelativeMouseMode(on); }
void InputModel::onWindowBlur() { relativeMouse_->onWindowBlur(); }
void InputModel::onWindowFocus() { relativeMouse_->onWindowFocus(); }
void InputModel::updateImageWidgetSize(QSizeF size) { relativeMouse_->updateImageWidgetSize(size); }
void InputModel::updatePointerLockCenter() {
  relativeMouse_->updatePointerLockCenter().then(
      [](bridge::Outcome<void> r) { dropSendOutcome("updatePointerLockCenter", std::move(r)); });
}

// --- pointer ---

bool InputModel::pointerGateBlocks() const { return isViewOnly() && !showMyCursor(); }

void InputModel::onPointHoverImage(const PointerEventInfo& event) {
  // Set before the checks below, so a moving pointer ends a fling even when the hover itself is
  // not sent.
  stopFling = true;
  if (parent_.expired() || pointerGateBlocks()) return;
  if (event.kind != PointerKind::mouse) return;
  if (relativeMouseMode.get()) relativeMouse_->updatePointerRegionTopLeftGlobal(event);
  // Touch does not pass the check above, so a hover shows that a mouse is in use; onPointMoveImage
  // relies on this flag.
  isPhysicalMouse.set(true);
  if (relativeMouse_->handleRelativeMouseMove(event.position())) return;
  // The relative side got the position within the widget, while the absolute path takes the scene
  // position, from which handlePointerDevicePos subtracts the canvas edges.
  static_cast<void>(handleMouse(getMouseEvent(event, QStringLiteral("mousemove")), event.scenePosition(),
                                useEdgeScroll()));
}

void InputModel::onPointMoveImage(const PointerEventInfo& event) {
  if (parent_.expired() || pointerGateBlocks()) return;
  if (isViewCamera() || event.kind != PointerKind::mouse) return;
  if (relativeMouseMode.get()) relativeMouse_->updatePointerRegionTopLeftGlobal(event);
  // onPointDownImage arms this flag, so the first move of a drag asks for the other windows once.
  // Until the answer is in, positions are mapped with this window alone.
  if (queryOtherWindowCoords) {
    queryWindowCoords();
    queryOtherWindowCoords = false;
  }
  if (!isPhysicalMouse.get()) return;
  if (relativeMouse_->handleRelativeMouseMove(event.position())) return;
  static_cast<void>(handleMouse(getMouseEvent(event, QStringLiteral("mousemove")), event.scenePosition(),
                                useEdgeScroll()));
}

void InputModel::onPointDownImage(const PointerEventInfo& event) {
  ZLOG_DEBUG(kInputModelLog, "onPointDownImage {}", toString(event.kind).toStdString());
  stopFling = true;
  // The geometry belongs to one drag. It is cleared at each press, before the checks, and the
  // raised generation makes queryWindowCoordsTask throw away an answer still on its way from an
  // earlier drag.
  queryOtherWindowCoords = true;
  remoteWindowCoords.clear();
  windowRect.reset();
  ++coordsGeneration_;
  if (parent_.expired() || pointerGateBlocks() || isViewCamera()) return;
  if (event.kind == PointerKind::mouse) {
    isPhysicalMouse.set(true);
    if (relativeMouseMode.get()) relativeMouse_->updatePointerRegionTopLeftGlobal(event);
  } else {
    // A press by touch or pen switches the flag off, so the moves and the release that follow are
    // not sent as mouse events.
    isPhysicalMouse.set(false);
  }
  if (!isPhysicalMouse.get()) return;
  const MouseEventMap map = getMouseEvent(event, QStringLiteral("mousedown"));
  if (relativeMouseMode.get()) {
    relativeMouse_->sendRelativeMouseButton(map);
  } else {
    static_cast<void>(handleMouse(map, event.scenePosition()));
  }
}

void InputModel::onPointUpImage(const PointerEventInfo& event) {
  // A drag that ends before its first move asks for nothing. The geometry already fetched stays
  // until the next press clears it.
  queryOtherWindowCoords = false;
  if (parent_.expired() || pointerGateBlocks() || isViewCamera()) return;
  if (relativeMouseMode.get()) relativeMouse_->updatePointerRegionTopLeftGlobal(event);
  if (event.kind != PointerKind::mouse || !isPhysicalMouse.get()) return;
  const MouseEventMap map = getMouseEvent(event, QStringLiteral("mouseup"));
  if (relativeMouseMode.get()) {
    relativeMouse_->sendRelativeMouseButton(map);
  } else {
    static_cast<void>(handleMouse(map, event.scenePosition()));
  }
}

void InputModel::onPointerSignalImage(const PointerScrollInfo& event) {
  // View-only blocks the wheel even when the own cursor is shown, which is stricter than
  // pointerGateBlocks.
  if (parent_.expired() || isViewOnly() || isViewCamera()) return;
  const double dx = event.scrollDelta.x();
  const double dy = event.scrollDelta.y();
  std::optional<int64_t> x = 0;
  std::optional<int64_t> y = 0;
  // Only the larger axis is sent, and y wins a tie. The size is reduced to one step with the sign
  // turned: a delta of (3, -40) gives x "0" and y "1".
  if (std::abs(dx) > std::abs(dy)) {
    x = truncatedInt32(dx);
  } else {
    y = truncatedInt32(dy);
  }
  if (!x || !y) return;
  const auto step = [](int64_t v) -> int64_t { return v > 0 ? -1 : v < 0 ? 1 : 0; };
  sendMouseText(QStringLiteral("{\"type\": \"wheel\", \"x\": \"") + decimal(step(*x)) +
                QStringLiteral("\", \"y\": \"") + decimal(step(*y)) + QStringLiteral("\"}"));
}

MouseEventMap InputModel::getMouseEvent(const PointerEventInfo& event, const QString& type) {
  int buttons = lastButtons;
  QString t = type;
  const int mask = event.buttons;
  const bool isMove = type == QStringLiteral("mousemove");
  // With left held (1), pressing right makes the mask 3, so d is 2 and a mousedown of 2 results.
  // Letting go of left then gives 2 - 3 = -1, a mouseup of 1.
  if (isMove && mask != lastButtons) {
    // A button pressed or released during a drag is its own down or up.
    const int d = mask - lastButtons;
    if (d <= 0) {
      buttons = -d;
      t = QStringLiteral("mouseup");
    } else {
      buttons = d;
      t = QStringLiteral("mousedown");
    }
  }
  // A release usually arrives with an empty mask. buttons then keeps lastButtons, so the message
  // names the button that was let go.
  if (!isMove && mask != 0) buttons = mask;
  // A release that still reports the old mask is taken to have freed it, so 0 is stored. Otherwise
  // the next move would see a difference and make up a second mouseup.
  lastButtons = (type == QStringLiteral("mouseup") && mask == lastButtons) ? 0 : mask;
  return MouseEventMap{buttons, t};
}

std::optional<Json> InputModel::handleMouse(const MouseEventMap& map, QPointF position, bool edgeScroll,
                                            bool moveCanvas, bool onExit) {
  // Returns the message as sent, modifiers included, or nullopt when the event was dropped. The
  // canvas and lastMousePos may have changed even then.
  auto msg = processEventToPeer(map, position, moveCanvas, onExit, edgeScroll);
  if (!msg) return std::nullopt;
  modify(*msg);
  ctx_.bridge()
      .sessionSendMouse(sessionId, QString::fromStdString(writeJson(*msg)))
      .then([](bridge::Outcome<void> r) { dropSendOutcome("session_send_mouse", std::move(r)); });
  return msg;
}

std::optional<Json> InputModel::processEventToPeer(const MouseEventMap& map, QPointF position, bool moveCanvas,
                                                   bool onExit, bool edgeScroll) {
  if (parent_.expired() || isViewCamera()) return std::nullopt;
  const double x = position.x();
  const double y = std::max(0.0, position.y());
  // Has to run for each event that gets this far, as it also records lastMousePos and decides who
  // controls the mouse.
  if (checkPeerControlProtected(x, y)) return std::nullopt;
  QString type;
  if (map.type == QStringLiteral("mousedown")) {
    type = QStringLiteral("down");
  } else if (map.type == QStringLiteral("mouseup")) {
    type = QStringLiteral("up");
  } else if (map.type == QStringLiteral("mousemove")) {
    pointerMovedAfterEnter = true;
  } else {
    return std::nullopt;
  }
  // A move keeps the type text empty, both here and in the message sent.
  const bool isMove = type.isEmpty();
  if (type == QStringLiteral("down") && !pointerMovedAfterEnter) {
    // The core first gets a move to the pointer's place.
    lastMousePos = QPointF(x, y);
    // Comes back into this method as a mousemove, which cannot reach this branch again, so it
    // nests one level only.
    refreshMousePos();
  }
  auto point = handlePointerDevicePos(QStringLiteral("mouse"), isMove, type, x, y, map.buttons, edgeScroll,
                                      moveCanvas, onExit);
  // For a press or release the mapped point only decides whether the message goes out. The
  // position itself was given by the move before it, hence the zeros below.
  if (!point) return std::nullopt;
  Json msg = Json::object();
  msg["buttons"] = buttonsMaskName(map.buttons).toStdString();
  msg["type"] = type.toStdString();
  if (isMove) {
    auto px = truncatedInt32(point->x());
    auto py = truncatedInt32(point->y());
    if (!px || !py) return std::nullopt;
    msg["x"] = decimalText(*px);
    msg["y"] = decimalText(*py);
  } else {
    msg["x"] = "0";
    msg["y"] = "0";
  }
  return msg;
}

// True means the event is to be dropped. lastMousePos is updated on each path, so the next
// comparison is with the latest event and not with the place where control was lost.
bool InputModel::checkPeerControlProtected(double x, double y) {
  auto p = parent_.lock();
  const QPointF pos(x, y);
  // A view-only user who shows a cursor does not control the peer, so nothing is held back.
  if (isViewOnly() && showMyCursor()) {
    lastMousePos = pos;
    return false;
  }
  if (p && p->cursorModel) {
    CursorModel& cursor = *p->cursorModel;
    if (cursor.isPeerControlProtected()) {
      lastMousePos = pos;
      return true;
    }
    if (!cursor.gotMouseControl) {
      // Without control, steps of up to 12 on both axes are ignored, and since the reference moves
      // along, a slow drift of 10 per event does not take control. A jump of 13 on one axis does.
      if (std::abs(x - lastMousePos.x()) <= kPeerControlSlack && std::abs(y - lastMousePos.y()) <= kPeerControlSlack) {
        lastMousePos = pos;
        return true;
      }
      cursor.gotMouseControl = true;
    }
  }
  lastMousePos = pos;
  return false;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(const QString& kind, bool isMove, const QString& type,
                                                          double x, double y, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  auto p = parent_.lock();
  if (!p || !p->canvasModel || !p->ffiModel) return std::nullopt;
  CanvasModel& canvasModel = *p->canvasModel;
  // A copy, so the mapping below works with the canvas as it was before this event scrolls or
  // moves it.
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(canvasModel);
  std::optional<DisplayRect> rect = p->ffiModel->rect;
  if (isMove && !remoteWindowCoords.empty() && windowRect) {
    const bool inCurrentWindow = x >= 0 && x <= windowRect->width() && y >= 0 && y <= windowRect->height();
    if (!inCurrentWindow) {
      // The pointer has left this window during a drag. If it is over another session window, that
      // window's canvas and display rectangle replace ours. With an offset of 800, x = 900 here is
      // 100 there.
      if (const RemoteWindowCoords* other = findRemoteCoords(remoteWindowCoords, x, y)) {
        canvas = other->canvas;
        rect = displayRectOf(other->remoteRect);
        x -= other->relativeOffset.x();
        y -= other->relativeOffset.y();
        // Only the mapping changes window: with the flag off, this window's canvas is not scrolled
        // and its local cursor stays put.
        isMove = false;
      }
    }
  }
  x -= canvasModel.leftToEdge();
  y -= canvasModel.topToEdge();
  if (isMove) {
    if (edgeScroll) {
      canvasModel.edgeScrollMouse(x, y).then(
          [](bridge::Outcome<void> r) { dropSendOutcome("edgeScrollMouse", std::move(r)); });
    } else if (moveCanvas) {
      canvasModel.moveDesktopMouse(x, y);
    }
    canvasModel.updateLocalCursor();
  }
  // Comes after the move handling on purpose of order only: the local cursor is updated even when
  // there is no display to map to.
  if (!rect) return std::nullopt;
  const double s = canvas.scale;
  const double w = canvas.size.width();
  const double h = canvas.size.height();
  const double sw = (rect->right - rect->left) * s;
  const double sh = (rect->bottom - rect->top) * s;
  double px = 0;
  double py = 0;
  // canvas.x and canvas.y are the image's place in the view here. The other styles know only
  // scroll fractions, so the hidden part is added and the margin of a smaller image taken off.
  // With w = 1000, sw = 960 and no scroll, x = 100 gives 100 - 20 = 80.
  if (canvas.scrollStyle == ScrollStyle::scrollauto) {
    px = x - canvas.x;
    py = y - canvas.y;
  } else {
    px = x + sw * canvas.scrollX;
    if (w > sw) px -= (w - sw) / 2;
    py = y + sh * canvas.scrollY;
    if (h > sh) py -= (h - sh) / 2;
  }
  // Back from view to remote pixels: at scale 0.5 the 80 from above is remote column 160.
  px /= s;
  py /= s;
  if (s > 0 && s < 1) {
    // Keeps the last remote column and row reachable when scaled down.
    if (w - x < 3) px += 1 / s - 1;
    if (h - y < 3) py += 1 / s - 1;
  }
  // Display rectangles share one remote coordinate space, so the origin of this one is added last.
  px += rect->left;
  py += rect->top;
  if (onExit) setNearestEdge(*rect, px, py);
  return getPointInRemoteRect(true, peerPlatform(), kind, type, *rect, buttons, px, py);
}

std::optional<QPointF> InputModel::getPointInRemoteRect(bool desktop, const std::optional<QString>& peerPlatform,
                                                        const QString& kind, const QString& type,
                                                        const DisplayRect& rect, int buttons, double x, double y) {
  // For Windows the far edge itself is allowed, so 1920 is valid on a display 1920 wide; elsewhere
  // the limit is 1919. An unknown platform takes the stricter limit.
  const bool windows = peerPlatform == QStringLiteral("Windows");
  const double maxX = windows ? rect.right : rect.right - 1;
  const double maxY = windows ? rect.bottom : rect.bottom - 1;
  // Points up to 5 outside are pulled onto the edge: -3 becomes 0, and 1922 becomes the maximum.
  // Points farther out keep their value for the checks below.
  if (x >= rect.left - kRemoteRectSnap && x < rect.left) x = rect.left;
  if (x > maxX && x <= maxX + kRemoteRectSnap) x = maxX;
  if (y >= rect.top - kRemoteRectSnap && y < rect.top) y = rect.top;
  if (y > maxY && y <= maxY + kRemoteRectSnap) y = maxY;
  const bool xInside = x >= rect.left && x <= maxX;
  const bool yInside = y >= rect.top && y <= maxY;
  if (desktop) {
    // A mouse point outside is dropped, except for the release of the left button, which has to
    // reach the peer so that a drag can end. Other kinds, such as touch, pass without this check.
    if (kind == QStringLiteral("mouse") && (!xInside || !yInside) &&
        !(buttons == 1 && type == QStringLiteral("up"))) {
      return std::nullopt;
    }
    return QPointF(x, y);
  }
  // Outside on one axis the point is clamped; outside on both it is dropped. The std::max keeps
  // the upper bound from falling below the lower one, which std::clamp requires, when the
  // rectangle has no width or height.
  if (!xInside && !yInside) return std::nullopt;
  return QPointF(std::clamp(x, rect.left, std::max(rect.left, maxX)),
                 std::clamp(y, rect.top, std::max(rect.top, maxY)));
}

void InputModel::refreshMousePos() {
  // Skips getMouseEvent, so lastButtons is untouched and held buttons are not mistaken for
  // released ones.
  static_cast<void>(handleMouse(MouseEventMap{0, QStringLiteral("mousemove")}, lastMousePos, useEdgeScroll()));
}

void InputModel::tryMoveEdgeOnExit(QPointF position) {
  // The last two flags let the canvas follow and put the point on its nearest edge; edge scrolling
  // is off, as the pointer is leaving.
  static_cast<void>(handleMouse(MouseEventMap{0, QStringLiteral("mousemove")}, position, false, true, true));
}

Json& InputModel::modify(Json& map) const {
  // Only held modifiers are written, as the text "true"; one that is not held is left out instead
  // of being sent as false.
  if (ctrl) map["ctrl"] = "true";
  if (shift) map["shift"] = "true";
  if (alt) map["alt"] = "true";
  if (command) map["command"] = "true";
  return map;
}

void InputModel::sendMouseText(const QString& text) {
  ctx_.bridge().sessionSendMouse(sessionId, text).then([](bridge::Outcome<void> r) {
    dropSendOutcome("session_send_mouse", std::move(r));
  });
}

// --- for the gesture handlers and the cursor model ---

bridge::Future<void> InputModel::sendMouse(const QString& type, MouseButtons button) {
  // A blocked send returns a finished, successful future, so a caller that waits goes on as if it
  // had been sent.
  if (parent_.expired() || !keyboardPerm() || isViewCamera()) return inputModelDone();
  Json msg = Json::object();
  msg["type"] = type.toStdString();
  msg["buttons"] = buttonName(button).toStdString();
  modify(msg);
  return ctx_.bridge().sessionSendMouse(sessionId, QString::fromStdString(writeJson(msg)));
}

Task<void> InputModel::tapTask(std::weak_ptr<FFI> weak, MouseButtons button) {
  auto p = weak.lock();
  if (!p || !p->inputModel) co_return;
  auto down = p->inputModel->sendMouse(QStringLiteral("down"), button);
  p.reset();
  // The release waits for the press to be answered, which keeps the two in order. It follows a
  // failed press as well, as long as the session lives.
  auto r = co_await std::move(down);
  if (!r) ZLOG_DEBUG(kInputModelLog, "tap: {}", r.error().toString().toStdString());
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  auto up = p->inputModel->sendMouse(QStringLiteral("up"), button);
  p.reset();
  auto u = co_await std::move(up);
  if (!u) ZLOG_DEBUG(kInputModelLog, "tap: {}", u.error().toString().toStdString());
}

bridge::Future<void> InputModel::tap(MouseButtons button) { return toFuture(ctx_, tapTask(parent_, button)); }
bridge::Future<void> InputModel::tapDown(MouseButtons button) { return sendMouse(QStringLiteral("down"), button); }
bridge::Future<void> InputModel::tapUp(MouseButtons button) { return sendMouse(QStringLiteral("up"), button); }

bridge::Future<void> InputModel::moveMouse(double x, double y) {
  if (parent_.expired() || !keyboardPerm() || isViewCamera()) return inputModelDone();
  // x and y are taken as remote coordinates: no canvas mapping and no display check happens here,
  // and the message carries no type.
  auto ix = truncatedInt32(x);
  auto iy = truncatedInt32(y);
  if (!ix || !iy) return inputModelDone();
  Json msg = Json::object();
  msg["x"] = decimalText(*ix);
  msg["y"] = decimalText(*iy);
  modify(msg);
  return ctx_.bridge().sessionSendMouse(sessionId, QString::fromStdString(writeJson(msg)));
}

bridge::Future<void> InputModel::scroll(int step) {
  if (isViewCamera()) return inputModelDone();
  auto p = parent_.lock();
  Json msg = Json::object();
  msg["id"] = p ? p->id.toStdString() : std::string();
  msg["type"] = "wheel";
  msg["y"] = decimalText(step);
  modify(msg);
  return ctx_.bridge().sessionSendMouse(sessionId, QString::fromStdString(writeJson(msg)));
}

bridge::Future<void> InputModel::sendMobileRelativeMouseMove(double dx, double dy) {
  if (parent_.expired() || !keyboardPerm() || isViewCamera()) return inputModelDone();
  if (!isRelativeMouseModeSupported() || !relativeMouseMode.get()) return inputModelDone();
  if (!std::isfinite(dx) || !std::isfinite(dy)) return inputModelDone();
  // Whole pixels are sent and the fraction is kept: three moves of 0.4 add up to 1.2, so the third
  // sends 1 and leaves about 0.2. A sum outside 32 bits clears the remainder, so later moves can
  // start over.
  relativeMoveRemainder += QPointF(dx, dy);
  auto ix = truncatedInt32(relativeMoveRemainder.x());
  auto iy = truncatedInt32(relativeMoveRemainder.y());
  if (!ix || !iy) {
    relativeMoveRemainder = QPointF();
    return inputModelDone();
  }
  relativeMoveRemainder -= QPointF(static_cast<double>(*ix), static_cast<double>(*iy));
  if (*ix == 0 && *iy == 0) return inputModelDone();
  Json msg = Json::object();
  msg["type"] = "move_relative";
  msg["x"] = decimalText(*ix);
  msg["y"] = decimalText(*iy);
  modify(msg);
  return ctx_.bridge().sessionSendMouse(sessionId, QString::fromStdString(writeJson(msg)));
}

void InputModel::handlePointerEvent(const QString& type, QPointF position) {
  if (parent_.expired()) return;
  if (checkPeerControlProtected(position.x(), position.y())) return;
  std::optional<int64_t> x;
  std::optional<int64_t> y;
  // A pan_update carries a distance and not a place, so it is only truncated. The start and the
  // end of a pan carry a place and go through the canvas mapping.
  if (type == QStringLiteral("pan_update")) {
    x = truncatedInt32(position.x());
    y = truncatedInt32(position.y());
  } else {
    const bool isMove = type == QStringLiteral("pan_start") || type == QStringLiteral("pan_end");
    auto point = handlePointerDevicePos(QStringLiteral("touch"), isMove, type, position.x(), position.y());
    if (!point) return;
    x = truncatedInt32(point->x());
    y = truncatedInt32(point->y());
  }
  if (!x || !y) return;
  Json value = Json::object();
  // Numbers here, while the mouse messages carry their coordinates as text.
  value["x"] = *x;
  value["y"] = *y;
  Json msg = PointerEventToCore{QStringLiteral("touch"), type, std::move(value)}.toJson();
  modify(msg);
  if (isViewCamera()) return;
  ctx_.bridge()
      .sessionSendPointer(sessionId, QString::fromStdString(writeJson(msg)))
      .then([](bridge::Outcome<void> r) { dropSendOutcome("session_send_pointer", std::move(r)); });
}

// --- mobile-device actions ---

void InputModel::onMobilePower() { tapHidKey(102).then([](bridge::Outcome<void>) {}); }
// The numbers are usages on the HID keyboard page: 129 is 0x81, volume down, and 128 is 0x80,
// volume up.
void InputModel::onMobileVolumeDown() { tapHidKey(129).then([](bridge::Outcome<void>) {}); }
void InputModel::onMobileVolumeUp() { tapHidKey(128).then([](bridge::Outcome<void>) {}); }
void InputModel::onMobileHome() { tap(MouseButtons::wheel).then([](bridge::Outcome<void>) {}); }

Task<void> InputModel::mobileAppsTask(std::weak_ptr<FFI> weak) {
  auto p = weak.lock();
  if (!p || !p->inputModel) co_return;
  WindowContext& ctx = p->ctx();
  p->inputModel->sendMouse(QStringLiteral("down"), MouseButtons::wheel).then([](bridge::Outcome<void> r) {
    dropSendOutcome("session_send_mouse", std::move(r));
  });
  p.reset();
  // The pause between press and release turns the wheel click into a long press, which sets it
  // apart from the plain tap of onMobileHome. The press is not waited for.
  co_await sleepFor(ctx, 500);
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  p->inputModel->sendMouse(QStringLiteral("up"), MouseButtons::wheel).then([](bridge::Outcome<void> r) {
    dropSendOutcome("session_send_mouse", std::move(r));
  });
}

void InputModel::onMobileApps() { spawn(ctx_, "onMobileApps", mobileAppsTask(parent_)); }

void InputModel::onMobileBack() {
  bool older = false;
  if (!parent_.expired()) {
    // Peers below 1.3.8 get a right click for going back, later ones the back button. If the
    // versions cannot be compared, the peer counts as new.
    auto cmp = versionCmp(ctx_, peerVersion(), QStringLiteral("1.3.8"));
    older = cmp && cmp.value() < 0;
  }
  tap(older ? MouseButtons::right : MouseButtons::back).then([](bridge::Outcome<void>) {});
}

Task<void> InputModel::tapHidKeyTask(std::weak_ptr<FFI> weak, int32_t usage) {
  auto p = weak.lock();
  if (!p || !p->inputModel) co_return;
  WindowContext& ctx = p->ctx();
  // Goes straight to newKeyboardMode, so the input source and the modifier records of
  // handleKeyEvent play no part. The release is sent after the pause if the session still exists.
  p->inputModel->newKeyboardMode(QString::fromLatin1(kUiKey), usage, true);
  p.reset();
  co_await sleepFor(ctx, 100);
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  p->inputModel->newKeyboardMode(QString::fromLatin1(kUiKey), usage, false);
}

bridge::Future<void> InputModel::tapHidKey(int32_t usage) { return toFuture(ctx_, tapHidKeyTask(parent_, usage)); }

// --- trackpad ---

void InputModel::onPointerPanZoomStart(const PanZoomEventInfo& event) {
  // The scale of a gesture is measured from its start, so the first update is compared with 1.0.
  lastScale = 1.0;
  stopFling = true;
  auto p = parent_.lock();
  if (!p || isViewOnly() || isViewCamera()) return;
  if (p->ffiModel->isPeerAndroid()) handlePointerEvent(QStringLiteral("pan_start"), event.scenePos);
}

void InputModel::onPointerPanZoomUpdate(const PanZoomEventInfo& event) {
  auto p = parent_.lock();
  if (!p || isViewOnly() || isViewCamera()) return;
  const FfiModel& hub = *p->ffiModel;
  if (!hub.isPeerAndroid()) {
    auto step = truncatedInt32((event.scale - lastScale) * kPinchFactor);
    lastScale = event.scale;
    // A pinch step uses up the event, and its pan delta is not sent as well. Only when the step
    // truncates to 0 does the code go on to panning.
    if (step && *step != 0) {
      sendPinchStep(*step);
      return;
    }
  }
  // At ratio 1.0 a delta of (10, 2) for a Windows peer becomes (25, 5), and the axis filter then
  // cuts it to (25, 0).
  QPointF d = event.panDelta * trackpadSpeedRatio;
  if (hub.isPeerWindows()) d *= kTrackpadWindowsFactor;
  d = filterTrackpadDeltaAxis(d);
  // Kept for the fling after the last update. The Linux factor is not yet applied, because
  // flingStep applies it itself.
  trackpadLastDelta = d;
  std::optional<int64_t> x;
  std::optional<int64_t> y;
  if (hub.isPeerLinux()) {
    // Two deltas of 10 give 0.6 and then 1.2: the second sends a step of 1 and keeps 0.2, so slow
    // movement is not lost.
    trackpadRemainder += d * kTrackpadLinuxFactor;
    x = truncatedInt32(trackpadRemainder.x());
    y = truncatedInt32(trackpadRemainder.y());
    if (!x || !y) {
      trackpadRemainder = QPointF();
      return;
    }
    trackpadRemainder -= QPointF(static_cast<double>(*x), static_cast<double>(*y));
  } else {
    x = truncatedInt32(d.x());
    y = truncatedInt32(d.y());
    if (!x || !y) return;
    // Without a remainder, slow movement would truncate to nothing, so the larger axis gets one
    // step if it exceeds 0.1: (0.5, 0.3) sends x = 1.
    if (*x == 0 && *y == 0) {
      const auto minimal = [](double v) -> int64_t {
        return v > kTrackpadMinimalStep ? 1 : v < -kTrackpadMinimalStep ? -1 : 0;
      };
      if (std::abs(d.x()) > std::abs(d.y())) {
        x = minimal(d.x());
      } else {
        y = minimal(d.y());
      }
    }
  }
  if (*x == 0 && *y == 0) return;
  if (hub.isPeerAndroid()) {
    handlePointerEvent(QStringLiteral("pan_update"), QPointF(static_cast<double>(*x), static_cast<double>(*y)));
  } else {
    sendTrackpadStep(*x, *y);
  }
}

void InputModel::onPointerPanZoomEnd(const PanZoomEventInfo& event) {
  auto p = parent_.lock();
  if (!p || isViewCamera()) return;
  const FfiModel& hub = *p->ffiModel;
  if (hub.isPeerAndroid()) {
    handlePointerEvent(QStringLiteral("pan_end"), event.scenePos);
    return;
  }
  // A step of 0 closes the pinch for the peer.
  sendPinchStep(0);
  waitLastFlingDone();
  // Has to follow waitLastFlingDone, which may set the flag; scheduleFling starts nothing while it
  // is set.
  stopFling = false;
  // The threshold is scaled like trackpadLastDelta, so the same finger speed starts a fling at
  // each speed setting: at ratio 1.0 it is 2, and 5 for a Windows peer.
  double threshold = 2 * trackpadSpeedRatio;
  if (hub.isPeerWindows()) threshold *= kTrackpadWindowsFactor;
  if (std::abs(trackpadLastDelta.x()) > threshold || std::abs(trackpadLastDelta.y()) > threshold) {
    flingRunning = true;
    scheduleFling(trackpadLastDelta.x(), trackpadLastDelta.y());
  }
  trackpadLastDelta = QPointF();
}

void InputModel::sendPinchStep(int64_t step) {
  Json msg = PointerEventToCore{QStringLiteral("touch"), QStringLiteral("scale"), Json(step)}.toJson();
  ctx_.bridge()
      .sessionSendPointer(sessionId, QString::fromStdString(writeJson(msg)))
      .then([](bridge::Outcome<void> r) { dropSendOutcome("session_send_pointer", std::move(r)); });
}

void InputModel::sendTrackpadStep(int64_t x, int64_t y) {
  // The text is put together by hand, which works because only decimal numbers are inserted and
  // these need no escaping.
  sendMouseText(QStringLiteral("{\"type\": \"trackpad\", \"x\": \"") + decimal(x) + QStringLiteral("\", \"y\": \"") +
                decimal(y) + QStringLiteral("\"}"));
}

void InputModel::scheduleFling(double vx, double vy) {
  if (isViewCamera()) return;
  if ((vx != 0 || vy != 0) && !stopFling) {
    // Keeps at most one timer pending. The call also clears flingRunning, so the flag is set again
    // after it.
    cancelFlingTimer();
    flingRunning = true;
    flingTimer = ctx_.timers().singleShot(kFlingPeriodMs, [this, vx, vy] {
      // Cleared before the step, because the step may store a new timer here that must not be
      // lost.
      flingTimer.reset();
      flingStep(vx, vy);
    });
  } else {
    flingRunning = false;
  }
}

void InputModel::flingStep(double vx, double vy) {
  auto p = parent_.lock();
  if (!p || stopFling) {
    flingRunning = false;
    return;
  }
  // Each step sends the decayed speed and stops once both axes truncate to 0. For a Linux peer a
  // speed of 20 becomes 19.4 x 0.06 = 1.164, so 1 is sent; after five such steps the sixth gives
  // 0.9996 and the fling ends.
  vx *= kFlingDecay;
  vy *= kFlingDecay;
  const bool linux = p->ffiModel->isPeerLinux();
  auto x = truncatedInt32(linux ? vx * kTrackpadLinuxFactor : vx);
  auto y = truncatedInt32(linux ? vy * kTrackpadLinuxFactor : vy);
  if (x && y && (*x != 0 || *y != 0)) {
    sendTrackpadStep(*x, *y);
    scheduleFling(vx, vy);
  } else {
    flingRunning = false;
  }
}

void InputModel::cancelFlingTimer() {
  if (flingTimer) {
    ctx_.timers().cancel(*flingTimer);
    flingTimer.reset();
  }
  // No step will run to clear it.
  flingRunning = false;
}

void InputModel::waitLastFlingDone() {
  // No fling step can run while this runs: stopping it is enough, and the
  // loop is never blocked.
  if (flingRunning) stopFling = true;
  cancelFlingTimer();
}

Task<void> InputModel::updateTrackpadSpeedTask(std::weak_ptr<FFI> weak) {
  auto p = weak.lock();
  if (!p) co_return;
  WindowContext& ctx = p->ctx();
  const bridge::SessionId id = p->sessionId;
  p.reset();
  auto r = co_await ctx.bridge().sessionGetTrackpadSpeed(id);
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  if (!r) {
    ZLOG_DEBUG(kInputModelLog, "session_get_trackpad_speed: {}", r.error().toString().toStdString());
    co_return;
  }
  int speed = r.value().value_or(kTrackpadSpeedDefault);
  // A value outside 10 to 1000 is replaced by 100, not clamped: 5 gives ratio 1.0, while 250 gives
  // 2.5. A failed call keeps the current speed.
  if (speed < kTrackpadSpeedMin || speed > kTrackpadSpeedMax) speed = kTrackpadSpeedDefault;
  p->inputModel->trackpadSpeed = speed;
  p->inputModel->trackpadSpeedRatio = speed / 100.0;
}

bridge::Future<void> InputModel::updateTrackpadSpeed() { return toFuture(ctx_, updateTrackpadSpeedTask(parent_)); }

QPointF InputModel::filterTrackpadDeltaAxis(QPointF d) {
  const double ax = std::abs(d.x());
  const double ay = std::abs(d.y());
  // Tiny movements pass unfiltered. Above that, an axis 1.6 times the other suppresses it: (2, 5)
  // becomes (0, 5), while (4, 3) keeps both, as 4 is below 4.8.
  if (ax < kTrackpadAxisDeadZone && ay < kTrackpadAxisDeadZone) return d;
  if (ay >= ax * kTrackpadAxisDominance) return QPointF(0, d.y());
  if (ax >= ay * kTrackpadAxisDominance) return QPointF(d.x(), 0);
  return d;
}

// --- other windows' geometry ---

void InputModel::queryWindowCoords() {
  // On the next turn of the loop, as the move that asked goes on first.
  const int generation = coordsGeneration_;
  // The generation is taken now and not in the posted task, so a press in between already makes
  // this query outdated.
  std::weak_ptr<FFI> weak = parent_;
  ctx_.tasks().post([weak, generation] {
    auto p = weak.lock();
    if (!p || !p->inputModel) return;
    spawn(p->ctx(), "fillRemoteCoordsAndGetCurFrame", queryWindowCoordsTask(weak, generation));
  });
}

Task<void> InputModel::queryWindowCoordsTask(std::weak_ptr<FFI> weak, int generation) {
  auto p = weak.lock();
  if (!p) co_return;
  // Shared, because the callback that fills the list holds it too and may run while this coroutine
  // waits or after it is gone.
  auto list = std::make_shared<std::vector<RemoteWindowCoords>>();
  auto answer = fillRemoteCoordsAndGetCurFrame(p->ctx(), list);
  p.reset();
  auto frame = co_await std::move(answer);
  p = weak.lock();
  if (!p || !p->inputModel) co_return;
  InputModel& model = *p->inputModel;
  // A later button-down started over.
  if (model.coordsGeneration_ != generation) co_return;
  model.remoteWindowCoords = std::move(*list);
  // Without a frame windowRect stays empty, and handlePointerDevicePos then ignores the other
  // windows.
  model.windowRect = frame ? frame.value() : std::nullopt;
}

bridge::Future<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(
    WindowContext& ctx, std::shared_ptr<std::vector<RemoteWindowCoords>> list) {
  std::shared_ptr<SessionWindowGeometry> geometry = ctx.registry().share<SessionWindowGeometry>(QString());
  if (!geometry) {
    ZLOG_DEBUG(kInputModelLog, "Failed to get frame of window, no session-window geometry");
    return bridge::Future<std::optional<QRectF>>::ready(std::optional<QRectF>());
  }
  bridge::Promise<std::optional<QRectF>> promise;
  auto future = promise.future();
  // The callback holds geometry, list and promise, so they last until the answer comes. Both of
  // its ways out settle the promise; otherwise the waiting coroutine would never go on.
  geometry->otherRemoteWindowCoords([promise, geometry, list](std::optional<QStringList> texts) {
    const std::optional<QRectF> frame = geometry->ownFrame();
    if (!frame) {
      ZLOG_DEBUG(kInputModelLog, "Failed to get frame of window {}, it may be hidden", geometry->ownWindowId());
      promise.settle(std::optional<QRectF>());
      return;
    }
    for (const QString& text : texts.value_or(QStringList())) {
      // The bytes need a name of their own, as the string_view passed to fromText only points into
      // them.
      const QByteArray utf8 = text.toUtf8();
      auto coords = RemoteWindowCoords::fromText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
      if (!coords) {
        ZLOG_DEBUG(kInputModelLog, "remote window coordinates skipped: {}", coords.error().text);
        // One unreadable record does not cost the others; the windows that can be read are still
        // used.
        continue;
      }
      RemoteWindowCoords record = std::move(coords).value();
      // Where the other window starts as seen from this one: frames starting at 1000 and 200 give
      // an offset of 800.
      record.relativeOffset = QPointF(record.windowRect.left() - frame->left(), record.windowRect.top() - frame->top());
      list->push_back(std::move(record));
    }
    promise.settle(frame);
  });
  return future;
}

const RemoteWindowCoords* InputModel::findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x,
                                                       double y) {
  // The borders count as inside, and where windows overlap the first in the list wins. The
  // returned pointer refers into the list, so it is valid only until the list is changed.
  for (const RemoteWindowCoords& c : list) {
    const double ox = c.relativeOffset.x();
    const double oy = c.relativeOffset.y();
    if (ox <= x && x <= ox + c.windowRect.width() && oy <= y && y <= oy + c.windowRect.height()) return &c;
  }
  return nullptr;
}

}  // namespace ui
