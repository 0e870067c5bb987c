#pragma once
// Two small models of a session object: whether this session records the
// peer's screen, and whether the peer can be asked for elevated rights.

#include <memory>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"

namespace ui {

class FFI;
class PeerInfo;
class WindowContext;

class RecordingModel {
 public:
  RecordingModel(WindowContext& ctx, std::weak_ptr<FFI> parent) : ctx_(ctx), parent_(std::move(parent)) {}

  bool recording() const { return recording_; }
  // The core's confirmation ("record_status") or the page's first answer.
  void updateStatus(bool recording);
  // Asks the core to start or stop; `recording` changes only when the core
  // confirms.
  Task<void> toggle();

  Notifier changed;

 private:
  WindowContext& ctx_;
  std::weak_ptr<FFI> parent_;
  bool recording_ = false;
};

class ElevationModel {
 public:
  bool running = false;
  bool canElevate = false;
  void onPeerInfo(const PeerInfo& pi);

  Notifier changed;
};

}  // namespace ui
