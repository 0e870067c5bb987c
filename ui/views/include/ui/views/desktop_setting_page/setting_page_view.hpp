#pragma once
// The settings page of the main window: the left column (header and the
// list of listed tabs), a 1 px divider and the page area, a stack that
// keeps every listed page alive and moves only when the page controller
// jumps. The whole row is blocked while a remote controller drives the
// mouse, and veiled while a connected controller may not change the
// settings. Also the lock card of the Security and Network pages.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/models/desktop_setting_page/setting_page.hpp"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ui {

class PreventMouseKey;
class RemoteBlock;
class WindowContext;

namespace settings {

// One entry of the tab list: the selection bar, the icon and the label.
class TabInfo final : public QWidget {
 public:
  TabInfo(WindowContext& ctx, SettingsTabKey key, std::function<void()> onTap, QWidget* parent = nullptr);
  SettingsTabKey key() const { return key_; }
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  SettingsTabKey key_;
  std::function<void()> onTap_;
  QWidget* bar_;
  QLabel* icon_;
  QLabel* label_;
  bool selected_ = false;
};

// Makes the page of a listed key (placeholders where no page exists yet).
using SettingPageFactory = std::function<QWidget*(WindowContext& ctx, SettingsTabKey key, QWidget* parent)>;
// The page of each key: General, Security, Network, Display, Account,
// Printer (built, never listed here) and About.
QWidget* defaultSettingPage(WindowContext& ctx, SettingsTabKey key, QWidget* parent);

class SettingPageView final : public QWidget {
 public:
  SettingPageView(WindowContext& ctx, SettingsTabKey initialPage, SettingPageFactory pages = defaultSettingPage,
                  QWidget* parent = nullptr);
  ~SettingPageView() override;

  SettingPageState& state() { return *state_; }
  QStackedWidget* stack() const { return stack_; }
  const std::vector<TabInfo*>& entries() const { return entries_; }
  RemoteBlock* remoteBlock() const { return remoteBlock_; }
  // The connection block's absorber and veil.
  PreventMouseKey* connectionBlock() const { return connectionBlock_; }
  bool veilShown() const;

 private:
  void follow();
  void redrawConnectionBlock();

  WindowContext& ctx_;
  std::unique_ptr<SettingPageState> state_;
  QStackedWidget* stack_ = nullptr;
  std::vector<TabInfo*> entries_;
  RemoteBlock* remoteBlock_ = nullptr;
  PreventMouseKey* connectionBlock_ = nullptr;
  QWidget* veil_ = nullptr;
  Subscription pageSub_;
  Subscription tabSub_;
  Subscription remoteSub_;
  Subscription videoSub_;
};

// The lock card (540 wide) of a locked page: a button with the security
// icon and the translated `label`. Pressing it asks for the PIN when one is
// set and the build allows it, else for administrator rights; `unlock` runs
// once proven.
class LockCard final : public QWidget {
 public:
  LockCard(WindowContext& ctx, const QString& label, std::function<void()> unlock, QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 private:
  QPushButton* button_;
};
// The press of the lock card.
void lockPressed(WindowContext& ctx, std::function<void()> unlock);

}  // namespace settings
}  // namespace ui
