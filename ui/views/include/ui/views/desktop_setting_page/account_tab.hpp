#pragma once
// The Account tab: one card "Account" with the login or logout button and,
// while signed in, the user's box (avatar, name and "@" handle). It follows
// the window-global session object's `UserModel` and changes as soon as the
// user signs in or out.

#include <QWidget>

#include <memory>

#include "ui/core/observable.hpp"

class QPushButton;
class QScrollArea;

namespace ui {

class UserModel;
class WindowContext;

namespace settings {

class Account final : public QWidget {
 public:
  explicit Account(WindowContext& ctx, QWidget* parent = nullptr);
  ~Account() override;

  // Draws the card again from the user model.
  void redraw();
  QPushButton* actionButton() const { return action_; }
  // The user's box; null while signed out.
  QWidget* userBox() const { return userBox_; }

 private:
  WindowContext& ctx_;
  std::weak_ptr<UserModel> user_;
  QScrollArea* scroll_ = nullptr;
  QPushButton* action_ = nullptr;
  QWidget* userBox_ = nullptr;
  Subscription nameSub_;
  Subscription displaySub_;
  Subscription avatarSub_;
};

}  // namespace settings
}  // namespace ui
