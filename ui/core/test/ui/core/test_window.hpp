#pragma once
// A window for model tests: FakeBridge, virtual time and fake host
// services, and helpers to run the window's event loop.

#include <QCoreApplication>

#include <memory>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/core/window_context.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/platform/fake_input_services.hpp"
#include "ui/platform/fake_render_services.hpp"

namespace ui::test {

// One turn of the event loop: what was posted before runs.
inline void turn() { QCoreApplication::sendPostedEvents(); }
// Turns until nothing new is posted (bounded).
inline void drain() {
  for (int i = 0; i < 50; ++i) turn();
}

struct TestWindow {
  explicit TestWindow(bridge::DesktopType type = bridge::DesktopType::main)
      : fake(std::make_shared<bridge::FakeBridge>()),
        host(std::make_shared<bridge::FakeHostChannel>()),
        clock(std::make_shared<VirtualClock>()),
        clipboard(std::make_shared<FakeClipboard>()),
        wakeLock(std::make_shared<FakeWakeLock>()),
        appearance(std::make_shared<FakeSystemAppearance>()),
        toasts(std::make_shared<FakeToastSink>()),
        textures(std::make_shared<FakeTextureRegistry>()),
        cursors(std::make_shared<FakeCursorRegistry>()),
        lockKeys(std::make_shared<FakeLockKeyState>()),
        lifecycle(std::make_shared<FakeAppLifecycle>()),
        ctx(std::make_unique<WindowContext>(
            bridge::WindowContext::Options{type, std::nullopt, {}, host, fake},
            WindowContext::Services{clock, clock, clipboard, wakeLock, appearance, toasts, textures, cursors, lockKeys,
                                    lifecycle})) {}

  std::shared_ptr<bridge::FakeBridge> fake;
  std::shared_ptr<bridge::FakeHostChannel> host;
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<FakeClipboard> clipboard;
  std::shared_ptr<FakeWakeLock> wakeLock;
  std::shared_ptr<FakeSystemAppearance> appearance;
  std::shared_ptr<FakeToastSink> toasts;
  std::shared_ptr<FakeTextureRegistry> textures;
  std::shared_ptr<FakeCursorRegistry> cursors;
  std::shared_ptr<FakeLockKeyState> lockKeys;
  std::shared_ptr<FakeAppLifecycle> lifecycle;
  std::unique_ptr<WindowContext> ctx;
};

}  // namespace ui::test
