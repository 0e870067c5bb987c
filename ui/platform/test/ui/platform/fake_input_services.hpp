#pragma once
// Settable fakes of the lock-key state and of the session-window geometry.

#include <QRectF>
#include <QStringList>

#include <optional>
#include <vector>

#include "ui/platform/input_services.hpp"

namespace ui::test {

class FakeLockKeyState final : public LockKeyState {
 public:
  LockKeys current() override {
    ++reads;
    return state;
  }
  LockKeys state;
  int reads = 0;
};

// Answers `others` at once (none when `mainAnswers` is false), unless
// `holdAnswers` keeps the answers until `release`.
class FakeSessionWindowGeometry final : public SessionWindowGeometry {
 public:
  void otherRemoteWindowCoords(CoordsAnswer done) override {
    ++requests;
    if (holdAnswers) {
      held_.push_back(std::move(done));
      return;
    }
    done(mainAnswers ? std::optional<QStringList>(others) : std::nullopt);
  }
  std::optional<QRectF> ownFrame() override { return frame; }
  int ownWindowId() const override { return windowId; }

  void release() {
    auto held = std::move(held_);
    held_.clear();
    for (auto& done : held) done(mainAnswers ? std::optional<QStringList>(others) : std::nullopt);
  }

  QStringList others;
  bool mainAnswers = true;
  std::optional<QRectF> frame = QRectF(0, 0, 1280, 720);
  int windowId = 1;
  bool holdAnswers = false;
  int requests = 0;

 private:
  std::vector<CoordsAnswer> held_;
};

}  // namespace ui::test
