/*
 * Stands in for the real opener in tests: no window is made, and each call returns a future that
 * is already ready. The five session overrides go through one private helper that appends to a
 * list in call order, while main-window requests are kept apart in a counter and a list of JSON
 * texts. Tests read these public members directly, and nothing here resets them.
 */
#pragma once
// Records the session operations the commands ask for, with the window
// argument each would create.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bridge/fake_bridge.hpp"
#include "ui/windows/connect_action.hpp"
#include "ui/windows/session_opener.hpp"

namespace ui::test {

class RecordingOpener final : public SessionOpener {
 public:
  struct Open {
    std::string kind;
    std::string argument;             // the window argument's text
    std::size_t coreCallsBefore = 0;  // the fake core's call count when asked
    bool terminalAdmin = false;
  };
  // The pointer is not owned, so a fake passed here must outlive the recorder's last session call.
  // With null, coreCallsBefore stays 0.
  explicit RecordingOpener(bridge::FakeBridge* fake = nullptr) : fake_(fake) {}

  std::vector<Open> opened;
  int onTop = 0;
  std::vector<std::string> mainConnect;

  bridge::Future<void> newRemoteDesktop(const SessionRequest& r) override {
    return record("remote", app::WindowType::RemoteDesktop, r);
  }
  bridge::Future<void> newFileTransfer(const SessionRequest& r) override {
    return record("file", app::WindowType::FileTransfer, r);
  }
  bridge::Future<void> newViewCamera(const SessionRequest& r) override {
    return record("camera", app::WindowType::ViewCamera, r);
  }
  bridge::Future<void> newPortForward(const SessionRequest& r) override {
    // Both kinds share the PortForward window type; only the label tells them apart.
    return record(r.isRDP ? "rdp" : "port", app::WindowType::PortForward, r);
  }
  bridge::Future<void> newTerminal(const SessionRequest& r) override {
    return record("terminal", app::WindowType::Terminal, r);
  }
  bridge::Future<void> mainWindowOnTop() override {
    ++onTop;
    return bridge::Future<void>::ready({});
  }
  bridge::Future<void> callMainConnect(const Json& arguments) override {
    mainConnect.push_back(writeJson(arguments));
    return bridge::Future<void>::ready({});
  }

 private:
  bridge::Future<void> record(std::string kind, app::WindowType type, const SessionRequest& r) {
    // Values follow the field order of Open. If the fake has logged three calls by now,
    // coreCallsBefore is 3, so later core calls start at index 3.
    opened.push_back(
        {std::move(kind), sessionArgument(type, r), fake_ ? fake_->calls().size() : 0, r.terminalAdmin});
    return bridge::Future<void>::ready({});
  }
  bridge::FakeBridge* fake_;
};

}  // namespace ui::test
