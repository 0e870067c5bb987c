#pragma once
// The installer window's page: a tab frame of the kind main with the one
// tab "install", whose page is the installer body (folder, options, the
// agreement note and the buttons over `InstallerModel`). While the page
// lives its controller is the window's `DesktopTabController` and
// `TabHost`, and the body listens to the window manager: closing the
// window closes the window-global session object first.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "app/window_manager.hpp"
#include "ui/core/observable.hpp"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace ui {

class DesktopTab;
class DesktopTabController;
class InstallerModel;
class WindowContext;

class InstallPageBody final : public QWidget, public app::WindowEventListener {
 public:
  // `showPrivacyStatement` runs at a tap on the agreement link.
  InstallPageBody(WindowContext& ctx, std::function<void()> showPrivacyStatement, QWidget* parent = nullptr);
  ~InstallPageBody() override;

  InstallerModel& model() { return *model_; }
  // The window manager's close event: the session object closes, the
  // window's close prevention goes off and the window closes.
  void onWindowEvent(app::WindowEvent event) override;

  QLineEdit* pathField() const { return pathField_; }
  QCheckBox* startMenuBox() const { return startMenu_; }
  QCheckBox* desktopIconBox() const { return desktopIcon_; }
  QCheckBox* printerBox() const { return printer_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* changePathButton() const { return changePath_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* installButton() const { return install_; }
  QPushButton* runWithoutInstallButton() const { return runWithout_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  QWidget* optionRow(const QString& label, Observable<bool>& option, QCheckBox*& box);
  void refresh();
  void restyle();

  WindowContext& ctx_;
  std::unique_ptr<InstallerModel> model_;
  std::function<void()> showPrivacyStatement_;
  QLineEdit* pathField_ = nullptr;
  QCheckBox* startMenu_ = nullptr;
  QCheckBox* desktopIcon_ = nullptr;
  QCheckBox* printer_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* progressGap_ = nullptr;
  QWidget* agreement_ = nullptr;
  QPushButton* changePath_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* runWithout_ = nullptr;
  std::vector<Subscription> subscriptions_;
  bool closing_ = false;
  bool restyling_ = false;
};

class InstallPage final : public QWidget {
 public:
  InstallPage(WindowContext& ctx, std::function<void()> showPrivacyStatement, QWidget* parent = nullptr);
  ~InstallPage() override;

  DesktopTabController& controller() { return *controller_; }
  DesktopTab& frame() { return *frame_; }
  InstallPageBody& body() { return *body_; }

 private:
  WindowContext& ctx_;
  std::shared_ptr<DesktopTabController> controller_;
  InstallPageBody* body_ = nullptr;
  DesktopTab* frame_ = nullptr;
};

}  // namespace ui
