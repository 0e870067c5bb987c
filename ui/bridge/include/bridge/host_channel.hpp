#pragma once
// The host method channel "org.pallorin.pallorin/host": calls from a window
// to its native host application and the one notification back. Every window
// has its own end. Arguments and answers are QVariants of the standard method
// codec: text-keyed maps, integers, doubles, bools, texts and lists.

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>

#include "bridge/future.hpp"

namespace bridge {

inline constexpr char kHostChannelName[] = "org.pallorin.pallorin/host";

class HostChannel {
 public:
  using IncomingHandler = std::function<void(const QString& method, const QVariant& arguments)>;

  virtual ~HostChannel() = default;
  // Answered on the window's thread; a failure of the host is an error outcome.
  virtual Future<QVariant> invoke(const QString& method, const QVariant& arguments) = 0;
  // The one handler of calls from the host (replaces an earlier one).
  virtual void setIncomingHandler(IncomingHandler handler) = 0;
};

enum class SystemWindowTheme { light, dark };

// The width and height of the screen's usable area.
struct WorkAreaSize {
  double width = 0;
  double height = 0;
};

// A window's requests to the host, over its channel end.
class PaPlatformChannel {
 public:
  // The work-area query's method name, agreed with the host.
  static constexpr char kWorkAreaMethod[] = "getMacOSWorkAreaSize";

  explicit PaPlatformChannel(HostChannel& channel) : channel_(channel) {}

  Future<void> changeSystemWindowTheme(SystemWindowTheme theme);
  // True only when the host answers true.
  Future<bool> bumpMouse(int dx, int dy);
  Future<void> terminate();
  // True only when the host answers true; a failure of the host is an error.
  Future<bool> enableNativeRelativeMouseMode();
  Future<void> disableNativeRelativeMouseMode();
  // None unless the host answers a list of exactly two numbers.
  Future<std::optional<WorkAreaSize>> getWorkAreaSize();

  // Installs the channel's incoming handler: "onMouseDelta" {"dx", "dy"}
  // reaches `handler`; other methods and malformed arguments are ignored,
  // and nothing happens while no handler is set.
  void setMouseDeltaHandler(std::function<void(int dx, int dy)> handler);

 private:
  HostChannel& channel_;
};

}  // namespace bridge
