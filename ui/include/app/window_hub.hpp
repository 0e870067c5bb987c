#pragma once
// Inter-window method calls between the windows of one host process. A call
// names the calling and the called window, a method and one JSON argument;
// the argument is copied into the callee (a later change by the caller is
// not seen there). Delivery and the reply are queued: the handler runs on a
// later turn of the event loop, and the caller's future settles on a later
// turn after the handler's answer, even when a window calls itself.
//
// Answers: the handler's value; null when the called window has no handler
// or its handler does not know the method, and null for calls still pending
// when the called window goes. A call to an ID that names no window fails
// with the error "no window <id>". A handler that fails answers its error.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>

#include "bridge/future.hpp"

namespace app {

// (method, argument, calling window ID) -> the reply. Unknown methods answer
// null.
using WindowMethodHandler = std::function<bridge::Future<nlohmann::ordered_json>(
    const std::string& method, const nlohmann::ordered_json& argument, int fromWindowId)>;

class WindowHub {
 public:
  virtual ~WindowHub() = default;

  virtual bridge::Future<nlohmann::ordered_json> invokeMethod(int fromWindowId, int toWindowId,
                                                              const std::string& method,
                                                              const nlohmann::ordered_json& argument) = 0;
  // Installs the handler of `windowId`'s incoming calls, replacing an earlier
  // one; an empty function removes it. Calls already delivered keep theirs.
  virtual void setMethodHandler(int windowId, WindowMethodHandler handler) = 0;
};

}  // namespace app
