#pragma once
// A recording relative mouse side for model tests: it accepts every request,
// turns the mode observable on and off at once and records each call.
// `installFakeRelativeMouse(ctx)` makes every later input model of the
// window use one and answers the list of those made.

#include <QPointF>
#include <QSizeF>

#include <memory>
#include <string>
#include <vector>

#include "ui/models/input_model.hpp"

namespace ui::test {

class FakeRelativeMouseSide final : public RelativeMouseSide {
 public:
  explicit FakeRelativeMouseSide(RelativeMouseHooks h) : hooks(std::move(h)) {}

  bool isSupported() const override { return supported; }
  bool handleKeyEvent(const KeyEventInfo& event, bool, bool, bool) override {
    calls.push_back("handleKeyEvent");
    return consumeKeys && event.type != KeyEventType::up;
  }
  bool handleRelativeMouseMove(QPointF) override {
    calls.push_back("handleRelativeMouseMove");
    return consumeMoves;
  }
  void sendRelativeMouseButton(const MouseEventMap& map) override {
    calls.push_back("sendRelativeMouseButton " + map.type.toStdString() + " " + std::to_string(map.buttons));
  }
  void updatePointerRegionTopLeftGlobal(const PointerEventInfo&) override {
    calls.push_back("updatePointerRegionTopLeftGlobal");
  }
  void updateImageWidgetSize(QSizeF) override { calls.push_back("updateImageWidgetSize"); }
  bridge::Future<void> updatePointerLockCenter() override {
    calls.push_back("updatePointerLockCenter");
    return bridge::Future<void>::ready({});
  }
  void onEnterOrLeaveImage(bool entered) override {
    calls.push_back(entered ? "onEnterOrLeaveImage(true)" : "onEnterOrLeaveImage(false)");
  }
  void onWindowFocus() override { calls.push_back("onWindowFocus"); }
  void onWindowBlur() override { calls.push_back("onWindowBlur"); }
  bool setRelativeMouseMode(bool on) override {
    calls.push_back(on ? "setRelativeMouseMode(true)" : "setRelativeMouseMode(false)");
    hooks.mode->set(on);
    if (!on && onDisable) onDisable();
    return true;
  }
  void setOnDisable(std::function<void()> callback) override { onDisable = std::move(callback); }
  void dispose() override { calls.push_back("dispose"); }

  RelativeMouseHooks hooks;
  std::function<void()> onDisable;
  std::vector<std::string> calls;
  bool supported = true;
  bool consumeKeys = false;
  bool consumeMoves = false;
};

// The sides made, in order; shared with the factory.
using FakeRelativeMice = std::shared_ptr<std::vector<FakeRelativeMouseSide*>>;

inline FakeRelativeMice installFakeRelativeMouse(WindowContext& ctx) {
  auto made = std::make_shared<std::vector<FakeRelativeMouseSide*>>();
  setRelativeMouseFactory(ctx, [made](WindowContext&, RelativeMouseHooks hooks) {
    auto side = std::make_unique<FakeRelativeMouseSide>(std::move(hooks));
    made->push_back(side.get());
    return side;
  });
  return made;
}

}  // namespace ui::test
