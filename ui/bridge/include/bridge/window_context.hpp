#pragma once
// One window of App: its role, ID and version text, its bridge runtime and
// access object, and its end of the host channel. Windows share a host
// process, so nothing of this is a static; a second bridge object in one
// context is refused.

#include <QString>

#include <memory>
#include <optional>

#include "bridge/host_channel.hpp"
#include "bridge/pallorin_platform.hpp"
#include "bridge/runtime.hpp"
#include "bridge/types.hpp"

namespace bridge {

class Bridge;
class PlatformFFI;

class WindowContext {
 public:
  struct Options {
    // Positional, so that callers written before `bridge` existed still
    // name every member they give.
    Options() = default;
    Options(DesktopType type, std::optional<int> id = std::nullopt, SymbolLookup symbols = {},
            std::shared_ptr<HostChannel> channel = {}, std::shared_ptr<Bridge> injected = {})
        : desktopType(type),
          windowId(id),
          lookup(std::move(symbols)),
          hostChannel(std::move(channel)),
          bridge(std::move(injected)) {}

    DesktopType desktopType = DesktopType::main;
    std::optional<int> windowId;  // a session window's ID from its start arguments
    SymbolLookup lookup;          // empty: the process's global namespace
    std::shared_ptr<HostChannel> hostChannel;
    // Tests: the bridge to use in place of one over the core. `init` then
    // makes no PallorinPlatform, and a missing frame function is no failure.
    std::shared_ptr<Bridge> bridge;
  };

  // Made and used on the window's thread.
  explicit WindowContext(Options options);
  ~WindowContext();
  WindowContext(const WindowContext&) = delete;
  WindowContext& operator=(const WindowContext&) = delete;

  DesktopType desktopType() const { return options_.desktopType; }
  std::optional<int> windowId() const { return options_.windowId; }
  const QString& version() const { return version_; }
  void setVersion(QString version) { version_ = std::move(version); }
  const SymbolLookup& symbolLookup() const { return options_.lookup; }
  Bridge* injectedBridge() const { return options_.bridge.get(); }

  WindowRuntime& runtime() { return *runtime_; }
  PlatformFFI& platformFFI() { return *platformFFI_; }
  HostChannel* hostChannel() { return options_.hostChannel.get(); }
  // The window's channel wrapper, made on first use; null without a channel.
  PaPlatformChannel* paPlatformChannel();

 private:
  Options options_;
  QString version_;
  std::unique_ptr<WindowRuntime> runtime_;
  std::unique_ptr<PlatformFFI> platformFFI_;
  std::unique_ptr<PaPlatformChannel> paChannel_;
};

// The platform's locale name, which `translate` passes as the locale.
QString localeName();

}  // namespace bridge
