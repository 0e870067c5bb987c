#pragma once
// The installer's choices: the installation folder, three options and the
// hand-over to the core, which does the installing. Once "Accept and
// Install" is pressed nothing here changes any more.

#include <QString>

#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

struct InstallChoices {
  bool startMenu = true;
  bool desktopIcon = true;
  bool printer = false;
  friend bool operator==(const InstallChoices&, const InstallChoices&) = default;
};

// The core's "install options" JSON object of texts: start-menu shortcuts
// and desktop icon on unless "0", printer on only for "1". Anything but a
// JSON object gives the defaults (and a debug line).
InstallChoices parseInstallOptions(const QString& json);
// " startmenu", " desktopicon", " printer" for each option on, in that
// order; empty when none is.
QString installOptionsText(const InstallChoices& choices);
// The picked folder with the application's name as its last element.
QString installFolderFor(const QString& picked, const QString& appName);

class InstallerModel {
 public:
  // Reads the default folder, the options and whether "Run without install"
  // shows from the core.
  explicit InstallerModel(WindowContext& ctx);
  InstallerModel(const InstallerModel&) = delete;
  InstallerModel& operator=(const InstallerModel&) = delete;

  Observable<QString> path;
  Observable<bool> startMenu{true};
  Observable<bool> desktopIcon{true};
  Observable<bool> printer{false};
  Observable<bool> showProgress{false};
  Observable<bool> buttonsEnabled{true};
  bool runWithoutInstallVisible() const { return runWithoutInstallVisible_; }

  // Flips an option while the buttons are enabled.
  void toggle(Observable<bool>& option);
  // The window's folder picker, starting at the current path; a picked
  // folder + the application's name becomes the path.
  void changePath(const QString& pickerTitle);
  // Disables everything, shows the progress and hands the choices to the core.
  void acceptAndInstall();
  void runWithoutInstall();
  InstallChoices choices() const { return {startMenu.get(), desktopIcon.get(), printer.get()}; }

 private:
  WindowContext& ctx_;
  bool runWithoutInstallVisible_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
