#pragma once
// The gallery of the interface's dialogs and menus: one window over the
// static view libraries and a scripted fake core, with a list of every kind
// on the left and a Light/Dark switch that goes through the window's theme
// (`changeDarkMode`, `ThemeApplier`) as the application does.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/fake_bridge.hpp"
#include "bridge/types.hpp"
#include "ui/models/theme.hpp"

class QButtonGroup;
class QListWidget;

namespace ui::testing {
class FakeAccountServer;
}  // namespace ui::testing

namespace ui {
class FFI;
class OverlayHost;
class WindowContext;
class Clock;
class Timers;
}  // namespace ui

namespace ui_gallery {

// What the gallery's window runs on: the fake core's answers are scripted
// here as a core would give them (local options kept in a map, three
// printers, a download that advances a tenth at every poll and unpacks).
class GalleryCore {
 public:
  explicit GalleryCore(std::shared_ptr<ui::Clock> clock, std::shared_ptr<ui::Timers> timers);
  ~GalleryCore();
  GalleryCore(const GalleryCore&) = delete;
  GalleryCore& operator=(const GalleryCore&) = delete;

  ui::WindowContext& ctx() { return *ctx_; }
  bridge::FakeBridge& fake() { return *fake_; }

  // Starts the loopback account server the account dialogs sign in to:
  // user "demo", password "demo", then the e-mail code "123456"; one
  // provider whose browser sign-in the core is scripted to finish.
  void startAccountServer();
  ui::testing::FakeAccountServer* accountServer() const { return accountServer_.get(); }

 private:
  void script();
  // Delivers `event` to the window's handlers `ms` later, as the core's
  // event stream would.
  void postEvent(int64_t ms, bridge::FakeJson event);

  std::shared_ptr<bridge::FakeBridge> fake_;
  std::map<std::string, std::string> localOptions_;
  std::unique_ptr<ui::testing::FakeAccountServer> accountServer_;
  int authStep_ = -1;
  int64_t downloaded_ = 0;
  bool downloadCancelled_ = false;
  std::unique_ptr<ui::WindowContext> ctx_;  // last: goes first
};

// One entry of the gallery's list.
struct GalleryKind {
  QString id;     // file name stem of its screenshot
  QString label;  // shown in the list
};

class GalleryWindow final : public QWidget {
 public:
  explicit GalleryWindow(GalleryCore& core, QWidget* parent = nullptr);
  ~GalleryWindow() override;

  const std::vector<GalleryKind>& kinds() const { return kinds_; }
  // Closes whatever the gallery shows, then opens kind `index` for real on
  // the window's root overlay.
  void open(std::size_t index);
  // Closes every dialog, notice, menu and the quality monitor.
  void closeShown();
  void setTheme(ui::ThemeMode mode);
  // Adds the login page (the core's account server must run) and opens it.
  void openLoginPage();
  // The signed-in user's name, "" when signed out.
  QString signedInName() const;

 private:
  void addKind(QString id, QString label, std::function<void()> open);
  QPoint anchorOfSelected() const;

  GalleryCore& core_;
  ui::WindowContext& ctx_;
  std::shared_ptr<ui::FFI> ffi_;
  ui::OverlayHost* overlay_ = nullptr;
  QListWidget* list_ = nullptr;
  QButtonGroup* themes_ = nullptr;
  bridge::SessionId session_ = bridge::SessionId::createV4();
  std::vector<GalleryKind> kinds_;
  std::vector<std::function<void()>> openers_;
};

}  // namespace ui_gallery
