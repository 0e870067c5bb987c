#pragma once
// A window for tests of window code: the model-test window (FakeBridge,
// virtual time, fake host services) with the fake window services given to
// it, and local UI and peer UI options kept in maps as the core keeps them.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ui/core/test_window.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/window_host.hpp"

namespace ui::test {

struct WindowFixture {
  explicit WindowFixture(bridge::DesktopType type = bridge::DesktopType::main,
                         std::optional<int> windowId = {})
      : fake(std::make_shared<bridge::FakeBridge>()),
        host(std::make_shared<bridge::FakeHostChannel>()),
        clock(std::make_shared<VirtualClock>()),
        lifecycle(std::make_shared<FakeAppLifecycle>()),
        ctx(std::make_unique<WindowContext>(
            bridge::WindowContext::Options{type, windowId, {}, host, fake},
            WindowContext::Services{
                clock, clock, std::make_shared<FakeClipboard>(), std::make_shared<FakeWakeLock>(),
                std::make_shared<FakeSystemAppearance>(), std::make_shared<FakeToastSink>(), nullptr, nullptr,
                nullptr, lifecycle})) {
    setWindowHost(*ctx, WindowHost{&wm, &facility, &screens, &hub});
    // A window the facility made is one the hub can call.
    facility.onCreate = [this](int id, const std::string&) { hub.known.insert(id); };
    fake->setHandler("get_local_ui_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(localUi[a["k"].get<std::string>()]);
    });
    fake->setHandler("set_local_ui_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      localUi[a["k"].get<std::string>()] = a["v"].get<std::string>();
      return bridge::FakeJson();
    });
    fake->setHandler("main_get_peer_ui_option_sync", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(peerUi[a["id"].get<std::string>()][a["k"].get<std::string>()]);
    });
    fake->setHandler("main_set_peer_ui_option_sync", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      peerUi[a["id"].get<std::string>()][a["k"].get<std::string>()] = a["v"].get<std::string>();
      return bridge::FakeJson();
    });
    fake->setHandler("main_get_app_name_sync", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson("Tessaly");
    });
  }

  // Runs posted work, then `ms` of virtual time a millisecond at a time with
  // the posted work of each: a task that sleeps again after a timer woke it
  // (through the event loop) keeps its exact times.
  void run(int64_t ms = 0) {
    drain();
    for (int64_t i = 0; i < ms; ++i) {
      clock->advance(1);
      drain();
    }
  }

  std::shared_ptr<bridge::FakeBridge> fake;
  std::shared_ptr<bridge::FakeHostChannel> host;
  std::shared_ptr<VirtualClock> clock;
  std::shared_ptr<FakeAppLifecycle> lifecycle;
  FakeWindowManager wm;
  FakeMultiWindow facility;
  FakeScreens screens;
  FakeWindowHub hub;
  std::map<std::string, std::string> localUi;
  std::map<std::string, std::map<std::string, std::string>> peerUi;
  std::unique_ptr<WindowContext> ctx;  // last: goes first
};

}  // namespace ui::test
