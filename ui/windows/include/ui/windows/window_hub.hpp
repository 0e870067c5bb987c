#pragma once
// The in-process inter-window hub the host makes once for all windows of its
// process (app::WindowHub's rules): plain queued calls on the GUI thread.
// The host adds a window before its instance starts and removes it when the
// window goes: calls still pending to it answer null, and calls it made are
// dropped (their futures abandoned), so nothing of a gone window runs.

#include <QObject>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "app/window_hub.hpp"

namespace ui {

class QueuedWindowHub final : public QObject, public app::WindowHub {
 public:
  QueuedWindowHub();
  ~QueuedWindowHub() override;

  void addWindow(int windowId);
  void removeWindow(int windowId);
  bool hasWindow(int windowId) const { return windows_.count(windowId) != 0; }
  // Calls delivered or waiting for a reply.
  std::size_t pendingCalls() const { return pending_.size(); }

  bridge::Future<nlohmann::ordered_json> invokeMethod(int fromWindowId, int toWindowId,
                                                      const std::string& method,
                                                      const nlohmann::ordered_json& argument) override;
  void setMethodHandler(int windowId, app::WindowMethodHandler handler) override;

 private:
  struct Call {
    int from;
    int to;
    std::string method;
    nlohmann::ordered_json argument;
    bridge::Promise<nlohmann::ordered_json> reply;
  };
  void deliver(uint64_t id);
  void answer(uint64_t id, bridge::Outcome<nlohmann::ordered_json> outcome);

  std::set<int> windows_;
  std::map<int, app::WindowMethodHandler> handlers_;
  std::map<uint64_t, Call> pending_;
  uint64_t next_ = 1;
};

}  // namespace ui
