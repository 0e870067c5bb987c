#pragma once
// Inter-window calls inside one process: the argument is copied, delivery
// and reply are queued on the event loop (self-calls too), a window without
// handler or a method its handler does not know answers null, an unknown
// window fails with "no window <id>", and calls pending when a window goes
// answer null.

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "app/window_hub.hpp"

namespace host {

class QueuedHub final : public app::WindowHub {
 public:
  QueuedHub();
  ~QueuedHub() override;

  void addWindow(int windowId);
  // Pending calls to the window answer null.
  void removeWindow(int windowId);

  bridge::Future<nlohmann::ordered_json> invokeMethod(int fromWindowId, int toWindowId,
                                                      const std::string& method,
                                                      const nlohmann::ordered_json& argument) override;
  void setMethodHandler(int windowId, app::WindowMethodHandler handler) override;

 private:
  struct Pending;
  std::map<int, app::WindowMethodHandler> handlers_;
  std::set<int> windows_;
  std::map<int, std::vector<std::shared_ptr<Pending>>> pending_;
  std::shared_ptr<bool> alive_;
};

}  // namespace host
