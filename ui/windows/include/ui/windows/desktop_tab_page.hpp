#pragma once
// The main window's tab page: a tab frame of the kind main with the
// permanent Home tab (the home page) and, on demand, the Settings tab,
// opened by the Settings action at the right end of the title bar. Its
// controller is the window's `DesktopTabController` and `TabHost` in the
// window's registry while the page lives, and so is its settings switch
// (`DesktopSettingPage`: the listed settings tabs and `switch2page`).

#include <QWidget>

#include <functional>
#include <memory>

namespace ui {

class ActionIcon;
class DesktopTab;
class DesktopSettingPage;
class DesktopTabController;
class WindowContext;

class DesktopTabPage final : public QWidget {
 public:
  // Makes the settings page opened at a page ("general" first).
  using SettingsPageFactory = std::function<QWidget*(const QString& initialPage)>;
  // Takes `home` as the Home tab's page.
  DesktopTabPage(WindowContext& ctx, QWidget* home, SettingsPageFactory settings, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  // Adds the Settings tab (or selects it when open) in the window's
  // controller; errors are logged.
  static void onAddSetting(WindowContext& ctx, const QString& initialPage = QStringLiteral("general"));

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  ActionIcon* settingsAction() const { return settingsAction_; }

 private:
  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  SettingsPageFactory settings_;
  std::shared_ptr<DesktopSettingPage> switch_;
  DesktopTab* frame_ = nullptr;
  ActionIcon* settingsAction_ = nullptr;
};

}  // namespace ui
