#include "ui/models/input_model.hpp"

#include <utility>

#include "ui/core/window_context.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"

namespace ui {
namespace {

// The side used when the window has no relative mouse factory: never
// supported, refuses to turn on.
class InertRelativeMouseSide final : public RelativeMouseSide {
 public:
  bool isSupported() const override { return false; }
  bool handleKeyEvent(const KeyEventInfo&, bool, bool, bool) override { return false; }
  bool handleRelativeMouseMove(QPointF) override { return false; }
  void sendRelativeMouseButton(const MouseEventMap&) override {}
  void updatePointerRegionTopLeftGlobal(const PointerEventInfo&) override {}
  void updateImageWidgetSize(QSizeF) override {}
  bridge::Future<void> updatePointerLockCenter() override { return bridge::Future<void>::ready({}); }
  void onEnterOrLeaveImage(bool) override {}
  void onWindowFocus() override {}
  void onWindowBlur() override {}
  bool setRelativeMouseMode(bool on) override { return !on; }
  void setOnDisable(std::function<void()>) override {}
  void dispose() override {}
};

struct RelativeMouseFactoryEntry {
  RelativeMouseFactory make;
};

bridge::Future<void> inputModelDone() { return bridge::Future<void>::ready({}); }

}  // namespace

void setRelativeMouseFactory(WindowContext& ctx, RelativeMouseFactory factory) {
  ctx.registry().put<RelativeMouseFactoryEntry>(QString(),
                                                std::make_shared<RelativeMouseFactoryEntry>(std::move(factory)));
}

InputModel::InputModel(WindowContext& ctx, std::weak_ptr<FFI> parent)
    : sessionId(parent.lock() ? parent.lock()->sessionId : bridge::SessionId()), ctx_(ctx),
      parent_(std::move(parent)) {
  if (auto* entry = ctx_.registry().tryFind<RelativeMouseFactoryEntry>(QString()); entry && entry->make) {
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
  if (!relativeMouse_) relativeMouse_ = std::make_unique<InertRelativeMouseSide>();
}

InputModel::~InputModel() = default;

bool InputModel::isViewOnly() const { return false; }
bool InputModel::showMyCursor() const { return false; }
bool InputModel::keyboardPerm() const { return false; }
std::optional<QString> InputModel::peerPlatform() const { return std::nullopt; }
QString InputModel::peerVersion() const { return {}; }
bool InputModel::isViewCamera() const { return false; }
bool InputModel::isRelativeMouseModeSupported() const { return relativeMouse_->isSupported(); }
bool InputModel::useEdgeScroll() const { return false; }

bool InputModel::handleKeyEvent(const KeyEventInfo&) { return true; }
void InputModel::newKeyboardMode(const QString&, int32_t, bool) {}
void InputModel::inputKey(const QString&, bool, bool) {}
void InputModel::resetModifiers() { record("resetModifiers"); }
bridge::Future<void> InputModel::updateKeyboardMode() {
  record("updateKeyboardMode");
  return inputModelDone();
}
void InputModel::exitRelativeMouseModeWithKeyRelease() { record("exitRelativeMouseModeWithKeyRelease"); }
void InputModel::releaseHeldKeys() {}
int32_t InputModel::lockModes() const { return 0; }

void InputModel::enterOrLeave(bool) {}
void InputModel::setRemotePageHandle(std::function<void()> cancel) { remotePageHandle_ = std::move(cancel); }
void InputModel::clearRemotePageHandle() { remotePageHandle_ = nullptr; }
void InputModel::disposeRelativeMouseMode() { record("disposeRelativeMouseMode"); }
void InputModel::disposeSideButtonTracking() { record("disposeSideButtonTracking"); }

bool InputModel::setRelativeMouseMode(bool on) {
  relativeMouseMode.set(on);
  record(on ? "setRelativeMouseMode(true)" : "setRelativeMouseMode(false)");
  return true;
}
void InputModel::onWindowBlur() {}
void InputModel::onWindowFocus() {}
void InputModel::updateImageWidgetSize(QSizeF) {}
void InputModel::updatePointerLockCenter() { record("updatePointerLockCenter"); }

void InputModel::onPointHoverImage(const PointerEventInfo&) {}
void InputModel::onPointMoveImage(const PointerEventInfo&) {}
void InputModel::onPointDownImage(const PointerEventInfo&) {}
void InputModel::onPointUpImage(const PointerEventInfo&) {}
void InputModel::onPointerSignalImage(const PointerScrollInfo&) {}

std::optional<Json> InputModel::handleMouse(const MouseEventMap&, QPointF, bool, bool, bool) { return std::nullopt; }
std::optional<Json> InputModel::processEventToPeer(const MouseEventMap&, QPointF, bool, bool, bool) {
  return std::nullopt;
}
std::optional<QPointF> InputModel::handlePointerDevicePos(const QString&, bool, const QString&, double, double, int,
                                                          bool, bool, bool) {
  return std::nullopt;
}
std::optional<QPointF> InputModel::getPointInRemoteRect(bool, const std::optional<QString>&, const QString&,
                                                        const QString&, const DisplayRect&, int, double, double) {
  return std::nullopt;
}
void InputModel::refreshMousePos() { record("refreshMousePos"); }
void InputModel::tryMoveEdgeOnExit(QPointF) {}
Json& InputModel::modify(Json& map) const { return map; }
MouseEventMap InputModel::getMouseEvent(const PointerEventInfo&, const QString& type) { return {0, type}; }

bridge::Future<void> InputModel::sendMouse(const QString&, MouseButtons) { return inputModelDone(); }
bridge::Future<void> InputModel::tap(MouseButtons) { return inputModelDone(); }
bridge::Future<void> InputModel::tapDown(MouseButtons) { return inputModelDone(); }
bridge::Future<void> InputModel::tapUp(MouseButtons) { return inputModelDone(); }
bridge::Future<void> InputModel::moveMouse(double, double) {
  record("moveMouse");
  return inputModelDone();
}
bridge::Future<void> InputModel::scroll(int) { return inputModelDone(); }
bridge::Future<void> InputModel::sendMobileRelativeMouseMove(double, double) { return inputModelDone(); }
void InputModel::handlePointerEvent(const QString&, QPointF) {}

void InputModel::onMobilePower() {}
void InputModel::onMobileVolumeDown() {}
void InputModel::onMobileVolumeUp() {}
void InputModel::onMobileHome() {}
void InputModel::onMobileApps() {}
void InputModel::onMobileBack() {}
bridge::Future<void> InputModel::tapHidKey(int32_t) { return inputModelDone(); }

void InputModel::onPointerPanZoomStart(const PanZoomEventInfo&) {}
void InputModel::onPointerPanZoomUpdate(const PanZoomEventInfo&) {}
void InputModel::onPointerPanZoomEnd(const PanZoomEventInfo&) {}
bridge::Future<void> InputModel::updateTrackpadSpeed() {
  record("updateTrackpadSpeed");
  return inputModelDone();
}
void InputModel::waitLastFlingDone() {}
QPointF InputModel::filterTrackpadDeltaAxis(QPointF delta) { return delta; }

bridge::Future<std::optional<QRectF>> InputModel::fillRemoteCoordsAndGetCurFrame(
    WindowContext&, std::shared_ptr<std::vector<RemoteWindowCoords>>) {
  return bridge::Future<std::optional<QRectF>>::ready(std::optional<QRectF>());
}
const RemoteWindowCoords* InputModel::findRemoteCoords(const std::vector<RemoteWindowCoords>&, double, double) {
  return nullptr;
}

// ----------------------------------------------------------- records ---

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& canvas) {
  return CanvasCoords{canvas.x(),       canvas.y(),           canvas.scale(), canvas.scrollX(),
                      canvas.scrollY(), canvas.scrollStyle(), canvas.size()};
}
Json CanvasCoords::toJson() const { return Json::object(); }
zyk::Result<CanvasCoords> CanvasCoords::fromJson(const Json&) { return CanvasCoords{}; }
CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor) {
  return CursorCoords{cursor.offset().first, cursor.offset().second};
}
Json CursorCoords::toJson() const { return Json::object(); }
zyk::Result<CursorCoords> CursorCoords::fromJson(const Json&) { return CursorCoords{}; }
Json RemoteWindowCoords::toJson() const { return Json::object(); }
zyk::Result<RemoteWindowCoords> RemoteWindowCoords::fromJson(const Json&) { return RemoteWindowCoords{}; }
zyk::Result<RemoteWindowCoords> RemoteWindowCoords::fromText(std::string_view) { return RemoteWindowCoords{}; }
Json rectToJson(const QRectF&) { return Json::object(); }
Json rectToJson(const DisplayRect&) { return Json::object(); }
zyk::Result<DisplayRect> rectFromJson(const Json&) { return DisplayRect{}; }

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
QString buttonsMaskName(int) { return QString(); }
Json PointerEventToCore::toJson() const { return Json::object(); }

}  // namespace ui
