#pragma once
// One running window instance of App, as the host holds it. Destroying it
// ends the instance (its tasks, bridge and views) before the host destroys
// the frame it lived in.

namespace app {

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  AppWindow() = default;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;
};

}  // namespace app
